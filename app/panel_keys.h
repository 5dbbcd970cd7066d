// The panel's key buttons and knob controls, and their hand-over to the
// link.
//
// The PC never interprets a key: a press becomes one KeyCode
// (link/key_codes.h) that waits in the link's key queue (link/key_queue.h)
// until a request carries it. Presses made while no instrument answers are
// dropped, not queued.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "link/key_codes.h"
#include "link/link_control.h"

namespace vr {

struct KeyButton {
  int control_id;
  KeyCode code;
  std::string_view label = key_label(code);
};

// Every key button of the panel. "+" and "-" send their code when pressed
// and a repeat code while held (hold_repeat.h); the others on a click.
inline constexpr std::array<KeyButton, 25> key_buttons = {{
    {1002, key::f1},
    {1003, key::f2},
    {1004, key::f3},
    {1005, key::f4},
    {1006, key::f5},
    {1018, key::ch1_menu},
    {1020, key::math_menu},
    {1019, key::ch2_menu},
    {1026, key::set_to_zero},
    {1025, key::shift_gears},
    {1015, key::single_seq},
    {1016, key::auto_set},
    {1017, key::run_stop},
    {1022, key::trig_menu},
    {1024, key::set_to_50},
    {1007, key::display},
    {1008, key::measure},
    {1009, key::acquire},
    {1010, key::plus},
    {1021, key::trig_force},
    {1011, key::shift},
    {1012, key::waveform},
    {1013, key::setup},
    {1014, key::minus},
    {1023, key::trig_source},
}};

inline constexpr int plus_button_id = 1010;
inline constexpr int minus_button_id = 1014;
inline constexpr KeyCode plus_repeat_code = key::plus_repeat;
inline constexpr KeyCode minus_repeat_code = key::minus_repeat;

// The key code of a button, or -1 when the id is not a key button.
constexpr int key_code_for_control(int control_id) {
  for (const KeyButton& k : key_buttons)
    if (k.control_id == control_id) return k.code;
  return -1;
}

struct Knob {
  int number;  // n, bits 7..5 of the code
  int up_down_id;
  int dial_id;
  bool horizontal;  // left/right arrows instead of up/down
  std::string_view label = knob_label(number);  // panel group and caption, for the user
};

// In the order of the controls, which is also the order of dial_angle.
inline constexpr std::array<Knob, 7> knobs = {{
    {knob::ch1_position, 1027, 1034, false},
    {knob::ch1_volts_div, 1028, 1035, false},
    {knob::ch2_position, 1029, 1036, false},
    {knob::ch2_volts_div, 1030, 1037, false},
    {knob::trigger_level, 1031, 1038, false},
    {knob::horizontal_position, 1032, 1039, true},
    {knob::time_div, 1033, 1040, true},
}};

// The knob (0..6, control order) of an up-down or dial control, or -1.
constexpr int knob_index_of(int control_id) {
  for (std::size_t k = 0; k < knobs.size(); ++k)
    if (knobs[k].up_down_id == control_id || knobs[k].dial_id == control_id) return static_cast<int>(k);
  return -1;
}

// Forwards a code to the link while an instrument answers; otherwise the
// press has no effect at all.
inline void send_key(LinkControl& link, KeyCode code) { press_key(link, code); }

// One step request of up-down control k (0..6): clamps it, turns the dial
// whether or not an instrument answers, and sends the knob's code. Returns
// the step taken.
inline int knob_step(LinkControl& link, std::array<int, 7>& dial_angle, int k, int requested) {
  if (k < 0 || k >= static_cast<int>(knobs.size()) || requested == 0) return 0;
  const int d = clamp_knob_step(requested);
  dial_angle[static_cast<std::size_t>(k)] += d;
  send_key(link, knob_code(knobs[static_cast<std::size_t>(k)].number, d));
  return d;
}

}  // namespace vr
