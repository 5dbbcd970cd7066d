// The keyboard map of the front panel: a key of the PC keyboard, with its
// modifiers, for every key button and for each direction of every knob.
//
// Plain data, so a test checks it without a window: no key is bound twice
// and every control is reachable. The window installs it for itself and all
// its controls (a focused button must not swallow a mapped key) and shows a
// control's keys in its tooltip; docs/keyboard.md is the table for users.
//
// Enter, Escape, Space and Tab are never bound: they keep their meaning in
// the window (Enter clicks the focused key button, never "Exit"; Escape
// closes the window; Space clicks the focused button; Tab moves the focus),
// so a key pressed on a focused button is sent once, by the button.
//
// Key values are the toolkit's (Qt::Key numbers): a printable key is its
// upper-case character code, the others lie at 0x01000000 and above. Shift
// is ignored for printable keys, whose character already depends on it
// ("+" is Shift and "=" on many layouts), and the keypad is not told apart.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "app/panel_keys.h"

namespace vr {

namespace keyboard_key {
inline constexpr int f1 = 0x01000030;  // F2..F5 follow
inline constexpr int left = 0x01000012;
inline constexpr int up = 0x01000013;
inline constexpr int right = 0x01000014;
inline constexpr int down = 0x01000015;
inline constexpr int page_up = 0x01000016;
inline constexpr int page_down = 0x01000017;
inline constexpr int home = 0x01000010;
inline constexpr int end = 0x01000011;
inline constexpr int first_special = 0x01000000;  // keys below are printable
}  // namespace keyboard_key

enum KeyModifier : unsigned {
  no_modifier = 0,
  shift_modifier = 1u << 0,
  ctrl_modifier = 1u << 1,
  alt_modifier = 1u << 2,
  meta_modifier = 1u << 3,
};

struct KeyBinding {
  int key;             // toolkit key value
  unsigned modifiers;  // KeyModifier bits that must be held, exactly
  int control_id;      // a key button, or the up-down control of a knob
  int step;            // knobs: +1 (up or right arrow) or -1; keys: 0
};

namespace detail {
namespace k = keyboard_key;
inline constexpr unsigned ctrl_shift = ctrl_modifier | shift_modifier;
}  // namespace detail

inline constexpr std::array<KeyBinding, 39> keyboard_map = {{
    // Soft keys.
    {detail::k::f1 + 0, no_modifier, 1002, 0},
    {detail::k::f1 + 1, no_modifier, 1003, 0},
    {detail::k::f1 + 2, no_modifier, 1004, 0},
    {detail::k::f1 + 3, no_modifier, 1005, 0},
    {detail::k::f1 + 4, no_modifier, 1006, 0},
    // MENUS.
    {'D', no_modifier, 1007, 0},  // DISPLAY
    {'M', no_modifier, 1008, 0},  // MEASURE
    {'Q', no_modifier, 1009, 0},  // ACQUIRE
    {'+', no_modifier, 1010, 0},
    {'H', no_modifier, 1011, 0},  // SHIFT
    {'W', no_modifier, 1012, 0},  // WAVEFORM
    {'U', no_modifier, 1013, 0},  // SETUP
    {'-', no_modifier, 1014, 0},
    // SET RUN.
    {'S', no_modifier, 1015, 0},  // SINGLE SEQ
    {'A', no_modifier, 1016, 0},  // AUTO SET
    {'R', no_modifier, 1017, 0},  // RUN STOP
    // VERTICAL.
    {'1', no_modifier, 1018, 0},  // CH1 MENU
    {'2', no_modifier, 1019, 0},  // CH2 MENU
    {'3', no_modifier, 1020, 0},  // MATH MENU
    // TRIGGER.
    {'F', no_modifier, 1021, 0},  // TRIG FORCE
    {'T', no_modifier, 1022, 0},  // TRIG MENU
    {'O', no_modifier, 1023, 0},  // TRIG SOURCE
    {'5', no_modifier, 1024, 0},  // SET TO 50%
    // HORIZONTAL.
    {'G', no_modifier, 1025, 0},  // SHIFT GEARS
    {'0', no_modifier, 1026, 0},  // SET TO ZERO
    // Knobs.
    {detail::k::up, no_modifier, 1027, +1},  // CH1 POSITION
    {detail::k::down, no_modifier, 1027, -1},
    {detail::k::up, ctrl_modifier, 1028, +1},  // CH1 VOLTS/DIV
    {detail::k::down, ctrl_modifier, 1028, -1},
    {detail::k::up, shift_modifier, 1029, +1},  // CH2 POSITION
    {detail::k::down, shift_modifier, 1029, -1},
    {detail::k::up, detail::ctrl_shift, 1030, +1},  // CH2 VOLTS/DIV
    {detail::k::down, detail::ctrl_shift, 1030, -1},
    {detail::k::page_up, no_modifier, 1031, +1},  // TRIGGER LEVEL
    {detail::k::page_down, no_modifier, 1031, -1},
    {detail::k::right, no_modifier, 1032, +1},  // HORIZONTAL POSITION
    {detail::k::left, no_modifier, 1032, -1},
    {detail::k::right, ctrl_modifier, 1033, +1},  // TIME/DIV
    {detail::k::left, ctrl_modifier, 1033, -1},
}};

constexpr bool is_printable_key(int key) { return key < keyboard_key::first_special; }

// The binding of a key pressed with `modifiers`, or null. Shift does not
// count for a printable key; lower-case letters count as upper-case.
constexpr const KeyBinding* find_key_binding(int key, unsigned modifiers) {
  if (key >= 'a' && key <= 'z') key -= 'a' - 'A';
  if (is_printable_key(key)) modifiers &= ~static_cast<unsigned>(shift_modifier);
  for (const KeyBinding& b : keyboard_map)
    if (b.key == key && b.modifiers == modifiers) return &b;
  return nullptr;
}

// The window's own cursor keys (cursor_overlay.h). They move the selected
// cursor and send nothing, so none is a key of the map above. A step of a
// division has two keys: Alt+Shift+arrow, which common window managers
// take for themselves (Openbox sends the window to another desktop), and
// Alt+Home/End and Alt+Page Up/Down, which the default bindings of Openbox,
// GNOME, KDE Plasma and Xfce leave to the program.
struct CursorKeyBinding {
  int key;
  unsigned modifiers;  // exactly, as for the map
  bool rows;           // moves the voltage cursor; else the time or frequency cursor
  int direction;       // -1 left or up, +1 right or down
  bool division;       // a division of the grid, else one pixel
};

namespace detail {
inline constexpr unsigned alt_shift = alt_modifier | shift_modifier;
}  // namespace detail

inline constexpr std::array<CursorKeyBinding, 12> cursor_key_map = {{
    {detail::k::left, alt_modifier, false, -1, false},
    {detail::k::right, alt_modifier, false, +1, false},
    {detail::k::up, alt_modifier, true, -1, false},
    {detail::k::down, alt_modifier, true, +1, false},
    {detail::k::left, detail::alt_shift, false, -1, true},
    {detail::k::right, detail::alt_shift, false, +1, true},
    {detail::k::up, detail::alt_shift, true, -1, true},
    {detail::k::down, detail::alt_shift, true, +1, true},
    // Home and End lie at the ends of a line, Page Up and Down above and
    // below: sideways and up and down, as the arrows.
    {detail::k::home, alt_modifier, false, -1, true},
    {detail::k::end, alt_modifier, false, +1, true},
    {detail::k::page_up, alt_modifier, true, -1, true},
    {detail::k::page_down, alt_modifier, true, +1, true},
}};

constexpr const CursorKeyBinding* find_cursor_key(int key, unsigned modifiers) {
  for (const CursorKeyBinding& b : cursor_key_map)
    if (b.key == key && b.modifiers == modifiers) return &b;
  return nullptr;
}

// The window's own keys of the history bar and the persistence
// (history_bar.h): they hold, step and show what the PC keeps and send
// nothing, so none is a key of the map or of the cursors. Comma and
// period step as a video player steps frames; Home and End without Alt
// are free (with Alt they move the cursors).
enum class HistoryAction : std::uint8_t {
  hold_or_live,       // Hold, or back to Live; reviewing a file: play or pause
  step_back,          // one record back (holds first when live)
  step_on,            // one record on
  oldest,             // the oldest record kept
  newest,             // the newest record kept
  persistence_next,   // Off, 8, 32, 128, infinite, Off
  persistence_clear,  // forgets the traces kept
};

struct HistoryKeyBinding {
  int key;
  unsigned modifiers;  // exactly
  HistoryAction action;
};

inline constexpr std::array<HistoryKeyBinding, 7> history_key_map = {{
    {'L', no_modifier, HistoryAction::hold_or_live},
    {',', no_modifier, HistoryAction::step_back},
    {'.', no_modifier, HistoryAction::step_on},
    {keyboard_key::home, no_modifier, HistoryAction::oldest},
    {keyboard_key::end, no_modifier, HistoryAction::newest},
    {'P', no_modifier, HistoryAction::persistence_next},
    {'P', shift_modifier, HistoryAction::persistence_clear},
}};

constexpr const HistoryKeyBinding* find_history_key(int key, unsigned modifiers) {
  for (const HistoryKeyBinding& b : history_key_map)
    if (b.key == key && b.modifiers == modifiers) return &b;
  return nullptr;
}

// What a user reads for a key: "F1", "D", "Ctrl+Shift+Up", "Page Down".
std::string key_name(int key, unsigned modifiers);
inline std::string key_name(const KeyBinding& binding) { return key_name(binding.key, binding.modifiers); }
inline std::string key_name(const CursorKeyBinding& binding) { return key_name(binding.key, binding.modifiers); }
inline std::string key_name(const HistoryKeyBinding& binding) { return key_name(binding.key, binding.modifiers); }

// The tooltip of control `id` (a key button, an up-down control or a dial):
// "Keyboard: F1", or "Keyboard: Up / Down" for a knob (the step up or right
// first). Empty for a control without keys.
std::string keyboard_hint(int control_id);

}  // namespace vr
