// The records the instrument acquires: levels, trigger placement, pacing,
// slow sweep and spectrum rate.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "sim/acquisition.h"
#include "sim/panel.h"
#include "sim/scales.h"

namespace vr::sim {
namespace {

// Sets up a front panel, acquires records from simulated inputs at chosen millisecond times, and
// compares the bytes with positions worked out by hand. The first source feeds CH1, a square wave
// from 0 to 3 V, and the second feeds CH2. Panel holds the settings and Acquisition the progress
// between calls, so tests of pacing or modes keep one Acquisition and pass rising times. Trace
// values grow downward, 25 to a division, and point 0 is the right edge, so a higher voltage is a
// smaller byte and a later moment a smaller index.
const Sources sources = {probe_compensation, noisy_sine};

// The 1.5 V trigger is the middle of the square wave's swing. refresh_state comes last, once the
// settings it works from are in place; tests that change the scale or horizontal position
// afterwards call it again.
Panel ch1_panel(int vdiv_index, int position, int timebase = 14) {
  Panel p = power_on_panel(60);
  p.vdiv[0] = vdiv_ladder(vdiv_index);
  p.state.ch1_position = static_cast<std::uint8_t>(position);
  p.state.timebase_index = static_cast<std::uint8_t>(timebase);
  p.trigger_volts[0] = 1.5;
  refresh_state(p);
  return p;
}

// A new Acquisition for each call means nothing carries over from an earlier record, and the seed
// alone fixes the noise. No record gives an empty vector.
std::vector<std::uint8_t> first_record(Panel& p, std::uint64_t seed = 1) {
  Acquisition a(seed);
  const std::optional<Fresh> f = acquire(a, p, sources, 1000);
  return f ? f->payload : std::vector<std::uint8_t>{};
}

TEST(Records, TheSquareWaveSitsAtItsTraceLevels) {
  struct Case {
    int vdiv_index;
    int position;
    std::uint8_t coupling, probe;
    int low, high;  // trace units of 0 V and 3 V, from 25 units a division
  } cases[] = {
      {9, 127, 0, 0, 127, 52},     // 1 V/div: 3 V is 75 units up
      {8, 200, 0, 0, 200, 50},     // 500 mV/div: 150 units
      {10, 100, 0, 0, 100, 63},    // 2 V/div: 37.5 units, 62.5 rounded half up
      {7, 127, 0, 1, 127, 90},     // 10X probe: 0.3 V at 200 mV/div
      {9, 127, 1, 0, 165, 90},     // AC: -1.5 V and +1.5 V
      {9, 127, 2, 0, 127, 127},    // ground: a flat line at the position
      {8, 100, 0, 0, 100, 1},      // clipped at the top, never 0
  };
  for (const Case& c : cases) {
    Panel p = ch1_panel(c.vdiv_index, c.position);
    p.state.ch1_coupling = c.coupling;
    p.state.ch1_probe = c.probe;
    // Keeps the level in the middle of the swing as the input sees it: 0 V when AC coupled, 0.15 V
    // behind the 10X probe, else 1.5 V.
    p.trigger_volts[0] = c.coupling == 1 ? 0.0 : 1.5 / (c.probe ? 10 : 1);
    const std::vector<std::uint8_t> r = first_record(p);
    ASSERT_EQ(r.size(), 512u) << "only CH1 is on: type 4";
    const auto [lo, hi] = std::minmax_element(r.begin(), r.end());
    EXPECT_EQ(*hi, c.low) << "0 V at vdiv " << c.vdiv_index << " position " << c.position;
    EXPECT_EQ(*lo, c.high) << "top at vdiv " << c.vdiv_index << " position " << c.position;
    // The slow sweep uses 0 for a point not yet filled, so a real sample must not take that value
    // even when clipped.
    EXPECT_EQ(std::count(r.begin(), r.end(), 0), 0);
  }
}

// The swing is now -3 V to 0 V, so the trigger moves to -1.5 V and the far level is 127 + 75 =
// 202.
TEST(Records, InvertedTheSquareHangsBelowItsPosition) {
  Panel p = ch1_panel(9, 127);
  p.state.ch1_invert = 1;
  p.trigger_volts[0] = -1.5;
  const std::vector<std::uint8_t> r = first_record(p);
  EXPECT_EQ(*std::min_element(r.begin(), r.end()), 127);
  EXPECT_EQ(*std::max_element(r.begin(), r.end()), 202);
}

// Where the record crosses the trigger level going up, counted from the
// right (point 0).
double rising_crossing(const std::vector<std::uint8_t>& r, int level, int from, int to) {
  // Point i + 1 is earlier than point i, and a byte above the level means a voltage below it. The
  // scan therefore finds the rising crossing nearest the right edge, or gives -1 if the range has
  // none.
  for (int i = from; i < to; ++i)  // larger index is earlier: rising toward lower i
    if (r[static_cast<std::size_t>(i + 1)] > level && r[static_cast<std::size_t>(i)] <= level) return i;
  return -1;
}

TEST(Records, TheTriggerPointLiesAtTheCentreMovedByTheHorizontalPosition) {
  // 2.5 us/div: the 2 us edge spans 20 points, its middle at the trigger.
  struct Case {
    std::int64_t hpos_points;  // positive: left of centre
    int expected_point;
  } cases[] = {{0, 125}, {25, 150}, {-50, 75}, {-125, 0}};
  for (const Case& c : cases) {
    Panel p = ch1_panel(9, 127, 8);
    // Converts points to tenths of a nanosecond: 25 points x 10 x 2500 ns / 25 = 25000, which is
    // 2.5 us or one division. The trigger then moves from point 125 to 150.
    p.hpos_tenth_ns = c.hpos_points * 10 * static_cast<std::int64_t>(timebase_nanoseconds(8)) / 25;
    refresh_state(p);
    const std::vector<std::uint8_t> r = first_record(p);
    const double at = rising_crossing(r, p.state.ch1_trigger_level, 0, 254);
    EXPECT_NEAR(at, c.expected_point, 1) << "hpos " << c.hpos_points << " points";
  }
}

TEST(Records, OddSamplesLieHalfAPointFurtherBack) {
  Panel p = ch1_panel(9, 127, 8);  // on the 2 us edge: a steady slope
  const std::vector<std::uint8_t> r = first_record(p);
  // The second half of the record holds the samples between the points, so in time r[256 + j] lies
  // between r[j] and r[j + 1]. Points 120 to 130 stay inside the 20-point edge around 125, where
  // the order of the bytes shows the order in time.
  for (std::size_t j = 120; j < 130; ++j) {
    EXPECT_LE(r[j], r[256 + j]) << j;  // further back on a rising edge: lower, larger value
    EXPECT_GE(r[j + 1], r[256 + j]) << j;
  }
}

TEST(Trigger, FindsTheEventItsSettingsDescribe) {
  struct Case {
    const char* what;
    std::uint8_t type, source, coupling;
    double level;
    std::uint8_t when, width_unit;
    std::uint16_t width_value;
    bool found;
  } cases[] = {
      {"edge on CH1", 0, 0, 0, 1.5, 0, 1, 50, true},
      {"edge above the swing", 0, 0, 0, 3.5, 0, 1, 50, false},
      {"edge on a grounded input", 0, 0, 2, 0.0, 0, 1, 50, false},
      {"edge on EXT", 0, 2, 0, 1.5, 0, 1, 50, false},
      {"edge on CH2's sine", 0, 1, 0, 0.5, 0, 1, 50, true},
      {"pulse wider than 100 ns", 1, 0, 0, 1.5, 0, 1, 100, true},
      {"pulse narrower than 100 ns", 1, 0, 0, 1.5, 1, 1, 100, false},
      {"pulse of 500 us", 1, 0, 0, 1.5, 2, 4, 500, true},
      {"pulse other than 500 us", 1, 0, 0, 1.5, 3, 4, 500, false},
      {"video", 2, 0, 0, 1.5, 0, 1, 50, false},
  };
  for (const Case& c : cases) {
    Panel p = ch1_panel(9, 127);
    p.state.trig_type = c.type;
    // Edge and pulse triggers keep separate sources; setting both lets one column serve either
    // type. The levels of both channels are set below for the same reason.
    p.state.edge_source = p.state.pulse_source = c.source;
    p.state.ch1_coupling = c.coupling;
    p.trigger_volts[0] = p.trigger_volts[1] = c.level;
    p.state.pulse_when = c.when;
    p.state.pulse_width_unit = c.width_unit;
    p.state.pulse_width_value = c.width_value;
    // The search starts at 12.34 ms, inside a period of the square wave, and the event found must
    // not lie before that.
    const std::optional<double> t = find_trigger(p, sources, 0.01234);
    ASSERT_EQ(t.has_value(), c.found) << c.what;
    if (!t) continue;
    EXPECT_GE(*t, 0.01234) << c.what;
    // The waveform is rebuilt with the panel's input settings, so the level is compared with the
    // voltage after coupling and probe.
    const Waveform w = input_waveform(sources[c.source], input_settings(p, c.source));
    // Edges fire as the level is passed upward; pulses at their end, downward.
    const double before = value_at(w, *t - 1e-7), after = value_at(w, *t + 1e-7);
    // The samples lie 100 ns on either side. On the 2 us edge of 3 V that is 0.15 V each way,
    // about 1.35 V and 1.65 V around a 1.5 V level.
    const bool upward = before < c.level && after > c.level;
    const bool downward = before > c.level && after < c.level;
    EXPECT_TRUE(c.type == 0 ? upward : downward) << c.what;
  }
  // From 30.1 ms the next multiple of 20 ms is 40 ms.
  Panel line = ch1_panel(9, 127);
  line.state.edge_source = 4;
  EXPECT_DOUBLE_EQ(*find_trigger(line, sources, 0.0301), 0.04) << "the AC line, every 20 ms";
}

TEST(Records, NormalModeWaitsForATriggerThatForceReplaces) {
  Panel p = ch1_panel(9, 127);
  p.state.trig_mode = 1;
  p.state.edge_source = 2;  // EXT: nothing connected
  refresh_state(p);
  Acquisition a(1);
  EXPECT_FALSE(acquire(a, p, sources, 1000));
  EXPECT_FALSE(acquire(a, p, sources, 2000));
  p.force_trigger = true;
  EXPECT_TRUE(acquire(a, p, sources, 2100));
  // The source is still the unconnected EXT, so this record comes without a trigger event.
  p.state.trig_mode = 0;
  EXPECT_TRUE(acquire(a, p, sources, 2200)) << "auto mode runs free";
}

TEST(Records, SingleSequenceTakesOneRecordAndStops) {
  Panel p = ch1_panel(9, 127);
  p.single = true;
  refresh_state(p);
  Acquisition a(1);
  EXPECT_TRUE(acquire(a, p, sources, 1000));
  EXPECT_FALSE(p.running);
  EXPECT_EQ(p.state.acquisition_status, 8) << "Finish";
  EXPECT_FALSE(acquire(a, p, sources, 2000));
}

// With math at 0x80 the type follows the channels: 4 for CH1, 5 for CH2, 6 for both. Math 0x01 and
// XY need both channels' samples and give 6 even when the channels are not both shown; 0x03 gives
// the spectrum's type 8.
TEST(Records, TheRecordTypeFollowsWhatIsShown) {
  struct Case {
    std::uint8_t ch1, ch2, math, xy;
    std::uint8_t type;
  } cases[] = {
      {1, 0, 0x80, 0, 4}, {0, 1, 0x80, 0, 5}, {1, 1, 0x80, 0, 6},
      {1, 0, 0x01, 0, 6}, {0, 0, 0x80, 1, 6}, {1, 1, 0x03, 0, 8},
  };
  for (const Case& c : cases) {
    Panel p = ch1_panel(9, 127);
    p.state.ch1_display_on = c.ch1;
    p.state.ch2_display_on = c.ch2;
    p.state.math_setting = c.math;
    p.state.xy_mode = c.xy;
    Acquisition a(1);
    const std::optional<Fresh> f = acquire(a, p, sources, 1000);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->type, c.type) << int(c.ch1) << int(c.ch2) << " math " << int(c.math);
  }
  Panel off = ch1_panel(9, 127);
  off.state.ch1_display_on = 0;
  Acquisition a(1);
  EXPECT_FALSE(acquire(a, off, sources, 1000)) << "nothing on screen, nothing sent";
}

TEST(Records, TheSlowSweepFillsTheScreenFromTheLeftAsTimeGoes) {
  Panel p = ch1_panel(9, 127, 22);  // 100 ms/div: a point every 4 ms, a screen a second
  Acquisition a(1);
  // Fixes the sweep's start at 0 ms, from which the counts follow: 500 / 4 = 125 points, and the
  // next one is due at 504 ms, so the call at 502 brings nothing. At 1100 ms the second sweep is
  // 100 ms old and has 25.
  restart(a, 0);
  EXPECT_FALSE(acquire(a, p, sources, 0));
  const std::optional<Fresh> half = acquire(a, p, sources, 500);
  ASSERT_TRUE(half);
  EXPECT_EQ(half->type, 7);
  ASSERT_EQ(half->payload.size(), 1024u);
  // Counts the 250 points on screen, not the whole 1024-byte payload; a zero byte is a point still
  // empty.
  const auto filled = [](const std::vector<std::uint8_t>& r) {
    return std::count_if(r.begin(), r.begin() + 250, [](std::uint8_t v) { return v != 0; });
  };
  EXPECT_EQ(filled(half->payload), 125);
  EXPECT_NE(half->payload[249], 0) << "the left edge first";
  EXPECT_EQ(half->payload[0], 0);
  EXPECT_FALSE(acquire(a, p, sources, 502)) << "no new point yet";
  const std::optional<Fresh> full = acquire(a, p, sources, 1000);
  ASSERT_TRUE(full);
  EXPECT_EQ(filled(full->payload), 250);
  // The next sweep starts over, empty but for what time has brought.
  const std::optional<Fresh> next = acquire(a, p, sources, 1100);
  ASSERT_TRUE(next);
  EXPECT_EQ(filled(next->payload), 25);
}

// A sine placed two divisions into the spectrum peaks at the bin the
// screen's Hz/Div says: 512 bins over ten divisions (410 at rates 5, 6, 8).
TEST(Records, SpectrumRecordsMakeTheHzPerDivReadoutTrue) {
  struct Case {
    int rate;
    double hz_per_div;  // at zoom 1, as the scale line shows it
    double bins_per_div;
  } cases[] = {{5, 5e6, 41}, {8, 500e3, 41}, {14, 5e3, 51.2}, {16, 1.25e3, 51.2}, {20, 50, 51.2}};
  for (const Case& c : cases) {
    // Two divisions from the left edge. At rate 14 that is 10 kHz, expected at bin 2 x 51.2 =
    // 102.4, which is why the check allows one bin of error.
    const double f = 2 * c.hz_per_div;
    Sources s = {Source{Shape::sine, f, -1.0, 1.0, 0, 0}, noisy_sine};
    Panel p = ch1_panel(9, 127);
    p.state.math_setting = 3;
    p.state.fft_rate = static_cast<std::uint8_t>(c.rate);
    Acquisition a(1);
    const std::optional<Fresh> rec = acquire(a, p, s, 1000);
    ASSERT_TRUE(rec);
    ASSERT_EQ(rec->type, 8);
    int peak = 0;
    double best = 0;
    // A plain Fourier sum over the 1024 samples. Bin 0 is left out because it holds the trace's
    // constant offset, which would outweigh the sine.
    for (int k = 1; k < 512; ++k) {
      std::complex<double> sum = 0;
      for (int n = 0; n < 1024; ++n)
        sum += static_cast<double>(rec->payload[static_cast<std::size_t>(n)]) *
               std::polar(1.0, -2 * std::numbers::pi * k * n / 1024);
      if (std::abs(sum) > best) {
        best = std::abs(sum);
        peak = k;
      }
    }
    EXPECT_NEAR(peak, 2 * c.bins_per_div, 1) << "rate " << c.rate;
  }
}

TEST(Records, TheSameSeedGivesTheSameNoise) {
  Panel p = ch1_panel(9, 127);
  p.state.ch1_display_on = 0;
  p.state.ch2_display_on = 1;
  // At 25 units a division, 20 mV of noise is 50 units, far above the rounding to whole bytes.
  p.vdiv[1] = vdiv_ladder(3);  // 10 mV/div: the 20 mV noise shows
  refresh_state(p);
  EXPECT_EQ(first_record(p, 7), first_record(p, 7));
  EXPECT_NE(first_record(p, 7), first_record(p, 8));
}

TEST(Records, AveragingAndTheBandwidthLimitQuietenTheNoise) {
  // Noise alone: 20 mV rms, 10 trace units at 50 mV/div.
  const Sources noise_only = {probe_compensation, Source{Shape::sine, 2500.0, 0, 0, 0, 0.02}};
  // Returns the rms distance from 127, the resting position of the trace, so a shifted trace would
  // count as noise too. Unfiltered, 20 mV at 50 mV/div is 0.4 x 25 = 10 units; averaging 16
  // records divides that by the square root of 16, giving 2.5.
  auto spread = [&](std::uint8_t acquire_mode, std::uint8_t bw_limit) {
    Panel p = ch1_panel(9, 127);
    p.state.ch1_display_on = 0;
    p.state.ch2_display_on = 1;
    p.state.acquire_mode = acquire_mode;
    p.state.ch2_bw_limit = bw_limit;
    p.vdiv[1] = vdiv_ladder(5);
    refresh_state(p);
    Acquisition a(3);
    const std::vector<std::uint8_t> r = acquire(a, p, noise_only, 1000)->payload;
    double sq = 0;
    for (std::uint8_t v : r) sq += (v - 127.0) * (v - 127.0);
    return std::sqrt(sq / static_cast<double>(r.size()));
  };
  EXPECT_NEAR(spread(4, 0), 10, 1);
  EXPECT_NEAR(spread(1, 0), 10.0 / 4, 0.5) << "16 averages: a quarter";
  EXPECT_NEAR(spread(4, 1), 10.0 / 2, 0.7) << "20 MHz limit: half";
}

}  // namespace
}  // namespace vr::sim
