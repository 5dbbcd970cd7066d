// What keys and knobs do to the instrument's settings.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/panel.h"
#include "sim/scales.h"

namespace vr::sim {
namespace {

// Presses keys and turns knobs on a Panel held by value, with no link or clock, and checks the
// settings that result. Tests look at two layers: the `state` fields, which hold what the screen
// shows, and the finer values kept beside them, such as vdiv, hpos_tenth_ns and trigger_volts. The
// two sources stand on CH1 and CH2 and matter where a key looks at the signal, as set-to-50 and
// auto set do. Some tests write fields directly to reach a starting point; the next key press or
// refresh_state() then brings the derived fields into line.
const Sources sources = {probe_compensation, noisy_sine};

Panel fresh_panel() { return power_on_panel(60); }

void press(Panel& p, KeyCode k, int times = 1) {
  for (int i = 0; i < times; ++i) apply_key(p, k, sources);
}

// The volts per division the status line shows for the block's fields, in
// mV: digits and flag read as the screen reads them (index 1-2: d.dd mV,
// 3 with the flag d.dd else dd.d, 4-5 dd.d, 6 with the flag dd.d else ddd,
// 7-8 ddd, 9 with the flag ddd mV else d.dd V, 10-11 d.dd V).
double shown_millivolts(std::uint8_t index, std::uint16_t digits, std::uint8_t down) {
  // The same digits mean different values by index and flag. At index 3, digits 100 without the
  // flag read 10.0 mV, while 750 with the flag reads 7.50 mV.
  const double d = digits;
  switch (index) {
    case 1: case 2: return d / 100;
    case 3: return down ? d / 100 : d / 10;
    case 4: case 5: return d / 10;
    case 6: return down ? d / 10 : d;
    case 7: case 8: return d;
    case 9: return down ? d : d * 10;
    case 10: case 11: return d * 10;
    // No real setting is negative, so an index outside 1 to 11 fails the comparison in the caller.
    default: return -1;
  }
}

TEST(Keys, MenuKeysOpenTheirMenus) {
  struct Case {
    std::uint8_t from;
    KeyCode key;
    std::uint8_t to;
  } cases[] = {
      {page::trigger, key::ch1_menu, page::ch1},   {page::ch1, key::ch2_menu, page::ch2},
      {page::ch1, key::math_menu, page::math},     {page::ch1, key::trig_menu, page::trigger},
      {page::ch1, key::display, page::display},    {page::ch1, key::measure, page::measure_kinds},
      {page::measure_kinds, key::measure, page::measure_sources},
      {page::measure_sources, key::measure, page::measure_kinds},
      {page::ch1, key::acquire, page::acquire},    {page::ch1, key::waveform, page::ref},
      {page::ch1, key::setup, page::setups},
  };
  for (const Case& c : cases) {
    Panel p = fresh_panel();
    // The page is set directly, so each case tests one transition. The CH1 key starts from the
    // trigger page because on its own page it would switch the channel instead.
    p.state.menu_page = c.from;
    press(p, c.key);
    EXPECT_EQ(p.state.menu_page, c.to) << "key " << int(c.key) << " from page " << int(c.from);
  }
}

TEST(Keys, AChannelMenuKeySwitchesItsChannelOnlyWhileItsMenuIsOpen) {
  Panel p = fresh_panel();
  p.state.menu_page = page::ch2;
  press(p, key::ch1_menu);
  EXPECT_EQ(p.state.menu_page, page::ch1);
  EXPECT_EQ(p.state.ch1_display_on, 1) << "opening the menu leaves the channel on";
  press(p, key::ch1_menu);
  EXPECT_EQ(p.state.ch1_display_on, 0);
  press(p, key::ch1_menu);
  EXPECT_EQ(p.state.ch1_display_on, 1);
  // The first press opens the CH2 menu and the second switches the channel. Ending at 1 shows that
  // CH2 was off at power-on and that opening its menu did not switch it.
  press(p, key::ch2_menu, 2);
  EXPECT_EQ(p.state.ch2_display_on, 1);
  EXPECT_EQ(p.state.ch1_display_on, 1);
}

// Each soft key steps its box through every value its menu can show.
TEST(Keys, SoftKeysReachEveryValueOfTheirBox) {
  using Field = std::function<int(const InstrumentState&)>;
  struct Case {
    std::string what;
    std::function<void(Panel&)> open;
    KeyCode key;
    Field field;
    std::vector<int> values;  // after 1, 2, ... presses
  };
  // The page is captured by value because the returned function runs long after this parameter is
  // gone.
  auto menu = [](std::uint8_t page) {
    return [page](Panel& p) { p.state.menu_page = page; };
  };
  auto trigger_type = [](std::uint8_t type) {
    return [type](Panel& p) { p.state.menu_page = page::trigger; p.state.trig_type = type; };
  };
  // Operation 3 is the FFT. The window key acts under it, while the "window off FFT" case expects
  // the same key to leave the field at 0.
  auto fft = [](Panel& p) { p.state.menu_page = page::math; p.state.math_setting = 3; };
  // Each list starts with the value after the first press, so it also fixes the power-on value:
  // contrast 76 follows from 75, and the dB scale goes from 3 to 4 before it wraps to 0. In
  // math_setting, bit 0x80 is the on switch and the low bits are the operation, so stepping the
  // operation must keep 0x80. "Average" expects 0 twice because that key selects a mode and does
  // not toggle it.
  const Case cases[] = {
      {"CH1 coupling", menu(page::ch1), 0, [](auto& s) { return s.ch1_coupling; }, {1, 2, 0}},
      {"CH1 bandwidth", menu(page::ch1), 1, [](auto& s) { return s.ch1_bw_limit; }, {1, 0}},
      {"CH1 fine", menu(page::ch1), 2, [](auto& s) { return s.ch1_vdiv_fine; }, {1, 0}},
      {"CH1 probe", menu(page::ch1), 3, [](auto& s) { return s.ch1_probe; }, {1, 2, 3, 0}},
      {"CH1 invert", menu(page::ch1), 4, [](auto& s) { return s.ch1_invert; }, {1, 0}},
      {"CH2 coupling", menu(page::ch2), 0, [](auto& s) { return s.ch2_coupling; }, {1, 2, 0}},
      {"CH2 probe", menu(page::ch2), 3, [](auto& s) { return s.ch2_probe; }, {1, 2, 3, 0}},
      {"math on", menu(page::math), 0, [](auto& s) { return s.math_setting; }, {0, 0x80}},
      {"math op", menu(page::math), 1, [](auto& s) { return s.math_setting; },
       {0x81, 0x82, 0x83, 0x84, 0x80}},
      {"dB scale", menu(page::math), 2, [](auto& s) { return s.fft_db_scale_index; }, {4, 0, 1, 2, 3}},
      {"window", fft, 3, [](auto& s) { return s.fft_window_index; }, {1, 2, 3, 0}},
      {"zoom", fft, 4, [](auto& s) { return s.fft_zoom; }, {2, 5, 1}},
      {"window off FFT", menu(page::math), 3, [](auto& s) { return s.fft_window_index; }, {0}},
      {"format", menu(page::display), 1, [](auto& s) { return s.xy_mode; }, {1, 0}},
      {"contrast up", menu(page::display), 3, [](auto& s) { return s.contrast; }, {76, 77}},
      {"contrast down", menu(page::display), 4, [](auto& s) { return s.contrast; }, {74, 73}},
      {"sample", menu(page::acquire), 0, [](auto& s) { return s.acquire_mode >= 4; }, {1}},
      {"average", menu(page::acquire), 1, [](auto& s) { return s.acquire_mode; }, {0, 0}},
      {"averages", menu(page::acquire), 2, [](auto& s) { return s.acquire_mode & 3; }, {1, 2, 3, 0}},
      {"trigger type", trigger_type(0), 0, [](auto& s) { return s.trig_type; }, {1, 2, 0}},
      {"edge source", trigger_type(0), 1, [](auto& s) { return s.edge_source; }, {1, 2, 3, 4, 0}},
      {"pulse source", trigger_type(1), 1, [](auto& s) { return s.pulse_source; }, {1, 2, 3, 0}},
      {"video source", trigger_type(2), 1, [](auto& s) { return s.video_source; }, {1, 2, 3, 0}},
      {"slope", trigger_type(0), 2, [](auto& s) { return s.edge_slope; }, {1, 0}},
      {"polarity", trigger_type(1), 2, [](auto& s) { return s.pulse_polarity; }, {1, 0}},
      {"mode", trigger_type(0), 3, [](auto& s) { return s.trig_mode; }, {1, 0}},
      {"edge coupling", trigger_type(0), 4, [](auto& s) { return s.edge_coupling; }, {1, 2, 3, 0}},
      {"pulse when", trigger_type(1), 4, [](auto& s) { return s.pulse_when; }, {1, 2, 3, 0}},
      {"video sync", trigger_type(2), 4, [](auto& s) { return s.video_sync; }, {1, 0}},
      {"measure kind", menu(page::measure_kinds), 2, [](auto& s) { return s.measure_box_kind[2]; },
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0}},
      {"measure source", menu(page::measure_sources), 4,
       [](auto& s) { return s.measure_box_source[4]; }, {1, 0}},
      {"ref shown", menu(page::ref), 3, [](auto& s) { return s.ref_shown[3]; }, {1, 0}},
  };
  for (const Case& c : cases) {
    Panel p = fresh_panel();
    c.open(p);
    // The field is checked after each press, so a skipped or repeated value is reported at the
    // press where it happens.
    for (std::size_t i = 0; i < c.values.size(); ++i) {
      press(p, c.key);
      EXPECT_EQ(c.field(p.state), c.values[i]) << c.what << " after " << i + 1 << " presses";
    }
  }
}

TEST(Keys, PlusAndMinusStepTheLastBoxBothWaysAndRepeat) {
  Panel p = fresh_panel();
  p.state.menu_page = page::measure_kinds;
  // The soft key both steps the box to 1 and makes it the one that plus and minus act on. One plus
  // and two repeats then give 4, and five steps down go 3, 2, 1, 0, 11.
  press(p, key::f1 + 1);  // box 2: Frequency
  press(p, key::plus);
  press(p, key::plus_repeat, 2);
  EXPECT_EQ(p.state.measure_box_kind[1], 4);
  press(p, key::minus_repeat, 5);
  EXPECT_EQ(p.state.measure_box_kind[1], 11) << "wraps below Off";

  // In the pulse trigger menu they set the width, carried across units.
  p.state.menu_page = page::trigger;
  p.state.trig_type = 1;
  press(p, key::f1 + 4);
  EXPECT_EQ(p.state.pulse_width_value, 50);
  press(p, key::plus, 3);
  EXPECT_EQ(p.state.pulse_width_value, 53);
  // The step grows with the value: 50 moves by one, but 995 goes straight to 1000 ns, which is
  // stored as 100 in the next unit. Minus has to undo exactly that step, back to 995 in the old
  // unit.
  p.state.pulse_width_value = 995;
  press(p, key::plus);
  EXPECT_EQ(p.state.pulse_width_unit, 2);
  EXPECT_EQ(p.state.pulse_width_value, 100) << "999 ns is followed by 1.00 us";
  press(p, key::minus);
  EXPECT_EQ(p.state.pulse_width_unit, 1);
  EXPECT_EQ(p.state.pulse_width_value, 995);

  // In the REF menu they turn the pages.
  p.state.menu_page = page::ref;
  press(p, key::plus);
  EXPECT_EQ(p.state.ref_page, 1);
  // Turning on from page 1 returns to page 0 and flips ref_save_mode, so the two fields together
  // count the pages. Two steps back undo both.
  press(p, key::plus);
  EXPECT_EQ(p.state.ref_page, 0);
  EXPECT_EQ(p.state.ref_save_mode, 1);
  press(p, key::minus, 2);
  EXPECT_EQ(p.state.ref_save_mode, 0);
}

TEST(Keys, ShiftGivesTheNextKeyItsSecondFunction) {
  Panel p = fresh_panel();
  press(p, key::shift);
  press(p, key::display);
  EXPECT_EQ(p.state.menu_language, 0);
  press(p, key::display);
  EXPECT_EQ(p.state.menu_language, 0) << "shift lasts one key";
  const int position = p.state.ch1_position;
  press(p, key::shift);
  // Shift makes a single knob step count as ten. Moving up lowers the number, since positions are
  // screen rows counted from the top.
  press(p, knob_code(knob::ch1_position, 1));
  EXPECT_EQ(p.state.ch1_position, position - 10);
}

TEST(Keys, RunStopAndSingleSetTheStatusWord) {
  Panel p = fresh_panel();
  EXPECT_EQ(p.state.acquisition_status, 3) << "Auto";
  press(p, key::run_stop);
  EXPECT_EQ(p.state.acquisition_status, 1) << "Stop";
  press(p, key::single_seq);
  EXPECT_EQ(p.state.acquisition_status, 7) << "Ready";
  // A single acquisition counts as running until it is done, so the next run/stop press stops it
  // and does not start a new run.
  EXPECT_TRUE(p.running && p.single);
  press(p, key::run_stop);
  EXPECT_EQ(p.state.acquisition_status, 1);
  press(p, key::run_stop);
  p.state.trig_mode = 1;
  // trig_mode was written without a key, so the status word still holds what the last key left;
  // refresh_state() works it out again.
  refresh_state(p);
  EXPECT_EQ(p.state.acquisition_status, 4) << "Normal";
}

TEST(Keys, TriggerKeys) {
  Panel p = fresh_panel();
  press(p, key::trig_source);
  EXPECT_EQ(p.state.edge_source, 1);
  EXPECT_EQ(p.state.trigger_source, 1);
  press(p, key::set_to_50);
  // The sine swings about 0 V: its middle is the channel's position.
  EXPECT_EQ(p.state.ch2_trigger_level, p.state.ch2_position);
  // This key goes back to CH1 after CH2, while the soft key for the edge source steps through five
  // values.
  press(p, key::trig_source);
  EXPECT_EQ(p.state.trigger_source, 0);
  // At 1 V per division the 0 to 3 V square has its middle at 1.5 divisions, and 1.5 x 25 rows is
  // 37.5. The level is a whole row, hence the tolerance of half a row.
  p.vdiv[0] = vdiv_ladder(9);  // 1 V/div
  press(p, key::set_to_50);
  EXPECT_NEAR(p.state.ch1_trigger_level, p.state.ch1_position - 37.5, 0.5) << "1.5 V up";

  // In the fast gear a knob step moves one division instead of one point, a twenty-fifth of it.
  // Turning left gives a positive hpos_tenth_ns, so -2 yields plus two divisions.
  press(p, key::shift_gears);
  EXPECT_EQ(p.state.tp_inverse, 1);
  press(p, knob_code(knob::horizontal_position, -2));
  EXPECT_EQ(p.hpos_tenth_ns, 2 * 10 * std::int64_t(timebase_nanoseconds(p.state.timebase_index)))
      << "two divisions in the fast gear";
  press(p, key::set_to_zero);
  EXPECT_EQ(p.hpos_tenth_ns, 0);
  EXPECT_EQ(p.state.hpos_coarse, 0u);
}

TEST(Knobs, StepAndClampToTheirRanges) {
  using Field = std::function<int(const Panel&)>;
  struct Case {
    std::string what;
    int knob;
    int step;
    Field field;
    int after_one;  // one step from power-on
    int limit;      // after many
  };
  // All cases start from copies of one panel, so the expected values can be written relative to
  // power-on and do not repeat its numbers.
  const Panel start = fresh_panel();
  // Up, faster and finer all lower their field. Rows stop at 2 and 252, the time base index at 0
  // and 30, and the volts per division index at 1 and 11.
  const Case cases[] = {
      {"CH1 position up", knob::ch1_position, 3, [](auto& p) { return p.state.ch1_position; },
       start.state.ch1_position - 3, 2},
      {"CH2 position down", knob::ch2_position, -15, [](auto& p) { return p.state.ch2_position; },
       start.state.ch2_position + 15, 252},
      {"time/div faster", knob::time_div, 1, [](auto& p) { return p.state.timebase_index; },
       start.state.timebase_index - 1, 0},
      {"time/div slower", knob::time_div, -15, [](auto& p) { return p.state.timebase_index; },
       start.state.timebase_index + 15, 30},
      {"CH1 volts/div finer", knob::ch1_volts_div, 1, [](auto& p) { return p.state.ch1_vdiv_index; },
       start.state.ch1_vdiv_index - 1, 1},
      {"CH2 volts/div coarser", knob::ch2_volts_div, -1, [](auto& p) { return p.state.ch2_vdiv_index; },
       start.state.ch2_vdiv_index + 1, 11},
      {"level up", knob::trigger_level, 5, [](auto& p) { return p.state.ch1_trigger_level; },
       start.state.ch1_trigger_level - 5, 2},
      {"level down", knob::trigger_level, -5, [](auto& p) { return p.state.ch1_trigger_level; },
       start.state.ch1_trigger_level + 5, 252},
  };
  for (const Case& c : cases) {
    Panel p = start;
    press(p, knob_code(c.knob, c.step));
    EXPECT_EQ(c.field(p), c.after_one) << c.what;
    // 300 further presses go far past the end of each range, so a field that wrapped or ran on
    // would not be expected to rest on its limit.
    press(p, knob_code(c.knob, c.step), 300);
    EXPECT_EQ(c.field(p), c.limit) << c.what;
  }

  // The horizontal position: five divisions right of centre, 25 left.
  Panel p = start;
  // hpos_tenth_ns counts tenths of a nanosecond, hence the factor of 10.
  const std::int64_t division = 10 * std::int64_t(timebase_nanoseconds(p.state.timebase_index));
  press(p, knob_code(knob::horizontal_position, 1));
  EXPECT_EQ(p.hpos_tenth_ns, -division / 25) << "a point to the right";
  EXPECT_EQ(p.state.hpos_coarse_sign, 0);
  // 100 presses of 15 points are 60 divisions, far more than the 5 allowed. The 200 presses back
  // make 120, enough to cross the whole 30 from one end to the other.
  press(p, knob_code(knob::horizontal_position, 15), 100);
  EXPECT_EQ(p.hpos_tenth_ns, -5 * division);
  press(p, knob_code(knob::horizontal_position, -15), 200);
  EXPECT_EQ(p.hpos_tenth_ns, 25 * division);
  // The sign field is 1 for a positive offset, to the left, and 0 for one to the right; the coarse
  // and fine fields hold the size.
  EXPECT_EQ(p.state.hpos_coarse_sign, 1);
  EXPECT_EQ(std::int64_t(p.state.hpos_coarse) * 40 + p.state.hpos_fine, 25 * division);
}

TEST(Knobs, TheLevelIsAVoltageThatMovesWithTheTrace) {
  Panel p = fresh_panel();
  const int gap = p.state.ch1_position - p.state.ch1_trigger_level;
  // The trigger is kept as a voltage, so its row is worked out again from the new position and the
  // gap in rows stays the same. A level stored as a row would stay behind.
  press(p, knob_code(knob::ch1_position, 10));
  EXPECT_EQ(p.state.ch1_position - p.state.ch1_trigger_level, gap);
}

TEST(Knobs, TheHorizontalPositionFieldsSplitFourNanosecondsAndTenths) {
  Panel p = fresh_panel();
  p.state.timebase_index = 0;  // 5 ns/div: a point is 0.2 ns
  press(p, knob_code(knob::horizontal_position, -15), 7);  // 105 points = 21 ns left
  EXPECT_EQ(p.hpos_tenth_ns, 210);
  // The coarse field counts units of 4 ns, or 40 tenths: 210 is 5 x 40 with 10 left over for the
  // fine field.
  EXPECT_EQ(p.state.hpos_coarse, 5u);
  EXPECT_EQ(p.state.hpos_fine, 10);
  EXPECT_EQ(p.state.hpos_fine_sign, p.state.hpos_coarse_sign);
}

TEST(VoltsPerDiv, TheLadderShowsTwoMillivoltsToFiveVolts) {
  const double ladder_mv[] = {2, 5, 10, 20, 50, 100, 200, 500, 1000, 2000, 5000};
  Panel p = fresh_panel();
  // Fifteen finer steps are more than the ladder has, so the walk starts at index 1 whatever the
  // power-on setting is.
  press(p, knob_code(knob::ch1_volts_div, 15));
  for (int i = 0; i < 11; ++i) {
    const InstrumentState& s = p.state;
    EXPECT_EQ(s.ch1_vdiv_index, i + 1);
    EXPECT_DOUBLE_EQ(shown_millivolts(s.ch1_vdiv_index, s.ch1_vdiv_mantissa, s.ch1_vdiv_decade_down),
                     ladder_mv[i]);
    press(p, knob_code(knob::ch1_volts_div, -1));
  }
}

// Every fine value, walked up from 2 mV to 5 V, reads on screen as the
// value it is, and stays between the ladder steps its index names.
TEST(VoltsPerDiv, FineStepsReadCorrectlyAllTheWay) {
  Panel p = fresh_panel();
  p.state.menu_page = page::ch1;
  // This has to come before fine mode is switched on: in coarse mode 15 steps reach 2 mV, in fine
  // mode they would move just a few percent.
  press(p, knob_code(knob::ch1_volts_div, 15));
  press(p, key::f1 + 2);  // fine
  ASSERT_EQ(p.state.ch1_vdiv_fine, 1);
  double previous = 0;
  int values = 0;
  for (;;) {
    const InstrumentState& s = p.state;
    const double mv = vdiv_volts(p.vdiv[0]) * 1000;
    const double shown = shown_millivolts(s.ch1_vdiv_index, s.ch1_vdiv_mantissa, s.ch1_vdiv_decade_down);
    // ASSERT is used in this loop so that the first bad value ends the test and does not repeat
    // through hundreds of later ones.
    ASSERT_NEAR(shown, mv, 1e-9) << "index " << int(s.ch1_vdiv_index) << " digits "
                                 << s.ch1_vdiv_mantissa << " flag " << int(s.ch1_vdiv_decade_down);
    ASSERT_GE(s.ch1_vdiv_mantissa, 100);
    ASSERT_LE(s.ch1_vdiv_mantissa, 999);
    ASSERT_GT(mv, previous);
    // The index names the ladder step at or above the value: 7.5 mV lies between 5 and 10 mV and
    // has index 3. The small allowance covers rounding in the conversion to volts.
    ASSERT_LE(mv, vdiv_volts(vdiv_ladder(s.ch1_vdiv_index)) * 1000 + 1e-9);
    if (s.ch1_vdiv_index > 1) {
      ASSERT_GT(mv, vdiv_volts(vdiv_ladder(s.ch1_vdiv_index - 1)) * 1000);
    }
    // The flag is needed just below 10 mV, 100 mV and 1 V, where a fine value has one digit fewer
    // before the point than the ladder step its index names.
    if (s.ch1_vdiv_decade_down) {
      ASSERT_TRUE(s.ch1_vdiv_index == 3 || s.ch1_vdiv_index == 6 || s.ch1_vdiv_index == 9);
    }
    previous = mv;
    ++values;
    const VoltsPerDiv before = p.vdiv[0];
    press(p, knob_code(knob::ch1_volts_div, -1));
    // A press that changes nothing marks the top of the range; the check below makes sure that
    // this is 5 V and not a step that got stuck earlier.
    if (p.vdiv[0] == before) break;
  }
  EXPECT_DOUBLE_EQ(previous, 5000);
  // From 2 mV to 5 V is a factor of 2500, so more than 300 values keep the average step below
  // about 2.6 %.
  EXPECT_GT(values, 300) << "steps of about 1 %";
  // Back in coarse mode a fine value steps onto the ladder around it.
  p.vdiv[0] = VoltsPerDiv{750, 0};  // 7.5 mV
  p.state.ch1_vdiv_fine = 0;
  // The copy is taken before either press, so both directions start from 7.5 mV and must land on
  // its neighbours, 10 and 5 mV.
  Panel down = p;
  press(p, knob_code(knob::ch1_volts_div, -1));
  press(down, knob_code(knob::ch1_volts_div, 1));
  EXPECT_DOUBLE_EQ(vdiv_volts(p.vdiv[0]), 0.010);
  EXPECT_DOUBLE_EQ(vdiv_volts(down.vdiv[0]), 0.005);
}

TEST(Keys, AProbeChangeKeepsTheTriggerOnTheSignal) {
  Panel p = fresh_panel();
  p.state.menu_page = page::ch1;
  const double level = p.trigger_volts[0];
  // The soft key moves the probe box from 0 to 1, and the stored trigger voltage has to be
  // rescaled in the same press.
  press(p, key::f1 + 3);  // 10X
  EXPECT_DOUBLE_EQ(p.trigger_volts[0], level / 10);
}

TEST(AutoSet, ShowsAboutThreePeriodsOverAboutFourDivisions) {
  Panel p = fresh_panel();
  // The channel is switched off and moved away first, so the checks below cannot pass on settings
  // left from power-on.
  p.state.ch1_display_on = 0;
  p.state.ch1_position = 30;
  auto_set(p, sources);
  const InstrumentState& s = p.state;
  EXPECT_EQ(s.ch1_display_on, 1);
  // Ten divisions across the screen times the 1 kHz of the square: 0.25 ms per division would show
  // 2.5 periods.
  const double periods = 10 * timebase_seconds(s.timebase_index) * 1000.0;
  EXPECT_GE(periods, 2.0);
  EXPECT_LE(periods, 5.0);
  // The 3 V swing must fill 2.5 to 4 divisions. Of the ladder steps 1 V gives 3 divisions and
  // fits, while 500 mV gives 6 and 2 V gives 1.5.
  const double divisions = 3.0 / vdiv_volts(p.vdiv[0]);
  EXPECT_GE(divisions, 2.5);
  EXPECT_LE(divisions, 4.0);
  // Centred: 0 V and 3 V equally far from the centre row (127).
  const double top = s.ch1_position - divisions * 25;
  // At 1 V per division the swing is 75 rows, so the 0 V row must lie near 164.5 and the top near
  // 89.5. The allowance of one row covers rounding to whole rows.
  EXPECT_NEAR((top + s.ch1_position) / 2, 127, 1);
  EXPECT_NEAR(s.ch1_trigger_level, 127, 1);
  EXPECT_EQ(s.trigger_source, 0);
  EXPECT_EQ(s.trig_type, 0);
  EXPECT_EQ(p.hpos_tenth_ns, 0);
}

}  // namespace
}  // namespace vr::sim
