// Knob codes, the press-and-hold of "+" and "-" in virtual time, and the
// wheel. Expected codes are the instrument's: base 32 * n + 16 for knob n.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "app/hold_repeat.h"
#include "app/knob_input.h"
#include "app/panel_keys.h"

namespace vr {
namespace {

// Codes sent to the instrument are checked through two LinkControl fields, pending_key and
// key_press_count, which change under both send_key and knob_step while the connection is up.
// HoldRepeat needs no link: press returns the first code, tick returns a repeat once it is due,
// and release ends the hold. Time is passed in as plain numbers, so nothing here sleeps. The wheel
// and arrow functions are checked by the step they return.
TEST(SendKey, ForwardsOnlyWhileAnInstrumentAnswers) {
  for (const std::int32_t state : {connection_linked, connection_synchronised}) {
    LinkControl link;
    link.connection_state = state;
    send_key(link, 14);
    EXPECT_EQ(link.key_press_count.load(), 1u) << "state " << state;
    EXPECT_EQ(link.pending_key.load(), 14) << "state " << state;
  }
  LinkControl offline;
  // Preloaded with 7 so that an untouched field can be told from one that send_key set to 14.
  offline.pending_key = 7;
  send_key(offline, 14);
  EXPECT_EQ(offline.key_press_count.load(), 0u);
  EXPECT_EQ(offline.pending_key.load(), 7) << "an offline press changes no state";
}

TEST(KnobStep, EveryKnobInBothDirectionsAndTheClamp) {
  struct Case {
    int k;  // control order: CH1 POS, CH1 V/DIV, CH2 POS, CH2 V/DIV, LEVEL, H POS, TIME/DIV
    int requested;
    int code;
    int turn;
  };
  // Each code is the knob's base plus the clamped turn: knob 4 has base 144, so a request of +40
  // becomes +15 and sends 159. Bases lie 32 apart and turns stop at 15, so the codes of two knobs
  // never meet (48 + 15 = 63, 80 - 15 = 65).
  const Case cases[] = {
      {0, +1, 49, +1},   {0, -1, 47, -1},   {1, +1, 177, +1}, {1, -1, 175, -1},
      {2, +1, 81, +1},   {2, -1, 79, -1},   {3, +1, 209, +1}, {3, -1, 207, -1},
      {4, +1, 145, +1},  {4, -1, 143, -1},  {5, +1, 113, +1}, {5, -1, 111, -1},
      {6, +1, 241, +1},  {6, -1, 239, -1},
      {4, +40, 159, +15}, {0, -40, 33, -15}, {6, +15, 255, +15}, {6, -20, 225, -15},
  };
  for (const Case& c : cases) {
    LinkControl link;
    link.connection_state = connection_synchronised;
    std::array<int, 7> dial_angle{};
    EXPECT_EQ(knob_step(link, dial_angle, c.k, c.requested), c.turn) << "knob " << c.k << " step " << c.requested;
    // Even a turn of 15 is one press: its size travels in the code, not in a count of presses.
    EXPECT_EQ(link.key_press_count.load(), 1u) << "knob " << c.k << " step " << c.requested;
    EXPECT_EQ(link.pending_key.load(), c.code) << "knob " << c.k << " step " << c.requested;
    for (int i = 0; i < 7; ++i)
      EXPECT_EQ(dial_angle[static_cast<std::size_t>(i)], i == c.k ? c.turn : 0) << "knob " << c.k;
  }
}

TEST(KnobStep, OfflineTheDialStillTurnsButNothingIsSent) {
  LinkControl link;
  std::array<int, 7> dial_angle{};
  knob_step(link, dial_angle, 6, -1);
  knob_step(link, dial_angle, 6, -1);
  EXPECT_EQ(dial_angle[6], -2);
  EXPECT_EQ(link.key_press_count.load(), 0u);
}

// Runs the key's timer the way the window does: a single shot at the wait
// the hold asks for, until `until_ms`, with the key pushed until `release_ms`.
std::vector<std::pair<std::uint32_t, KeyCode>> hold_key(HoldRepeat& hold, std::uint32_t release_ms,
                                                        std::uint32_t until_ms) {
  std::vector<std::pair<std::uint32_t, KeyCode>> sent{{0, hold.press(0)}};
  std::uint32_t now = 0;
  while (hold.held()) {
    now += hold.wait_ms(now);
    if (now > until_ms) break;
    // With a release at 1000 the timer last fires at 1030; the hold ends before that tick, so no
    // code is recorded and the loop stops.
    if (now >= release_ms) hold.release();
    if (const auto code = hold.tick(now, now < release_ms)) sent.emplace_back(now, *code);
  }
  return sent;
}

TEST(HoldRepeat, HoldingMinusForOneSecondRepeatsFrom330EveryHundred) {
  HoldRepeat minus(23, 26);
  const auto sent = hold_key(minus, 1000, 2000);
  const std::vector<std::pair<std::uint32_t, KeyCode>> expected = {
      {0, 23}, {330, 26}, {430, 26}, {530, 26}, {630, 26}, {730, 26}, {830, 26}, {930, 26}};
  EXPECT_EQ(sent, expected);
}

TEST(HoldRepeat, AShortClickSendsOnlyThePressAndEveryPressCounts) {
  HoldRepeat plus(18, 25);
  EXPECT_EQ(hold_key(plus, 120, 2000).size(), 1u);
  // A second click at 200 ms, while the first one's 330 ms have not run out.
  EXPECT_EQ(plus.press(200), 18);
  plus.release();
  // 530 is 200 + 330, when the first repeat of the second click would have been due.
  EXPECT_FALSE(plus.tick(530, false).has_value());
}

TEST(HoldRepeat, APointerThatSlidesOffEndsTheHold) {
  HoldRepeat plus(18, 25);
  plus.press(0);
  EXPECT_FALSE(plus.tick(330, false).has_value());
  EXPECT_FALSE(plus.tick(430, true).has_value()) << "back on the key without a new press";
  EXPECT_FALSE(plus.held());
}

TEST(HoldRepeat, ALateTickTimesTheNextRepeatFromItself) {
  HoldRepeat plus(18, 25);
  plus.press(0);
  EXPECT_FALSE(plus.tick(329, true).has_value()) << "early ticks wait";
  EXPECT_EQ(plus.tick(345, true), std::optional<KeyCode>(25));
  // The next repeat is due at 445, not at 430: a late tick moves the whole series on, so repeats
  // don't bunch up.
  EXPECT_EQ(plus.wait_ms(345), 100u);
}

TEST(KnobInput, WheelNotchesBecomeClampedSteps) {
  WheelSteps wheel;
  EXPECT_EQ(wheel.take(120), 1);
  EXPECT_EQ(wheel.take(-240), -2);
  EXPECT_EQ(wheel.take(60), 0) << "half a notch of a smooth wheel waits";
  EXPECT_EQ(wheel.take(60), 1);
  // Forty notches in one event are cut to 15, the same limit that knob_step keeps.
  EXPECT_EQ(wheel.take(40 * 120), 15);
}

TEST(KnobInput, HeldArrowsAccelerate) {
  EXPECT_EQ(arrow_step_for_hold(0), 1);
  EXPECT_EQ(arrow_step_for_hold(1999), 1);
  EXPECT_EQ(arrow_step_for_hold(2000), 5);
  EXPECT_EQ(arrow_step_for_hold(5000), 20);
}

}  // namespace
}  // namespace vr
