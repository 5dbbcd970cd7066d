// The setter against the emulated instrument in virtual time: each goal is
// reached by the presses it makes, and the screen then shows the value
// asked for, read through the same units the readouts and exports use.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "engine/instrument_setter.h"
#include "formats/units.h"
#include "link/link_thread.h"
#include "link/mirror.h"
#include "sim/emulator.h"

namespace vr {
namespace {

// Gives a refused request and an exhausted loop the same shape as the setter's own failure, so a
// test checks one kind and prints one text whatever went wrong.
SetStep failed(std::string why) {
  SetStep s;
  s.kind = SetStep::failed;
  s.failure = std::move(why);
  return s;
}

// The whole chain on the test's own thread: keys go into control, link.step() carries them to the
// emulator and brings its state back to the mirror. The order of the members matters, because
// emulator holds the clock and link is built from control, the mirror, emulator and clock, so
// those have to be constructed first and destroyed last.
struct Rig {
  VirtualClock clock;
  sim::EmulatedInstrument emulator{clock};
  LinkControl control;
  std::unique_ptr<SharedMirror> mirror = std::make_unique<SharedMirror>();
  LinkThread link{control, *mirror, emulator, clock};
  int presses = 0;

  // Steps the link until it is synchronised, so that a test starts from a mirror filled by the
  // instrument. The bound of 200 steps keeps a link that never gets there from hanging the
  // constructor.
  Rig() {
    for (int i = 0; i < 200 && control.connection_state.load() != connection_synchronised; ++i) link.step();
  }
  // Returns a copy made under the mirror's lock, so the caller can read it after later link steps
  // have changed the mirror.
  InstrumentState state() {
    std::lock_guard<std::mutex> guard(mirror->lock);
    return mirror->data.state;
  }
  // Runs the setter to its end; the last step.
  SetStep set(const SetRequest& request) {
    // The request is resolved once, against the state before any press. The loop below then hands
    // the setter a fresh state on each turn to judge its progress by.
    const Resolved r = resolve_setting(request, state());
    if (!r.goal) return failed(r.why);
    InstrumentSetter setter(*r.goal, clock.now_ms());
    // Bounds the turns, not the time: a setter that neither finishes nor gives up ends here with a
    // text of its own, which tells it apart from a failure the setter reports.
    for (int i = 0; i < 20000; ++i) {
      SetStep s = setter.step(state(), clock.now_ms());
      if (s.kind == SetStep::done || s.kind == SetStep::failed) return s;
      // One step may ask for several keys. All of them go in before the link runs again, and a
      // step of another kind presses nothing but still lets the link move on.
      if (s.kind == SetStep::press)
        for (int k = 0; k < s.count; ++k) {
          press_key(control, s.codes[static_cast<std::size_t>(k)]);
          ++presses;
        }
      link.step();
    }
    return failed("the test's own bound");
  }
  // What the instrument holds, not the mirror: the screen draws from it next.
  InstrumentState held() { return emulator.panel().state; }
};

// The unit is 10 nV, so 2 mV/div comes as 200000 and times 1e-8 gives 2e-3. A missing value turns
// into -1e-8, which matches no volts/div asked for here.
double vdiv_shown(const InstrumentState& s, int ch) {
  return static_cast<double>(volts_per_div_10nv(s, ch).value_or(-1)) * 1e-8;
}
// The unit is a tenth of a nanosecond, so 1 ms/div comes as 10000000 and times 1e-10 gives 1e-3.
double tdiv_shown(const InstrumentState& s) {
  return static_cast<double>(time_per_div_tenth_ns(s).value_or(-1)) * 1e-10;
}
// The tolerance is relative above 1 and a fixed 1e-9 below it: 50 may be off by 5e-8, while 2e-3
// may be off by 1e-9, far less than the gap between two volts/div steps.
bool near(double a, double b) { return std::abs(a - b) <= 1e-9 * std::max(1.0, std::abs(b)) + 1e-15; }

TEST(InstrumentSetter, VoltsPerDivOnBothChannelsAcrossTheLadder) {
  // Asked value, what the status line then shows (the nearest step).
  const struct {
    // The ladder goes 1-2-5, and the nearest step is meant by distance: 0.3 is 0.1 from 0.2 but
    // 0.2 from 0.5, and 0.4 the other way round. The first two rows go from the lowest step to the
    // highest in one request.
    double asked, shown;
  } cases[] = {{2e-3, 2e-3}, {5, 5}, {0.5, 0.5}, {0.01, 0.01}, {0.3, 0.2}, {0.4, 0.5}, {1.0, 1.0}, {2e-2, 2e-2}};
  for (int ch = 0; ch < 2; ++ch) {
    // One rig serves all the cases of a channel, so each request starts from where the one before
    // left the scale, and the moves go both up and down.
    Rig rig;
    for (const auto& c : cases) {
      const SetStep s = rig.set({Setting::volts_div, ch, c.asked});
      ASSERT_EQ(s.kind, SetStep::done) << "CH" << ch + 1 << " " << c.asked << ": " << s.failure;
      // The setter judges by the mirror, so the emulator's own state is checked as well: the two
      // together show that the instrument moved and that the mirror followed it.
      EXPECT_TRUE(near(vdiv_shown(rig.held(), ch), c.shown)) << "CH" << ch + 1 << " " << c.asked << " shows "
                                                             << vdiv_shown(rig.held(), ch);
      EXPECT_TRUE(near(vdiv_shown(rig.state(), ch), c.shown)) << "mirror, CH" << ch + 1 << " " << c.asked;
    }
  }
}

TEST(InstrumentSetter, FineVoltsPerDivTakesTheNearestFineStep) {
  Rig rig;
  // F3 acts on the menu page that is open, so the channel's page has to be up before the key is
  // pressed.
  ASSERT_EQ(rig.set({Setting::menu, 0, 5}).kind, SetStep::done);
  press_key(rig.control, key::f3);  // the fine steps, as a user would switch them
  // The key only waits in control until the link runs. These steps carry it out and bring the new
  // flag back, without which the assertion would read the old state.
  for (int i = 0; i < 10; ++i) rig.link.step();
  ASSERT_EQ(rig.state().ch1_vdiv_fine, 1);
  const struct {
    // 0.75 lies between the coarse steps 0.5 and 1, so it can be shown only while the fine steps
    // are in use. 2e-3 is the bottom of the range.
    double asked, shown;
  } cases[] = {{0.123, 0.122}, {0.75, 0.75}, {3.01, 3.0}, {2e-3, 2e-3}};
  for (const auto& c : cases) {
    const SetStep s = rig.set({Setting::volts_div, 0, c.asked});
    ASSERT_EQ(s.kind, SetStep::done) << c.asked << ": " << s.failure;
    EXPECT_TRUE(near(vdiv_shown(rig.held(), 0), c.shown)) << c.asked << " shows " << vdiv_shown(rig.held(), 0);
  }
}

TEST(InstrumentSetter, TimePerDivAcrossTheRangeAndBack) {
  Rig rig;
  const struct {
    // The first two rows run from one end of the range to the other, 50 s to 5 ns. 3e-3 goes to
    // 2.5e-3, which is 0.5e-3 away, and not to 5e-3, which is 2e-3 away.
    double asked, shown;
  } cases[] = {{50, 50}, {5e-9, 5e-9}, {1e-3, 1e-3}, {3e-3, 2.5e-3}, {400e-9, 400e-9}, {10, 10}, {1e-6, 1e-6}};
  for (const auto& c : cases) {
    const SetStep s = rig.set({Setting::time_div, 0, c.asked});
    ASSERT_EQ(s.kind, SetStep::done) << c.asked << ": " << s.failure;
    EXPECT_TRUE(near(tdiv_shown(rig.held()), c.shown)) << c.asked << " shows " << tdiv_shown(rig.held());
  }
}

TEST(InstrumentSetter, PositionsAndTriggerLevelToBothEnds) {
  Rig rig;
  // At 1 V/div a number of volts equals the same number of divisions, so offsets and trigger
  // levels can be worked out in the same units as positions.
  ASSERT_EQ(rig.set({Setting::volts_div, 0, 1.0}).kind, SetStep::done);
  const struct {
    Setting setting;
    double asked;
    // 127 is the centre, a division is 25 units and up is towards zero: 5 divisions give 127 - 125
    // = 2, and 0.5 gives 12.5, of which 12 are taken. The position goes back to 0 before the
    // trigger rows because the level counts from the channel's ground: from the 177 left by the
    // offset, 5 V would land on 52 and not on 2.
    int units;  // the field the screen draws the marker from
  } cases[] = {
      {Setting::position, 5, 2},          {Setting::position, -5, 252}, {Setting::position, 0.5, 127 - 12},
      {Setting::offset, -2.0, 127 + 50},  {Setting::position, 0, 127},
      {Setting::trigger_level, 5.0, 2},   {Setting::trigger_level, -5.0, 252},
      {Setting::trigger_level, 1.2, 97},
  };
  for (const auto& c : cases) {
    const SetStep s = rig.set({c.setting, 0, c.asked});
    ASSERT_EQ(s.kind, SetStep::done) << static_cast<int>(c.setting) << " " << c.asked << ": " << s.failure;
    const InstrumentState held = rig.held();
    // Position and offset, one in divisions and one in volts, move the same field.
    const int got = c.setting == Setting::trigger_level ? held.ch1_trigger_level : held.ch1_position;
    EXPECT_EQ(got, c.units) << static_cast<int>(c.setting) << " " << c.asked;
  }
  // The level reads back in volts as the trigger marker stands.
  const auto level = sample_volts_10nv(rig.held(), 0, rig.held().ch1_trigger_level);
  // The last row left the level at 97, which is 30 units above 127: 30 / 25 divisions at 1 V/div
  // is 1.2 V.
  EXPECT_TRUE(near(static_cast<double>(level.value_or(0)) * 1e-8, 1.2));
}

TEST(InstrumentSetter, HorizontalPositionInEitherGear) {
  Rig rig;
  ASSERT_EQ(rig.set({Setting::time_div, 0, 1e-3}).kind, SetStep::done);
  // The loop's number is also the tp_inverse value expected, since the key at the end of the first
  // pass switches the instrument from 0 to 1.
  for (int gear = 0; gear < 2; ++gear) {
    // 12.36e-3 is no multiple of the 1 ms division, so moves by whole divisions would not reach
    // it.
    for (double t : {2e-3, -4e-3, 12.36e-3, 0.0}) {
      const SetStep s = rig.set({Setting::horizontal_position, 0, t});
      ASSERT_EQ(s.kind, SetStep::done) << t << ": " << s.failure;
      const auto centre = sample_time_tenth_ns(rig.held(), 250);
      EXPECT_TRUE(near(static_cast<double>(centre.value_or(-1)) * 1e-10, t)) << "gear " << gear << ", " << t;
      // A setter that changes gear on its way has to change back before it reports done.
      EXPECT_EQ(rig.held().tp_inverse, gear) << "the user's gear is kept";
    }
    press_key(rig.control, key::shift_gears);
    for (int i = 0; i < 10; ++i) rig.link.step();
  }
}

TEST(InstrumentSetter, ChoicesThroughTheMenus) {
  Rig rig;
  const struct {
    SetRequest request;
    // A pointer to member lets one loop check a different field in each row. The rows share a rig
    // and their order counts: trigger mode 1 has to be set before run for the status to be 4, and
    // stop comes before run so that run has something to change.
    std::uint8_t InstrumentState::*field;
    std::uint8_t value;
  } cases[] = {
      {{Setting::display, 1, 1}, &InstrumentState::ch2_display_on, 1},
      {{Setting::display, 0, 0}, &InstrumentState::ch1_display_on, 0},
      {{Setting::display, 0, 1}, &InstrumentState::ch1_display_on, 1},
      {{Setting::coupling, 1, 2}, &InstrumentState::ch2_coupling, 2},
      {{Setting::coupling, 1, 1}, &InstrumentState::ch2_coupling, 1},
      {{Setting::probe, 0, 2}, &InstrumentState::ch1_probe, 2},
      {{Setting::probe, 0, 0}, &InstrumentState::ch1_probe, 0},
      {{Setting::trigger_source, 0, 1}, &InstrumentState::edge_source, 1},
      {{Setting::trigger_slope, 0, 1}, &InstrumentState::edge_slope, 1},
      {{Setting::trigger_mode, 0, 1}, &InstrumentState::trig_mode, 1},
      {{Setting::trigger_type, 0, 2}, &InstrumentState::trig_type, 2},
      {{Setting::trigger_type, 0, 0}, &InstrumentState::trig_type, 0},
      {{Setting::menu, 0, 17}, &InstrumentState::menu_page, 17},
      {{Setting::menu, 0, 116}, &InstrumentState::menu_page, 116},
      {{Setting::language, 0, 0}, &InstrumentState::menu_language, 0},
      {{Setting::language, 0, 1}, &InstrumentState::menu_language, 1},
      {{Setting::stop, 0, 0}, &InstrumentState::acquisition_status, 1},
      {{Setting::run, 0, 0}, &InstrumentState::acquisition_status, 4},  // normal mode, set above
  };
  for (const auto& c : cases) {
    const SetStep s = rig.set(c.request);
    ASSERT_EQ(s.kind, SetStep::done) << static_cast<int>(c.request.setting) << ": " << s.failure;
    EXPECT_EQ(rig.held().*c.field, c.value) << static_cast<int>(c.request.setting) << " " << c.request.value;
  }
  // Kept out of the table because a single acquisition may stand at either of two statuses when
  // the setter is done, and a row holds one value.
  const SetStep s = rig.set({Setting::single, 0, 0});
  ASSERT_EQ(s.kind, SetStep::done) << s.failure;
  EXPECT_TRUE(rig.held().acquisition_status == 7 || rig.held().acquisition_status == 8);
}

TEST(InstrumentSetter, RefusesWhatTheInstrumentCannotBeSetTo) {
  // No rig is needed: refusals come from resolve_setting alone, before there is a goal to press
  // keys for.
  const InstrumentState s;
  const struct {
    // The scale rows lie just outside what the other tests reach, 2e-3 to 5 V and 5e-9 to 50 s.
    // NAN compares false with both ends of a range, so it is refused only if the check is written
    // for it. Menu 99 lies between the accepted 17 and 116, so pages are checked one by one and
    // not by their ends.
    SetRequest request;
    Refusal refusal;
  } cases[] = {
      {{Setting::volts_div, 0, 10}, Refusal::out_of_range},   {{Setting::volts_div, 0, 1e-3}, Refusal::out_of_range},
      {{Setting::time_div, 0, 100}, Refusal::out_of_range},   {{Setting::time_div, 0, 1e-9}, Refusal::out_of_range},
      {{Setting::position, 0, 5.5}, Refusal::out_of_range},   {{Setting::trigger_level, 0, 100}, Refusal::out_of_range},
      {{Setting::coupling, 0, 3}, Refusal::out_of_range},     {{Setting::probe, 0, 1.5}, Refusal::out_of_range},
      {{Setting::horizontal_position, 0, 1}, Refusal::out_of_range},
      {{Setting::volts_div, 0, NAN}, Refusal::out_of_range},  {{Setting::menu, 0, 99}, Refusal::out_of_range},
  };
  for (const auto& c : cases)
    EXPECT_EQ(resolve_setting(c.request, s).refusal, c.refusal)
        << static_cast<int>(c.request.setting) << " " << c.request.value;
  // Slope 1 is accepted by the test of the choices, where the trigger type is still another one.
  // With type 1 the same request is refused as a conflict, so the answer depends on the state and
  // not on the value alone.
  InstrumentState pulse;
  pulse.trig_type = 1;
  EXPECT_EQ(resolve_setting({Setting::trigger_slope, 0, 1}, pulse).refusal, Refusal::conflict);
  EXPECT_EQ(resolve_setting({Setting::trigger_source, 0, 4}, pulse).refusal, Refusal::conflict);
}

TEST(InstrumentSetter, AnInstrumentThatDoesNotFollowFailsByName) {
  // No link: the presses go nowhere and the state never moves.
  const InstrumentState s;
  const Resolved r = resolve_setting({Setting::time_div, 0, 1e-3}, s);
  ASSERT_TRUE(r.goal);
  InstrumentSetter setter(*r.goal, 0);
  SetStep step;
  std::uint32_t t = 0;
  // Time moves on by 10 ms a turn while the state stays as it was. The end at 100000 ms only keeps
  // the loop finite.
  for (; t < 100000; t += 10) {
    step = setter.step(s, t);
    if (step.kind == SetStep::failed || step.kind == SetStep::done) break;
  }
  ASSERT_EQ(step.kind, SetStep::failed);
  EXPECT_NE(step.failure.find("time/div did not follow"), std::string::npos) << step.failure;
  // The setter has to give up soon after its stall and settle times have passed. The extra 20 ms
  // allow for two turns of the loop.
  EXPECT_LE(t, InstrumentSetter::stall_ms + InstrumentSetter::settle_ms + 20);
}

}  // namespace
}  // namespace vr
