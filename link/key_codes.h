// The key codes a request carries: one byte per press of a front-panel key
// or step of a knob, the same for the window, the remote commands, the key
// queue and the emulated instrument.
//
// 0 to 24 are the keys, 25 and 26 the repeat codes of a held "+" and "-".
// A knob step is 32 * n + 16 + d (mod 256) for knob n = 1..7 and step
// d = -15..+15: the knob in bits 7..5, 16 + d in bits 4..0, so every code
// below 32 is a key.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace vr {

using KeyCode = std::uint8_t;

namespace key {
inline constexpr KeyCode f1 = 0;
inline constexpr KeyCode f2 = 1;
inline constexpr KeyCode f3 = 2;
inline constexpr KeyCode f4 = 3;
inline constexpr KeyCode f5 = 4;
inline constexpr KeyCode ch1_menu = 5;
inline constexpr KeyCode math_menu = 6;
inline constexpr KeyCode ch2_menu = 7;
inline constexpr KeyCode set_to_zero = 8;
inline constexpr KeyCode shift_gears = 9;
inline constexpr KeyCode single_seq = 10;
inline constexpr KeyCode auto_set = 11;
inline constexpr KeyCode run_stop = 12;
inline constexpr KeyCode trig_menu = 13;
inline constexpr KeyCode set_to_50 = 14;
inline constexpr KeyCode display = 15;
inline constexpr KeyCode measure = 16;
inline constexpr KeyCode acquire = 17;
inline constexpr KeyCode plus = 18;
inline constexpr KeyCode trig_force = 19;
inline constexpr KeyCode shift = 20;
inline constexpr KeyCode waveform = 21;
inline constexpr KeyCode setup = 22;
inline constexpr KeyCode minus = 23;
inline constexpr KeyCode trig_source = 24;
inline constexpr KeyCode plus_repeat = 25;
inline constexpr KeyCode minus_repeat = 26;
}  // namespace key

// The knob numbers n of the codes.
namespace knob {
inline constexpr int ch1_position = 1;
inline constexpr int ch2_position = 2;
inline constexpr int horizontal_position = 3;
inline constexpr int trigger_level = 4;
inline constexpr int ch1_volts_div = 5;
inline constexpr int ch2_volts_div = 6;
inline constexpr int time_div = 7;
}  // namespace knob

inline constexpr int max_knob_step = 15;

constexpr int clamp_knob_step(int d) {
  return d > max_knob_step ? max_knob_step : d < -max_knob_step ? -max_knob_step : d;
}

// The code of a step of d (clamped to +-15) on knob number n.
constexpr KeyCode knob_code(int n, int d) {
  return static_cast<KeyCode>((32 * n + 16 + clamp_knob_step(d)) & 0xFF);
}

// The knob number of a code, 0 for a key.
constexpr int knob_of_code(KeyCode code) { return code >> 5; }

// The step of a knob code: -16..+15, since bits 4..0 may hold any value
// on the wire; what a -16 means is the receiver's to say.
constexpr int knob_step_of_code(KeyCode code) { return (code & 31) - 16; }

// The label a key carries on the panel, by code.
struct KeyLabel {
  KeyCode code;
  std::string_view label;
};

inline constexpr std::array<KeyLabel, 25> key_labels = {{
    {key::f1, "F1"},
    {key::f2, "F2"},
    {key::f3, "F3"},
    {key::f4, "F4"},
    {key::f5, "F5"},
    {key::ch1_menu, "CH1 MENU"},
    {key::math_menu, "MATH MENU"},
    {key::ch2_menu, "CH2 MENU"},
    {key::set_to_zero, "SET TO ZERO"},
    {key::shift_gears, "SHIFT GEARS"},
    {key::single_seq, "SINGLE SEQ"},
    {key::auto_set, "AUTO SET"},
    {key::run_stop, "RUN STOP"},
    {key::trig_menu, "TRIG MENU"},
    {key::set_to_50, "SET TO 50%"},
    {key::display, "DISPLAY"},
    {key::measure, "MEASURE"},
    {key::acquire, "ACQUIRE"},
    {key::plus, "+"},
    {key::trig_force, "TRIG FORCE"},
    {key::shift, "SHIFT"},
    {key::waveform, "WAVEFORM"},
    {key::setup, "SETUP"},
    {key::minus, "-"},
    {key::trig_source, "TRIG SOURCE"},
}};

// The panel group and caption of a knob, by number.
struct KnobLabel {
  int number;
  std::string_view label;
};

inline constexpr std::array<KnobLabel, 7> knob_labels = {{
    {knob::ch1_position, "CH1 POSITION"},
    {knob::ch2_position, "CH2 POSITION"},
    {knob::horizontal_position, "HORIZONTAL POSITION"},
    {knob::trigger_level, "TRIGGER LEVEL"},
    {knob::ch1_volts_div, "CH1 VOLTS/DIV"},
    {knob::ch2_volts_div, "CH2 VOLTS/DIV"},
    {knob::time_div, "TIME/DIV"},
}};

// The label of key `code` or knob number `n`; empty for any other.
constexpr std::string_view key_label(KeyCode code) {
  for (const KeyLabel& k : key_labels)
    if (k.code == code) return k.label;
  return {};
}
constexpr std::string_view knob_label(int n) {
  for (const KnobLabel& k : knob_labels)
    if (k.number == n) return k.label;
  return {};
}

}  // namespace vr
