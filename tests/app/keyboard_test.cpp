// The keyboard map as data: every control reachable, no key bound twice,
// the keys the dialog keeps left alone, the users' table in step with it;
// and the hold of "+", "-" and the knob keys in virtual time.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/keyboard_hold.h"
#include "app/keyboard_map.h"

namespace vr {
namespace {

std::string label_of(int control_id) {
  for (const KeyButton& k : key_buttons)
    if (k.control_id == control_id) return std::string(k.label);
  const int knob = knob_index_of(control_id);
  return knob >= 0 ? std::string(knobs[static_cast<std::size_t>(knob)].label) : std::string();
}

TEST(KeyboardMap, EveryBindingIsTheOnlyOneForItsKeyAndReachesAControl) {
  for (const KeyBinding& b : keyboard_map) {
    const std::string what = key_name(b) + " for " + label_of(b.control_id);
    EXPECT_EQ(find_key_binding(b.key, b.modifiers), &b) << what << ": bound twice or unreachable";
    if (is_printable_key(b.key)) {
      EXPECT_EQ(b.modifiers & shift_modifier, 0u) << what << ": Shift does not count for printable keys";
      EXPECT_FALSE(b.key >= 'a' && b.key <= 'z') << what << ": letters are upper-case key values";
    }
    const int knob = knob_index_of(b.control_id);
    if (knob >= 0) {
      EXPECT_EQ(knobs[static_cast<std::size_t>(knob)].up_down_id, b.control_id) << what;
      EXPECT_TRUE(b.step == 1 || b.step == -1) << what;
    } else {
      EXPECT_GE(key_code_for_control(b.control_id), 0) << what << ": not a key button";
      EXPECT_EQ(b.step, 0) << what;
    }
  }
}

TEST(KeyboardMap, CoversEveryKeyAndBothDirectionsOfEveryKnob) {
  std::set<std::pair<int, int>> bound;
  for (const KeyBinding& b : keyboard_map) bound.emplace(b.control_id, b.step);
  for (const KeyButton& k : key_buttons) EXPECT_TRUE(bound.contains({k.control_id, 0})) << k.label;
  for (const Knob& k : knobs) {
    EXPECT_TRUE(bound.contains({k.up_down_id, +1})) << k.label << " up";
    EXPECT_TRUE(bound.contains({k.up_down_id, -1})) << k.label << " down";
  }
}

TEST(KeyboardMap, LeavesTheDialogsOwnKeysAlone) {
  // Toolkit values of Escape, Tab, Backtab, Return, Enter and Space.
  for (const int key : {0x01000000, 0x01000001, 0x01000002, 0x01000004, 0x01000005, int{' '}})
    for (const unsigned mods : {no_modifier, shift_modifier, ctrl_modifier})
      EXPECT_EQ(find_key_binding(key, mods), nullptr) << std::hex << key << " with " << mods;
}

TEST(KeyboardMap, ShiftAndCaseCountOnlyWhereTheyShould) {
  struct Case {
    int key;
    unsigned mods;
    int control_id;  // -1: no binding
  };
  const Case cases[] = {
      {'d', no_modifier, 1007},                          // lower case as upper case
      {'D', shift_modifier, 1007},                       // Caps or Shift
      {'+', shift_modifier, 1010},                       // Shift and "=" on many layouts
      {keyboard_key::up, shift_modifier, 1029},          // Shift picks CH2 over CH1
      {keyboard_key::up, ctrl_modifier | shift_modifier, 1030},
      {'D', ctrl_modifier, -1},
      {keyboard_key::up, alt_modifier, -1},
      {keyboard_key::page_up, shift_modifier, -1},
  };
  for (const Case& c : cases) {
    const KeyBinding* b = find_key_binding(c.key, c.mods);
    EXPECT_EQ(b == nullptr ? -1 : b->control_id, c.control_id) << std::hex << c.key << " with " << c.mods;
  }
}

TEST(KeyboardMap, HintsNameTheKeysOfEachControl) {
  const std::pair<int, std::string> cases[] = {
      {1002, "Keyboard: F1"},
      {1024, "Keyboard: 5"},
      {1027, "Keyboard: Up / Down"},
      {1034, "Keyboard: Up / Down"},  // the dial of the same knob
      {1037, "Keyboard: Ctrl+Shift+Up / Ctrl+Shift+Down"},
      {1040, "Keyboard: Ctrl+Right / Ctrl+Left"},
      {1031, "Keyboard: Page Up / Page Down"},
      {1043, ""},  // "Save" is no key of the instrument
  };
  for (const auto& [id, hint] : cases) EXPECT_EQ(keyboard_hint(id), hint) << id;
}

// The cursor keys move the PC's cursors and send nothing: none may be a
// panel key. Every step by a division has a key besides Alt+Shift+arrow,
// which window managers take (Openbox: send the window to another desktop).
TEST(CursorKeys, NoneIsAPanelKeyAndEveryDivisionStepHasAKeyTheDesktopsLeaveAlone) {
  for (const CursorKeyBinding& b : cursor_key_map) {
    EXPECT_EQ(find_key_binding(b.key, b.modifiers), nullptr) << key_name(b) << " is a panel key too";
    EXPECT_EQ(find_cursor_key(b.key, b.modifiers), &b) << key_name(b) << " bound twice";
  }
  const struct {
    int key;
    unsigned mods;
    bool rows;
    int direction;
    bool division;
  } cases[] = {
      {keyboard_key::home, alt_modifier, false, -1, true},
      {keyboard_key::end, alt_modifier, false, +1, true},
      {keyboard_key::page_up, alt_modifier, true, -1, true},
      {keyboard_key::page_down, alt_modifier, true, +1, true},
      {keyboard_key::left, alt_modifier | shift_modifier, false, -1, true},  // kept where the desktop allows it
      {keyboard_key::down, alt_modifier | shift_modifier, true, +1, true},
      {keyboard_key::right, alt_modifier, false, +1, false},
      {keyboard_key::up, alt_modifier, true, -1, false},
  };
  for (const auto& c : cases) {
    const CursorKeyBinding* b = find_cursor_key(c.key, c.mods);
    ASSERT_NE(b, nullptr) << key_name(c.key, c.mods);
    EXPECT_EQ(b->rows, c.rows) << key_name(*b);
    EXPECT_EQ(b->direction, c.direction) << key_name(*b);
    EXPECT_EQ(b->division, c.division) << key_name(*b);
  }
  EXPECT_EQ(find_cursor_key(keyboard_key::page_up, no_modifier), nullptr) << "Page Up is TRIGGER LEVEL";
}

// The history's keys hold and step what the PC keeps: none may be a panel
// key or a cursor key, none bound twice.
TEST(HistoryKeys, NoneIsAPanelOrCursorKey) {
  for (const HistoryKeyBinding& b : history_key_map) {
    EXPECT_EQ(find_key_binding(b.key, b.modifiers), nullptr) << key_name(b) << " is a panel key too";
    EXPECT_EQ(find_cursor_key(b.key, b.modifiers), nullptr) << key_name(b) << " is a cursor key too";
    EXPECT_EQ(find_history_key(b.key, b.modifiers), &b) << key_name(b) << " bound twice";
    EXPECT_NE(b.key, 'C') << "C and Shift+C select and hide the cursors";
  }
}

TEST(KeyboardMap, TheUsersTableListsEveryBinding) {
  std::ifstream in(KEYBOARD_DOC);
  ASSERT_TRUE(in) << KEYBOARD_DOC;
  std::stringstream doc;
  doc << in.rdbuf();
  for (const KeyButton& k : key_buttons) {
    const KeyBinding* b = nullptr;
    for (const KeyBinding& m : keyboard_map)
      if (m.control_id == k.control_id) b = &m;
    ASSERT_NE(b, nullptr) << k.label;
    const std::string row = "| " + std::string(k.label) + " | " + key_name(*b) + " |\n";
    EXPECT_NE(doc.str().find(row), std::string::npos) << "missing row " << row;
  }
  for (const Knob& k : knobs) {
    std::string up, down;
    for (const KeyBinding& m : keyboard_map)
      if (m.control_id == k.up_down_id) (m.step > 0 ? up : down) = key_name(m);
    const std::string row = "| " + std::string(k.label) + " | " + up + " | " + down + " |\n";
    EXPECT_NE(doc.str().find(row), std::string::npos) << "missing row " << row;
  }
  const std::size_t cursors = doc.str().find("## Cursors");
  ASSERT_NE(cursors, std::string::npos);
  // The keys the cursor table names: its first column, split at ", ".
  std::set<std::string> named;
  std::istringstream rows(doc.str().substr(cursors, doc.str().find("\n## ", cursors + 1) - cursors));
  for (std::string line; std::getline(rows, line);) {
    if (!line.starts_with("| ")) continue;
    std::istringstream keys(line.substr(2, line.find(" |") - 2));
    for (std::string key; std::getline(keys, key, ',');) named.insert(key.substr(key.find_first_not_of(' ')));
  }
  for (const CursorKeyBinding& b : cursor_key_map)
    EXPECT_TRUE(named.contains(key_name(b))) << "the cursor table does not name " << key_name(b);
  const std::size_t history = doc.str().find("## History");
  ASSERT_NE(history, std::string::npos);
  const std::string history_table = doc.str().substr(history, doc.str().find("\n## ", history + 1) - history);
  for (const HistoryKeyBinding& b : history_key_map)
    EXPECT_NE(history_table.find("| " + key_name(b) + " |"), std::string::npos)
        << "the history table does not name " << key_name(b);
}

const KeyBinding& binding(int key, unsigned mods = no_modifier) {
  const KeyBinding* b = find_key_binding(key, mods);
  EXPECT_NE(b, nullptr);
  return *b;
}

// Presses `b` at 0 and lets go at `release_ms`, running the hold's timer as
// the window does: a single shot at the wait the hold asks for.
std::vector<std::pair<std::uint32_t, PanelAction>> hold(const KeyBinding& b, std::uint32_t release_ms) {
  KeyboardHold h;
  std::vector<std::pair<std::uint32_t, PanelAction>> out{{0, h.press(b, 0)}};
  std::uint32_t now = 0;
  while (h.held()) {
    now += h.wait_ms(now);
    if (now >= release_ms) {
      h.release();
      break;
    }
    if (const auto a = h.tick(now)) out.emplace_back(now, *a);
  }
  return out;
}

TEST(KeyboardHold, PlusAndMinusRepeatFrom330EveryHundred) {
  const auto sent = hold(binding('-'), 650);
  const std::vector<std::pair<std::uint32_t, PanelAction>> expected = {
      {0, key_action(23)}, {330, key_action(26)}, {430, key_action(26)}, {530, key_action(26)}, {630, key_action(26)}};
  EXPECT_EQ(sent, expected);
  EXPECT_EQ(hold(binding('+'), 329).size(), 1u) << "a short press sends only 18";
  EXPECT_EQ(hold(binding('+'), 329).front().second, key_action(18));
}

TEST(KeyboardHold, KnobKeysRepeatLikeAHeldArrowAndSpeedUp) {
  const auto sent = hold(binding(keyboard_key::left, ctrl_modifier), 2150);
  ASSERT_GE(sent.size(), 3u);
  EXPECT_EQ(sent[0], std::make_pair(0u, knob_action(6, -1))) << "TIME/DIV steps at once";
  EXPECT_EQ(sent[1], std::make_pair(400u, knob_action(6, -1)));
  EXPECT_EQ(sent[2], std::make_pair(500u, knob_action(6, -1)));
  EXPECT_EQ(sent.back(), std::make_pair(2100u, knob_action(6, -5))) << "larger steps after two seconds";
  EXPECT_EQ(sent.size(), 19u) << "0, 400 and every 100 ms up to 2100";
}

TEST(KeyboardHold, KeysSendOncePerPressAndANewPressEndsAHold) {
  EXPECT_EQ(hold(binding(keyboard_key::f1 + 2), 5000).size(), 1u) << "F3 does not repeat";
  KeyboardHold h;
  h.press(binding('+'), 0);
  EXPECT_EQ(h.press(binding('R'), 100), key_action(12));
  EXPECT_FALSE(h.held()) << "RUN STOP pressed while + is held ends its repeats";
  EXPECT_FALSE(h.tick(400).has_value());
}

}  // namespace
}  // namespace vr
