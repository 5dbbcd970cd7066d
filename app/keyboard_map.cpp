/*
 * Builds the key names a user reads and gathers those bound to a control into its tooltip line.
 * keyboard_hint scans keyboard_map and passes each match to key_name, which writes the modifiers
 * in a fixed order before base_name's word for the key.
 */
#include "app/keyboard_map.h"

namespace vr {
namespace {

std::string base_name(int key) {
  namespace k = keyboard_key;
  // Appended rather than "F" + std::to_string(...), which sets off GCC 12's
  // false overlap warning in an optimised build (its bug 105651).
  std::string name;
  if (key >= k::f1 && key < k::f1 + 35) return name.append("F").append(std::to_string(key - k::f1 + 1));
  switch (key) {
    case k::left: return "Left";
    case k::up: return "Up";
    case k::right: return "Right";
    case k::down: return "Down";
    case k::page_up: return "Page Up";
    case k::page_down: return "Page Down";
    case k::home: return "Home";
    case k::end: return "End";
    default: break;
  }
  // Space and 0x7F have no visible character, so they fall through to a number: space gives "key
  // 32".
  if (key > ' ' && key < 0x7F) return std::string(1, static_cast<char>(key));
  return name.append("key ").append(std::to_string(key));
}

}  // namespace

std::string key_name(int key, unsigned modifiers) {
  std::string name;
  if (modifiers & ctrl_modifier) name += "Ctrl+";
  if (modifiers & alt_modifier) name += "Alt+";
  if (modifiers & meta_modifier) name += "Meta+";
  if (modifiers & shift_modifier) name += "Shift+";
  name += base_name(key);
  return name;
}

std::string keyboard_hint(int control_id) {
  const int k = knob_index_of(control_id);
  // The map lists a knob only under its up-down control, so a knob's id is exchanged for that one
  // before the search.
  const int id = k >= 0 ? knobs[static_cast<std::size_t>(k)].up_down_id : control_id;
  std::string up;
  std::string down;
  std::string key;
  for (const KeyBinding& b : keyboard_map) {
    if (b.control_id != id) continue;
    // The sign of the step picks the list, and several keys in one list are joined by commas.
    // Control 1028 gives "Keyboard: Ctrl+Up / Ctrl+Down".
    std::string& text = b.step > 0 ? up : b.step < 0 ? down : key;
    if (!text.empty()) text += ", ";
    text += key_name(b);
  }
  if (k >= 0) return up.empty() && down.empty() ? std::string() : "Keyboard: " + up + " / " + down;
  return key.empty() ? std::string() : "Keyboard: " + key;
}

}  // namespace vr
