// How pointer input becomes knob steps: the arrows of an up-down control
// step faster the longer they are held, and a wheel steps one per notch.
#pragma once

#include <cstdint>

#include "app/panel_keys.h"

namespace vr {

// A held arrow repeats its step after this delay, then at this interval.
inline constexpr int arrow_repeat_delay_ms = 400;
inline constexpr int arrow_repeat_interval_ms = 100;

// The step of one auto-repeat of an arrow held for `held_ms`: 1 for the
// first two seconds, 5 until five seconds, then 20 (the knob clamps it).
constexpr int arrow_step_for_hold(std::uint32_t held_ms) {
  return held_ms < 2000 ? 1 : held_ms < 5000 ? 5 : 20;
}

// Turns wheel deltas (120 per notch; finer for smooth wheels) into whole
// steps, carrying the remainder to the next event.
class WheelSteps {
 public:
  static constexpr int notch = 120;

  // Steps for this event, clamped to a knob's range; positive is away from
  // the user.
  int take(int angle_delta) {
    residue_ += angle_delta;
    const int steps = residue_ / notch;
    residue_ -= steps * notch;
    return clamp_knob_step(steps);
  }

 private:
  int residue_ = 0;
};

}  // namespace vr
