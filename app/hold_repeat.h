// Press-and-hold of the "+" and "-" keys, in milliseconds of any clock.
//
// A press sends its code at once; while the pointer keeps the key pushed,
// the repeat code follows 330 ms later and then every 100 ms, each timed
// from the tick that sent the last one. Releasing sends nothing. Every
// press sends its code, however soon after the last one it comes.
#pragma once

#include <cstdint>
#include <optional>

#include "app/panel_keys.h"

namespace vr {

inline constexpr std::uint32_t hold_first_repeat_ms = 330;
inline constexpr std::uint32_t hold_repeat_ms = 100;

class HoldRepeat {
 public:
  HoldRepeat(KeyCode press_code, KeyCode repeat_code)
      : press_code_(press_code), repeat_code_(repeat_code) {}

  // The pointer pushed the key: returns the code to send now.
  KeyCode press(std::uint32_t now_ms) {
    held_ = true;
    due_ms_ = now_ms + hold_first_repeat_ms;
    return press_code_;
  }

  void release() { held_ = false; }

  bool held() const { return held_; }

  // Milliseconds from now until the next repeat falls due (0 if overdue);
  // only meaningful while held().
  std::uint32_t wait_ms(std::uint32_t now_ms) const {
    const auto left = static_cast<std::int32_t>(due_ms_ - now_ms);
    return left > 0 ? static_cast<std::uint32_t>(left) : 0;
  }

  // A tick of the key's timer. `pushed` tells whether the key is still
  // shown pushed (the pointer may have slid off it). Returns the repeat code
  // when one falls due; a key no longer pushed ends the hold.
  std::optional<KeyCode> tick(std::uint32_t now_ms, bool pushed) {
    if (!held_) return std::nullopt;
    if (!pushed) {
      held_ = false;
      return std::nullopt;
    }
    if (static_cast<std::int32_t>(due_ms_ - now_ms) > 0) return std::nullopt;
    due_ms_ = now_ms + hold_repeat_ms;
    return repeat_code_;
  }

 private:
  KeyCode press_code_;
  KeyCode repeat_code_;
  bool held_ = false;
  std::uint32_t due_ms_ = 0;
};

}  // namespace vr
