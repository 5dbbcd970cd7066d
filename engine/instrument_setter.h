// Setting the instrument to a value by the presses a user would make: the
// next key or knob step that moves the mirrored state toward the goal, and
// whether the goal holds. The instrument owns every setting, so nothing
// here writes the state: it presses, and judges only what comes back.
//
// Plain step logic over mirror copies and a millisecond clock reading, with
// no thread and no toolkit: the SCPI server drives it from its event loop,
// tests over the emulator in virtual time.
//
// A goal is resolved once from what the user asked and the state it was
// asked in (the nearest allowed step; outside the range it is refused).
// After each press the setter waits until the mirrored state shows an
// effect, or settle_ms have passed, before it judges again, so a press on
// its way is never repeated; stall_ms without any effect, or limit_ms in
// all, is a failure that names what did not follow.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "link/instrument_state.h"
#include "link/key_codes.h"

namespace vr {

enum class Setting : std::uint8_t {
  display,           // value 0 off, 1 on
  volts_div,         // volts per division at the probe tip
  position,          // divisions above the screen centre
  offset,            // volts of the ground level above the screen centre
  coupling,          // 0 DC, 1 AC, 2 GND
  probe,             // 0..3: 1X to 1000X
  time_div,          // seconds per division
  horizontal_position,  // seconds of the screen centre after the trigger
  trigger_source,    // 0 CH1, 1 CH2, 2 EXT, 3 EXT/5, 4 AC line
  trigger_slope,     // 0 rising, 1 falling
  trigger_level,     // volts, on the trigger source's channel
  trigger_mode,      // 0 auto, 1 normal
  trigger_type,      // 0 edge, 1 pulse, 2 video
  run,
  stop,
  single,
  menu,              // value: the menu page (5 CH1 ... 116 MEASURE)
  language,          // 0 Chinese, 1 English
};

// What the user asked for, in the user's units.
struct SetRequest {
  Setting setting = Setting::display;
  int channel = 0;  // 0 CH1, 1 CH2, for the channel settings
  double value = 0;
};

// The request in the instrument's terms: the state field's value to reach.
struct SetGoal {
  Setting setting = Setting::display;
  int channel = 0;
  std::int64_t value = 0;  // an index, trace units, tenths of ns or 10 nV
  std::string what;        // "CH1 volts/div", for the failure
};

enum class Refusal : std::uint8_t {
  none,
  out_of_range,  // outside what the instrument can be set to
  conflict,      // not in the current settings (the knob does another job)
};

struct Resolved {
  std::optional<SetGoal> goal;
  Refusal refusal = Refusal::none;
  std::string why;  // for the error queue when refused
};

// The goal for `request` in `state`: the nearest allowed value.
Resolved resolve_setting(const SetRequest& request, const InstrumentState& state);

// The allowed volts/div steps at the input, in 10 nV: the knob's coarse
// ladder (2 mV to 5 V in 1-2-5), and its fine steps of 2, 5 or 10 in the
// last of three digits.
inline constexpr std::array<std::int64_t, 11> vdiv_ladder_10nv = {
    200'000, 500'000, 1'000'000, 2'000'000, 5'000'000, 10'000'000,
    20'000'000, 50'000'000, 100'000'000, 200'000'000, 500'000'000};

struct SetStep {
  enum Kind : std::uint8_t { press, wait, done, failed };
  Kind kind = wait;
  std::array<KeyCode, 2> codes{};  // to press in this order
  int count = 0;
  std::string failure;  // for failed: what did not follow and why
};

class InstrumentSetter {
 public:
  static constexpr std::uint32_t settle_ms = 600;   // a few link exchanges
  static constexpr std::uint32_t stall_ms = 3000;   // no effect at all
  static constexpr std::uint32_t limit_ms = 30000;  // the whole set

  InstrumentSetter(SetGoal goal, std::uint32_t now_ms);

  // The next thing to do, judged on `state` as mirrored at `now_ms`. After
  // a press the caller presses the codes and calls again later; done and
  // failed are final.
  SetStep step(const InstrumentState& state, std::uint32_t now_ms);

  // The press was refused for a while (key queue full): try again.
  void press_refused() {
    pressed_ = false;
    pressed_once_ = pressed_before_;
  }

  const SetGoal& goal() const { return goal_; }

 private:
  SetStep next_press(const InstrumentState& s);
  SetStep fail(const InstrumentState& s, std::string why);

  SetGoal goal_;
  std::uint32_t started_ms_;
  std::uint32_t pressed_ms_ = 0;
  std::uint32_t effect_ms_ = 0;  // when the state last showed an effect
  bool pressed_ = false;
  bool pressed_once_ = false;
  bool pressed_before_ = false;  // pressed_once_ before the last press
  bool gear_switched_ = false;  // SHIFT GEARS pressed for the fine part; pressed back at the end
  InstrumentState at_press_{};
};

}  // namespace vr
