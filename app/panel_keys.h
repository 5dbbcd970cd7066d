// The key code of every front-panel key and knob step, and their hand-over
// to the link.
//
// The PC never interprets a key: a press becomes one KeyCode that waits in
// the link's key queue (link/key_queue.h) until a request carries it. 0 to 26 are keys; a knob
// step is 32 * n + 16 + d (mod 256) for knob n = 1..7 and step d = -15..+15.
// Presses made while no instrument answers are dropped, not queued.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "link/link_control.h"

namespace vr {

using KeyCode = std::uint8_t;

struct KeyButton {
  int control_id;
  std::string_view label;
  KeyCode code;
};

// Every key button of the panel. "+" and "-" send their code when pressed
// and a repeat code while held (hold_repeat.h); the others on a click.
inline constexpr std::array<KeyButton, 25> key_buttons = {{
    {1002, "F1", 0},
    {1003, "F2", 1},
    {1004, "F3", 2},
    {1005, "F4", 3},
    {1006, "F5", 4},
    {1018, "CH1 MENU", 5},
    {1020, "MATH MENU", 6},
    {1019, "CH2 MENU", 7},
    {1026, "SET TO ZERO", 8},
    {1025, "SHIFT GEARS", 9},
    {1015, "SINGLE SEQ", 10},
    {1016, "AUTO SET", 11},
    {1017, "RUN STOP", 12},
    {1022, "TRIG MENU", 13},
    {1024, "SET TO 50%", 14},
    {1007, "DISPLAY", 15},
    {1008, "MEASURE", 16},
    {1009, "ACQUIRE", 17},
    {1010, "+", 18},
    {1021, "TRIG FORCE", 19},
    {1011, "SHIFT", 20},
    {1012, "WAVEFORM", 21},
    {1013, "SETUP", 22},
    {1014, "-", 23},
    {1023, "TRIG SOURCE", 24},
}};

inline constexpr int plus_button_id = 1010;
inline constexpr int minus_button_id = 1014;
inline constexpr KeyCode plus_repeat_code = 25;
inline constexpr KeyCode minus_repeat_code = 26;
static_assert(plus_repeat_code == plus_repeat_key && minus_repeat_code == minus_repeat_key,
              "the key queue must know the repeat codes");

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
  std::string_view label;  // panel group and caption, for the user
};

// In the order of the controls, which is also the order of dial_angle.
inline constexpr std::array<Knob, 7> knobs = {{
    {1, 1027, 1034, false, "CH1 POSITION"},
    {5, 1028, 1035, false, "CH1 VOLTS/DIV"},
    {2, 1029, 1036, false, "CH2 POSITION"},
    {6, 1030, 1037, false, "CH2 VOLTS/DIV"},
    {4, 1031, 1038, false, "TRIGGER LEVEL"},
    {3, 1032, 1039, true, "HORIZONTAL POSITION"},
    {7, 1033, 1040, true, "TIME/DIV"},
}};

// The knob (0..6, control order) of an up-down or dial control, or -1.
constexpr int knob_index_of(int control_id) {
  for (std::size_t k = 0; k < knobs.size(); ++k)
    if (knobs[k].up_down_id == control_id || knobs[k].dial_id == control_id) return static_cast<int>(k);
  return -1;
}

inline constexpr int max_knob_step = 15;
static_assert(max_knob_step == max_knob_code_step);

constexpr int clamp_knob_step(int d) {
  return d > max_knob_step ? max_knob_step : d < -max_knob_step ? -max_knob_step : d;
}

// The code of a step of d (clamped) on knob number n.
constexpr KeyCode knob_code(int n, int d) {
  return static_cast<KeyCode>((32 * n + 16 + clamp_knob_step(d)) & 0xFF);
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
