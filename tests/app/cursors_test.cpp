// The cursors and spectrum markers against the emulated instrument's known
// signals (CH1 a 1 kHz square from 0 V to 3 V, CH2 a 2.5 kHz sine): the
// real link and render loop in virtual time, the cursors placed on what the
// screen shows, their readings compared with the signals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app/cursors.h"
#include "formats/units.h"
#include "formats/waveform_export.h"
#include "link/link_thread.h"
#include "readouts/measure.h"
#include "render/render_loop.h"
#include "sim/emulator.h"
#include "sim/panel.h"
#include "sim/scales.h"
#include "tools/square_wave.h"

namespace vr {
namespace {

struct Bench {
  VirtualClock clock{0};
  sim::EmulatedInstrument sim{clock};
  LinkControl control;
  SharedMirror shared;
  LinkThread link{control, shared, sim, clock};
  std::unique_ptr<ScreenStore> screen = std::make_unique<ScreenStore>();
  std::unique_ptr<Measurements> measurements = std::make_unique<Measurements>();
  std::unique_ptr<RenderState> rs = std::make_unique<RenderState>();
  RenderContext ctx{*screen, shared, *measurements, clock};

  Bench() { render_start_up(ctx, *rs); }

  // Link steps and render cycles in turn for `ms` of virtual time.
  void run(std::uint32_t ms) {
    const std::uint32_t end = clock.now_ms() + ms;
    while (clock.now_ms() < end) {
      link.step();
      render_cycle(ctx, *rs);
    }
  }
  // Presses a key and runs until the instrument's settings satisfy `done`.
  template <typename Done>
  void press(std::uint8_t code, Done done) {
    ASSERT_TRUE(press_key(control, code));
    for (int i = 0; i < 100 && !done(sim.panel()); ++i) run(50);
    ASSERT_TRUE(done(sim.panel())) << "key " << int{code};
    run(600);  // the new settings and fresh records drawn
  }
  Plane slot(int n) {
    std::lock_guard<std::mutex> hold(screen->lock);
    return screen->layer_slots[static_cast<std::size_t>(n)];
  }
  InstrumentState state() {
    std::lock_guard<std::mutex> hold(shared.lock);
    return shared.data.state;
  }
};

TEST(Cursors, OnTheSquareOfCh1) {
  Bench b;
  b.run(1500);
  ASSERT_EQ(b.control.connection_state.load(), connection_synchronised);
  const Plane trace = b.slot(1);
  const auto [high, low] = square_rows(trace);
  const std::vector<int> edges = rising_edges(trace, high, low);
  ASSERT_GE(edges.size(), 2u) << "rows " << high << ", " << low;

  const InstrumentState s = b.state();
  CursorSettings c;
  c.time_shown = c.volts_shown = true;
  place_cursor(c, CursorId::t1, edges[0], 0);
  place_cursor(c, CursorId::t2, edges[1], 0);
  place_cursor(c, CursorId::v1, 0, low);
  place_cursor(c, CursorId::v2, 0, high);
  const CursorReadout r = read_cursors(s, c);

  // One column is two samples: the time per division over 12.5 columns.
  const std::int64_t column = *column_time_tenth_ns(s, 100) - *column_time_tenth_ns(s, 99);
  ASSERT_GT(column, 0) << "later to the right";
  ASSERT_TRUE(r.dt.has_value());
  EXPECT_NEAR(static_cast<double>(*r.dt), 1e7, static_cast<double>(column)) << "1.000 ms in tenths of a ns";
  ASSERT_TRUE(r.inverse_dt_hz.has_value());
  EXPECT_NEAR(*r.inverse_dt_hz, 1000.0, 1000.0 * static_cast<double>(column) / 1e7 * 1.01);

  // One trace unit of CH1 at the settings on screen.
  const std::int64_t unit = *row_volts_10nv(s, 0, 100) - *row_volts_10nv(s, 0, 101);
  ASSERT_TRUE(r.dv.has_value());
  EXPECT_NEAR(static_cast<double>(*r.dv), 3e8, static_cast<double>(unit)) << "3 V in tens of nV";
  EXPECT_NEAR(static_cast<double>(*r.v1), 0.0, static_cast<double>(unit)) << "the low level is 0 V";

  // The readout texts of the same values.
  EXPECT_EQ(time_text(std::int64_t{10'000'000}), "1.000 ms");
  EXPECT_EQ(volts_text(std::int64_t{-300'000'000}), "-3.000 V");
  EXPECT_EQ(hertz_text(2500.0), "2.500 kHz");
  EXPECT_EQ(time_text(std::nullopt), "--");
}

TEST(Cursors, PeakTableFindsTheSineOfCh2) {
  Bench b;
  b.run(1500);
  b.press(key::ch2_menu, [](const sim::Panel& p) { return p.state.menu_page == sim::page::ch2; });
  b.press(key::ch2_menu, [](const sim::Panel& p) { return p.state.ch2_display_on != 0; });
  const sim::VoltsPerDiv before = b.sim.panel().vdiv[1];
  b.press(key::auto_set, [&](const sim::Panel& p) { return !(p.vdiv[1] == before); });
  b.press(key::math_menu, [](const sim::Panel& p) { return p.state.menu_page == sim::page::math; });
  b.press(key::f1, [](const sim::Panel& p) { return (p.state.math_setting & 0x80) == 0; });
  for (int i = 0; i < 6 && b.sim.panel().state.math_setting != 4; ++i) {
    const std::uint8_t op = b.sim.panel().state.math_setting;
    b.press(key::f1 + 1, [op](const sim::Panel& p) { return p.state.math_setting != op; });
  }
  ASSERT_EQ(b.sim.panel().state.math_setting, 4) << "CH2 FFT";
  constexpr int rate = 17;
  b.press(knob_code(knob::time_div, -15), [](const sim::Panel& p) { return p.state.fft_rate == 15; });
  b.press(knob_code(knob::time_div, -2), [](const sim::Panel& p) { return p.state.fft_rate == rate; });

  // The sine on a bin (rate 17: 2.5 kHz is bin 256) and off one (rate 16:
  // bin 102.4, its skirt across the screen), over 20 successive records.
  for (const int at : {rate, rate - 1}) {
    if (at != rate) b.press(knob_code(knob::time_div, 1), [at](const sim::Panel& p) { return p.state.fft_rate == at; });
    const InstrumentState s = b.state();
    ASSERT_TRUE(spectrum_view(s));
    const double bin = 2500.0 * 1024.0 / sim::fft_sample_rate(at);
    const double bin_hz = 2500.0 / bin;
    std::vector<SpectrumPeak> first;
    for (int refresh = 0; refresh < 20; ++refresh) {
      const std::uint32_t drawn = b.rs->spectrum_shown.copy().version;
      for (int i = 0; i < 100 && b.rs->spectrum_shown.copy().version == drawn; ++i) b.run(10);
      const SpectrumCopy shown = b.rs->spectrum_shown.copy();
      ASSERT_NE(shown.version, drawn) << "rate " << at << ": a new record drawn";
      const std::vector<SpectrumPeak> peaks = spectrum_peaks(s, shown);
      std::string rows;
      for (const SpectrumPeak& p : peaks) rows += " " + std::to_string(p.bin) + " (" + db_text(p.db) + ")";
      // The sine is the only line: the rest is the noise floor and the
      // sine's own skirt, whose ripples are no peaks.
      ASSERT_EQ(peaks.size(), 1u) << "rate " << at << " refresh " << refresh << ":" << rows;
      EXPECT_NEAR(peaks[0].bin, bin, 1.0) << "rate " << at;
      EXPECT_NEAR(peaks[0].hz, 2500.0, bin_hz) << "rate " << at;
      if (refresh == 0) first = peaks;
      EXPECT_EQ(peaks[0].bin, first[0].bin) << "rate " << at << " refresh " << refresh << ": the same row";

      if (refresh != 0) continue;
      // The frequency cursor on the peak's column reads the same line.
      const int x = cursor_left + static_cast<int>(std::lround((peaks[0].bin - shown.scale.first_bin) * 250.0 /
                                                               shown.scale.bin_step));
      const FrequencyReading f = read_frequency(s, shown, x);
      ASSERT_TRUE(f.hz && f.db);
      const double column_hz = bin_hz * shown.scale.bin_step / 250.0;
      EXPECT_NEAR(*f.hz, peaks[0].hz, bin_hz + column_hz);
      const double db_per_unit = 20.0 / spectrum_db_factor(shown.scale.db_scale_index);
      EXPECT_NEAR(*f.db, peaks[0].db, db_per_unit) << "the point drawn is the peak";
    }
  }
}

// Synthetic records through the screen's own transform: what the table
// lists for close tones, a skirt, noise and the constant term. Expected
// bins are the tones put in.
TEST(Cursors, PeakTableListsDistinctPeaksByFrequency) {
  struct Tone {
    double bin, amplitude;
  };
  struct Case {
    const char* what;
    std::uint8_t window;
    std::vector<Tone> tones;
    double noise;  // rms, in sample steps
    std::vector<int> expected;
  };
  const Case cases[] = {
      {"two tones 6 bins apart, Hann", 1, {{100, 60}, {106, 15}}, 0.5, {100, 106}},
      {"a tone inside the main lobe of a larger one", 3, {{100, 60}, {102, 20}}, 0.5, {100}},
      {"a tone between bins: its skirt with noise ripples", 0, {{200.3, 80}}, 0.5, {200}},
      {"noise only", 1, {}, 3.0, {}},
      {"nothing but the constant term", 0, {}, 0.0, {}},
      // Six tones: the five highest, listed by frequency, not by level.
      {"more peaks than rows", 1, {{300, 10}, {50, 60}, {400, 30}, {120, 50}, {200, 4}, {460, 20}}, 0.3,
       {50, 120, 300, 400, 460}},
  };
  InstrumentState s;
  s.math_setting = 4;
  s.fft_rate = 17;
  for (const Case& c : cases) {
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0.0, c.noise > 0 ? c.noise : 1e-9);
    FftRecord record;
    for (int n = 0; n < fft_size; ++n) {
      double v = 128 + noise(random);
      for (const Tone& t : c.tones) v += t.amplitude * std::sin(2 * M_PI * t.bin * n / fft_size + t.bin);
      record[static_cast<std::size_t>(n)] = static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
    }
    s.fft_window_index = c.window;
    FftWork work{};
    ASSERT_TRUE(window_fft_record(record, c.window, work)) << c.what;
    fft_magnitudes(work);
    SpectrumCopy shown;
    std::copy(work.begin(), work.begin() + fft_bins, shown.magnitudes.begin());
    shown.scale = SpectrumScale{0, 512, 3, 127};
    shown.version = 1;
    std::vector<int> bins;
    for (const SpectrumPeak& p : spectrum_peaks(s, shown)) bins.push_back(p.bin);
    EXPECT_EQ(bins, c.expected) << c.what;
  }

  // A flat floor above the screen's own: nothing stands out.
  SpectrumCopy flat;
  flat.magnitudes.fill(0.2f);
  flat.magnitudes[0] = 100.0f;
  flat.scale = SpectrumScale{0, 512, 3, 127};
  flat.version = 1;
  EXPECT_TRUE(spectrum_peaks(s, flat).empty());
}

TEST(Cursors, PlacedAndMovedInsideTheWindow) {
  CursorSettings c;
  c.time_shown = true;
  place_cursor(c, CursorId::t1, -40, 0);
  place_cursor(c, CursorId::t2, 999, 0);
  EXPECT_EQ(c.x[0], cursor_left);
  EXPECT_EQ(c.x[1], cursor_right);
  move_cursor(c, CursorId::t2, -grid_division_px);
  EXPECT_EQ(c.x[1], cursor_right - grid_division_px);
  move_cursor(c, CursorId::v1, -500);
  EXPECT_EQ(c.y[0], cursor_top);

  // Only what is shown can be grabbed or selected.
  EXPECT_EQ(cursor_near(c, false, c.x[0] + 2, 100, 3), CursorId::t1);
  EXPECT_EQ(cursor_near(c, false, 150, c.y[1], 3), std::nullopt) << "voltage cursors hidden";
  EXPECT_EQ(cursor_near(c, true, c.x[0], 100, 3), std::nullopt) << "the spectrum view has its own";
  c.selected = CursorId::t2;
  EXPECT_EQ(next_cursor(c, false), CursorId::t1);
  c.volts_shown = true;
  EXPECT_EQ(next_cursor(c, false), CursorId::v1);

  // Settings without a scale read nothing rather than a wrong number.
  InstrumentState s;
  s.timebase_index = 200;
  s.ch1_vdiv_index = 0;
  const CursorReadout r = read_cursors(s, c);
  EXPECT_FALSE(r.t1 || r.dt || r.inverse_dt_hz || r.v1 || r.dv);
  SpectrumCopy none;
  EXPECT_TRUE(spectrum_peaks(s, none).empty());
  EXPECT_FALSE(read_frequency(s, none, 100).hz);
}

// Sample n of a channel record, where record_sample reads it.
void set_sample(ChannelRecord& record, int n, std::uint8_t v) {
  record[static_cast<std::size_t>((n & 1) ? 256 + n / 2 : n / 2)] = v;
}

// Both channels on at 1 ms/div, their records filled by `ch1` and `ch2`.
template <typename Ch1, typename Ch2>
std::unique_ptr<Mirror> synthetic(Ch1 ch1, Ch2 ch2) {
  auto m = std::make_unique<Mirror>();
  InstrumentState& s = m->state;
  s.timebase_index = 15;
  s.ch1_vdiv_index = s.ch2_vdiv_index = 6;
  s.ch1_position = s.ch2_position = 127;
  s.ch1_display_on = s.ch2_display_on = 1;
  for (int n = 0; n < record_samples; ++n) {
    set_sample(m->ch1_trace, n, ch1(n));
    set_sample(m->ch2_trace, n, ch2(n));
  }
  return m;
}

// The export's rows by sample number: time and each channel's volts, NaN
// for an empty cell. The expected values come from the file a user reads.
struct ExportRow {
  double t;
  double volts[2];
};
std::vector<ExportRow> exported(const Mirror& m) {
  std::istringstream csv(waveform_csv(m.state, m.ch1_trace, m.ch2_trace));
  std::string line;
  std::vector<ExportRow> rows(record_samples);
  int n = record_samples;
  while (std::getline(csv, line)) {
    if (line.empty() || line[0] == '#' || line[0] == 't') continue;
    ExportRow& r = rows[static_cast<std::size_t>(--n)];  // earliest first: sample 511 down
    std::istringstream cells(line);
    std::string cell;
    std::getline(cells, cell, ',');
    r.t = std::stod(cell);
    for (double& v : r.volts) v = std::getline(cells, cell, ',') && !cell.empty() ? std::stod(cell) : NAN;
  }
  EXPECT_EQ(n, 0) << "512 rows";
  return rows;
}

std::int64_t tenths(double seconds) { return std::llround(seconds * 1e10); }

TEST(CursorValues, InterpolatedBetweenTheExportedSamples) {
  auto m = synthetic([](int n) { return static_cast<std::uint8_t>(40 + (n * 37) % 180); },
                     [](int n) { return static_cast<std::uint8_t>(n == 300 ? 0 : 200 - (n * 11) % 150); });
  const std::vector<ExportRow> rows = exported(*m);
  // Between sample n + 1 and the later sample n, a fraction f of the way.
  struct Case {
    int channel, n;
    double f;
  };
  const Case cases[] = {{0, 10, 0.0},  {0, 10, 0.25}, {0, 10, 0.5},   {0, 200, 0.75},
                        {1, 0, 0.5},   {1, 509, 0.1}, {0, 510, 0.999}, {1, 123, 0.6}};
  for (const Case& c : cases) {
    const ExportRow& earlier = rows[static_cast<std::size_t>(c.n + 1)];
    const ExportRow& later = rows[static_cast<std::size_t>(c.n)];
    const std::int64_t t = tenths(earlier.t) + std::llround(c.f * static_cast<double>(tenths(later.t) - tenths(earlier.t)));
    const double want = earlier.volts[c.channel] + c.f * (later.volts[c.channel] - earlier.volts[c.channel]);
    const std::optional<std::int64_t> got = volts_at_time(m->state, m->trace(c.channel), c.channel, t);
    ASSERT_TRUE(got) << "CH" << c.channel + 1 << " sample " << c.n << " f " << c.f;
    // Within the rounding to 10 nV and that of t to a tenth of a ns.
    EXPECT_NEAR(static_cast<double>(*got) * 1e-8, want, 2e-8) << "CH" << c.channel + 1 << " sample " << c.n << " f " << c.f;
  }

  // The cursors read the same at their columns: column x is sample 2 (263 - x).
  CursorSettings c;
  c.time_shown = true;
  place_cursor(c, CursorId::t1, 40, 0);
  place_cursor(c, CursorId::t2, 250, 0);
  const CursorReadout r = read_cursors(*m, c);
  for (int ch = 0; ch < 2; ++ch)
    for (const auto& [i, x] : {std::pair{0, 40}, std::pair{1, 250}}) {
      ASSERT_TRUE(r.at[ch][i]) << "CH" << ch + 1 << " column " << x;
      EXPECT_NEAR(static_cast<double>(*r.at[ch][i]) * 1e-8, rows[static_cast<std::size_t>(2 * (263 - x))].volts[ch], 1e-9)
          << "CH" << ch + 1 << " column " << x;
    }
  EXPECT_FALSE(read_cursors(m->state, c).at[0][0]) << "no records, no values";
}

TEST(CursorValues, NothingWhereTheRecordHasNoData) {
  auto m = synthetic([](int n) { return static_cast<std::uint8_t>(n == 100 ? 0 : 90); }, [](int) { return std::uint8_t{90}; });
  const std::vector<ExportRow> rows = exported(*m);
  const auto t_of = [&](int n) { return tenths(rows[static_cast<std::size_t>(n)].t); };
  const std::int64_t between_100_101 = (t_of(100) + t_of(101)) / 2;
  const std::int64_t between_99_100 = (t_of(99) + t_of(100)) / 2;
  const std::int64_t step = t_of(0) - t_of(1);
  InstrumentState off = m->state;
  off.ch2_display_on = 0;
  InstrumentState spectrum = m->state;
  spectrum.math_setting = 4;
  InstrumentState no_scale = m->state;
  no_scale.timebase_index = 200;
  struct Case {
    const char* what;
    const InstrumentState& state;
    int channel;
    std::int64_t t;
    bool has;
  };
  const Case cases[] = {
      {"after a sample of no data", m->state, 0, between_100_101, false},
      {"before a sample of no data", m->state, 0, between_99_100, false},
      {"on a sample of no data", m->state, 0, t_of(100), false},
      {"on the sample beside it", m->state, 0, t_of(101), true},
      {"the other channel there", m->state, 1, between_100_101, true},
      {"a channel that is off", off, 1, between_100_101, false},
      {"the spectrum view", spectrum, 0, t_of(200), false},
      {"no time scale", no_scale, 0, t_of(200), false},
      {"after the last sample", m->state, 1, t_of(0) + step / 2, false},
      {"the last sample", m->state, 1, t_of(0), true},
      {"before the first sample", m->state, 1, t_of(511) - 1, false},
      {"the first sample", m->state, 1, t_of(511), true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(volts_at_time(c.state, m->trace(c.channel), c.channel, c.t).has_value(), c.has) << c.what;
  EXPECT_EQ(value_text(std::nullopt), "—");
  EXPECT_EQ(value_text(std::int64_t{150'000'000}), "1.500 V");
}

TEST(CursorValues, LegendListsTheValuesOfTheChannelsOnScreen) {
  auto m = synthetic([](int) { return std::uint8_t{90}; }, [](int n) { return static_cast<std::uint8_t>(n < 250 ? 0 : 90); });
  m->state.ch1_display_on = 0;
  CursorSettings c;
  c.time_shown = true;
  place_cursor(c, CursorId::t1, 100, 0);  // sample 326: CH2 has data
  place_cursor(c, CursorId::t2, 200, 0);  // sample 126: none
  const CursorReadout r = read_cursors(*m, c);
  const std::vector<std::string> want = {"Δt " + time_text(r.dt), "1/Δt " + hertz_text(r.inverse_dt_hz),
                                         "CH2 at t1 " + volts_text(r.at[1][0]), "CH2 at t2 —"};
  EXPECT_EQ(cursor_legend(*m, SpectrumCopy{}, c), want);
  EXPECT_NE(want[2], "CH2 at t1 —");
}

// A square of CH1, 80 samples (40 columns) a level: value 80 for samples
// 0..79, 180 for 80..159, and so on. Larger values are lower, and larger
// sample numbers earlier, so the edge between 79 and 80 (column 223.25)
// rises and that between 159 and 160 (column 183.25) falls. The rising
// edge after sample 240 is slow, a ramp over samples 240..247 crossing
// the middle (130) at sample 243 1/6 (column 141.4). Sample 40 (column 243)
// has no data, which is no edge.
std::unique_ptr<Mirror> square() {
  return synthetic(
      [](int n) {
        if (n == 40) return std::uint8_t{0};
        if (n >= 240 && n < 248) return static_cast<std::uint8_t>(80 + (n - 239) * 12);
        return static_cast<std::uint8_t>((n / 80) % 2 == 0 ? 80 : 180);
      },
      [](int) { return std::uint8_t{120}; });
}

TEST(CursorValues, AMovedTimeCursorSnapsToTheNearestEdge) {
  const auto m = square();
  struct Case {
    const char* what;
    int put, direction, want;
  };
  const Case cases[] = {
      {"by a rising edge", 219, 0, 223},
      {"by a falling edge", 186, 0, 183},
      {"nearer the falling of two", 195, 0, 183},
      {"the slow edge, at its crossing", 146, 0, 141},
      {"halfway between edges, out of reach", 203, 0, 203},
      {"by the gap of no data", 243, 0, 243},
      {"a key's move right takes the edge ahead", 218, 1, 223},
      {"but none behind", 225, 1, 225},
      {"a key's move left", 225, -1, 223},
      {"an edge just left behind", 224, 1, 224},
      {"ahead, but beyond reach", 170, 1, 170},
  };
  for (const Case& k : cases) {
    CursorSettings c;
    c.time_shown = c.snap = true;
    place_cursor(c, CursorId::t2, k.put, 0);
    snap_time_cursor(c, CursorId::t2, *m, k.direction);
    EXPECT_EQ(c.x[1], k.want) << k.what;
  }

  CursorSettings c;
  c.time_shown = true;
  place_cursor(c, CursorId::t1, 219, 0);
  snap_time_cursor(c, CursorId::t1, *m, 0);
  EXPECT_EQ(c.x[0], 219) << "snapping off";
  c.snap = true;
  c.snap_channel = 1;
  snap_time_cursor(c, CursorId::t1, *m, 0);
  EXPECT_EQ(c.x[0], 219) << "CH2 is flat: no edge";
  c.snap_channel = 0;
  c.y[0] = 100;
  snap_time_cursor(c, CursorId::v1, *m, 0);
  EXPECT_EQ(c.y[0], 100) << "a voltage cursor does not snap";
  Mirror off = *m;
  off.state.ch1_display_on = 0;
  EXPECT_FALSE(edge_column_near(off, 0, 219, 0)) << "a channel that is off has no edges";
}

}  // namespace
}  // namespace vr
