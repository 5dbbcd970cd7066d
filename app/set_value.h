// What the window's "Set value..." offers: the settings a user types a
// value for, their current value as text in the user's units, and the
// typed text read as a request. Plain C++ without Qt, so the readings are
// tested as tables; the value is reached by the instrument setter, as the
// remote set commands reach it.
//
// The texts written here read back to the same value: "500mV", "1ms",
// "-0.2", "20us" (u for micro, as the remote commands take it).
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "engine/instrument_setter.h"
#include "link/instrument_state.h"

namespace vr {

struct SetValueChoice {
  std::string_view label;
  Setting setting;
  int channel;            // 0 CH1, 1 CH2
  std::string_view unit;  // as written after the number: "V", "s"; empty for divisions
};

inline constexpr std::array<SetValueChoice, 7> set_value_choices = {{
    {"CH1 volts/div", Setting::volts_div, 0, "V"},
    {"CH2 volts/div", Setting::volts_div, 1, "V"},
    {"CH1 position (div)", Setting::position, 0, ""},
    {"CH2 position (div)", Setting::position, 1, ""},
    {"Time/div", Setting::time_div, 0, "s"},
    {"Horizontal position", Setting::horizontal_position, 0, "s"},
    {"Trigger level", Setting::trigger_level, 0, "V"},
}};

// `value` with an SI prefix (n, u, m or none) and `unit`, in at most four
// significant digits: 5e-4 and "V" give "500uV"; no prefix without a unit.
std::string set_value_text(double value, std::string_view unit);

// The setting's value as the screen shows it now; empty where the screen
// shows no scale for it.
std::string current_value_text(const SetValueChoice& choice, const InstrumentState& state);

// The typed text as a request: a number with an optional SI prefix and the
// choice's unit ("500mV", "0.5", "1 ms"; "div" for divisions); nothing for
// anything else.
std::optional<SetRequest> read_set_value(const SetValueChoice& choice, std::string_view text);

}  // namespace vr
