// What a mapped key does when it is pressed and while it is held, in
// milliseconds of any clock.
//
// A key button's key sends its code once per press. "+" and "-" repeat as
// under the pointer: the press code at once, the repeat code 330 ms later
// and then every 100 ms. A knob's key steps at once and, while held,
// repeats as the knob's held arrow does: after 400 ms, every 100 ms, in
// larger steps after two and five seconds. Each repeat is timed from the
// tick that sent the last one. The keyboard's own auto-repeat plays no
// part: the caller passes real presses and releases only, so the rate is
// the panel's, whatever the keyboard is set to.
#pragma once

#include <cstdint>
#include <optional>

#include "app/hold_repeat.h"
#include "app/keyboard_map.h"
#include "app/knob_input.h"

namespace vr {

// A key code to send, or a step of a knob (0..6 in control order).
struct PanelAction {
  int knob = -1;  // -1: send `code`
  int step = 0;
  KeyCode code = 0;
  bool operator==(const PanelAction&) const = default;
};

constexpr PanelAction key_action(KeyCode code) { return PanelAction{-1, 0, code}; }
constexpr PanelAction knob_action(int knob, int step) { return PanelAction{knob, step, 0}; }

// The action of one press of `b`.
constexpr PanelAction action_of(const KeyBinding& b) {
  if (const int k = knob_index_of(b.control_id); k >= 0) return knob_action(k, b.step);
  return key_action(static_cast<KeyCode>(key_code_for_control(b.control_id)));
}

class KeyboardHold {
 public:
  // A press of `b`: the action to take now. It replaces any hold in
  // progress; "+", "-" and knob keys start one.
  PanelAction press(const KeyBinding& b, std::uint32_t now_ms) {
    binding_ = nullptr;
    const PanelAction now = action_of(b);
    std::uint32_t first = 0;
    if (b.control_id == plus_button_id || b.control_id == minus_button_id) {
      first = hold_first_repeat_ms;
      interval_ = hold_repeat_ms;
      repeat_ = key_action(b.control_id == plus_button_id ? plus_repeat_code : minus_repeat_code);
    } else if (now.knob >= 0) {
      first = static_cast<std::uint32_t>(arrow_repeat_delay_ms);
      interval_ = static_cast<std::uint32_t>(arrow_repeat_interval_ms);
      repeat_ = now;
    } else {
      return now;
    }
    binding_ = &b;
    pressed_ms_ = now_ms;
    due_ms_ = now_ms + first;
    return now;
  }

  // The held key went up (or the window lost the keyboard).
  void release() { binding_ = nullptr; }

  bool held() const { return binding_ != nullptr; }
  const KeyBinding* held_binding() const { return binding_; }

  // Milliseconds until the next repeat falls due (0 if overdue); only
  // meaningful while held().
  std::uint32_t wait_ms(std::uint32_t now_ms) const {
    const auto left = static_cast<std::int32_t>(due_ms_ - now_ms);
    return left > 0 ? static_cast<std::uint32_t>(left) : 0;
  }

  // A tick of the hold's timer: the repeat when one falls due.
  std::optional<PanelAction> tick(std::uint32_t now_ms) {
    if (binding_ == nullptr || static_cast<std::int32_t>(due_ms_ - now_ms) > 0) return std::nullopt;
    due_ms_ = now_ms + interval_;
    if (repeat_.knob < 0) return repeat_;
    return knob_action(repeat_.knob, repeat_.step * arrow_step_for_hold(now_ms - pressed_ms_));
  }

 private:
  const KeyBinding* binding_ = nullptr;
  PanelAction repeat_{};
  std::uint32_t interval_ = 0;
  std::uint32_t pressed_ms_ = 0;
  std::uint32_t due_ms_ = 0;
};

}  // namespace vr
