// The waveform data export: the layout of the CSV text, the square wave
// of the emulated instrument read back from a real record, the spectrum's
// file against the drawn trace, and the file it is written to.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "formats/image_file.h"
#include "formats/waveform_export.h"
#include "menus/horizontal_status.h"
#include "render/spectrum.h"
#include "sim/acquisition.h"
#include "sim/panel.h"
#include "sim/state_block.h"
#include "tests/file_size_limit.h"
#include "tests/file_text.h"

namespace vr {
namespace {

// Split into lines, each into its comma-separated cells; the settings'
// comment lines are left out.
std::vector<std::vector<std::string>> cells_of(const std::string& csv) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(csv);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with('#')) continue;
    std::vector<std::string> row;
    std::size_t start = 0;
    for (std::size_t comma; (comma = line.find(',', start)) != std::string::npos; start = comma + 1)
      row.push_back(line.substr(start, comma - start));
    row.push_back(line.substr(start));
    rows.push_back(row);
  }
  return rows;
}

std::optional<double> number(const std::string& cell) {
  if (cell.empty()) return std::nullopt;
  char* end = nullptr;
  const double v = std::strtod(cell.c_str(), &end);
  EXPECT_EQ(*end, '\0') << "not a plain number: " << cell;
  return v;
}

TEST(WaveformCsv, OneColumnPerChannelOnScreen) {
  struct Case {
    std::uint8_t ch1_on, ch2_on, math_setting;
    std::string header;
  };
  const Case cases[] = {
      {1, 0, 128, "time (s),CH1 (V)"},
      {1, 1, 128, "time (s),CH1 (V),CH2 (V)"},
      {0, 1, 1, "time (s),CH2 (V)"},  // the math trace leaves CH2 on screen
      {0, 0, 128, "time (s)"},
      {1, 1, 3, "time (s)"},  // the spectrum replaces the traces
  };
  ChannelRecord record;
  record.fill(100);
  for (const Case& c : cases) {
    InstrumentState s;
    s.ch1_display_on = c.ch1_on;
    s.ch2_display_on = c.ch2_on;
    s.math_setting = c.math_setting;
    const auto rows = cells_of(waveform_csv(s, record, record));
    ASSERT_EQ(rows.size(), 513u) << c.header;
    EXPECT_EQ(rows[0].size(), rows[512].size()) << c.header;
    std::string header = rows[0][0];
    for (std::size_t i = 1; i < rows[0].size(); ++i) header += "," + rows[0][i];
    EXPECT_EQ(header, c.header);
  }
}

TEST(WaveformCsv, RowsInTimeOrderWithOddSamplesBetweenTheEvenOnes) {
  InstrumentState s;
  s.ch1_display_on = 1;
  s.ch2_display_on = 1;
  s.timebase_index = 9;  // 5 us/div: 200 ns a point, 100 ns a sample
  s.ch1_vdiv_index = s.ch2_vdiv_index = 9;
  s.ch1_vdiv_mantissa = s.ch2_vdiv_mantissa = 100;  // 1 V/div: 40 mV a unit
  ChannelRecord ch1{};
  ChannelRecord ch2{};
  // Even sample 2i is byte i, odd sample 2i + 1 byte 256 + i: give each a
  // value that tells which it is.
  for (int i = 0; i < 256; ++i) {
    ch1[static_cast<std::size_t>(i)] = 10;
    ch1[static_cast<std::size_t>(256 + i)] = 20;
    ch2[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);  // byte 0 is "no data"
    ch2[static_cast<std::size_t>(256 + i)] = 127;
  }
  const auto rows = cells_of(waveform_csv(s, ch1, ch2));
  ASSERT_EQ(rows.size(), 513u);
  EXPECT_EQ(rows[1][0], "-0.0000261") << "sample 511, 255.5 points left of x 263: 26.1 us before the centre";
  EXPECT_EQ(rows[512][0], "0.000025") << "sample 0 at x 263";
  for (int row = 1; row <= 512; ++row) {
    const int n = 512 - row;  // sample of the row
    const auto& r = rows[static_cast<std::size_t>(row)];
    ASSERT_EQ(r.size(), 3u) << "row " << row;
    EXPECT_NEAR(*number(r[0]), (250 - n) * 100e-9, 1e-15) << "row " << row;
    EXPECT_EQ(r[1], n % 2 ? "4.28" : "4.68") << "row " << row << " sample " << n;  // (127 - v) * 40 mV
    if (n == 0) EXPECT_EQ(r[2], "") << "value 0 leaves the cell empty";
    else if (n % 2) EXPECT_EQ(r[2], "0") << "row " << row;
    else EXPECT_NEAR(*number(r[2]), (127 - n / 2) * 0.04, 1e-12) << "row " << row;
  }
}

// A real record of the emulated instrument: its CH1 square (1 kHz, 0 V to
// 3 V) acquired with the given settings, decoded by the link's decoder.
struct SquareCase {
  std::uint8_t timebase;
  int vdiv_step;  // ladder 1..11: 2 mV .. 5 V
  std::uint8_t probe;
  std::uint8_t position;
  std::int64_t hpos_tenth_ns;  // positive: trigger point left of the centre
};

Mirror square_wave_record(const SquareCase& c) {
  const sim::Sources sources = {sim::probe_compensation, sim::noisy_sine};
  sim::Panel p = sim::power_on_panel(40);
  sim::auto_set(p, sources);  // CH1 on, edge trigger on CH1 rising
  p.state.timebase_index = c.timebase;
  p.vdiv[0] = sim::vdiv_ladder(c.vdiv_step);
  p.state.ch1_probe = c.probe;
  p.state.ch1_position = c.position;
  const double factor = c.probe == 0 ? 1 : c.probe == 1 ? 10 : c.probe == 2 ? 100 : 1000;
  p.trigger_volts[0] = 1.5 / factor;  // held at the input
  p.hpos_tenth_ns = c.hpos_tenth_ns;
  sim::refresh_state(p);

  Mirror m;
  decode_state_block(m, sim::encode_state_block(p.state));
  sim::Acquisition a(7);
  for (std::uint64_t now = 0; now < 10'000; now += 10) {
    if (auto fresh = sim::acquire(a, p, sources, now)) {
      decode_payload(m, fresh->type, fresh->payload);
      if (m.flags.ch1_trace_status == 0) return m;
    }
  }
  ADD_FAILURE() << "no record in ten seconds";
  return m;
}

TEST(WaveformCsv, TheEmulatedSquareWaveReadsBackInVoltsAndSeconds) {
  const SquareCase cases[] = {
      {16, 9, 0, 150, 0},            // 1 ms/div, 1 V/div
      {16, 9, 0, 127, 13'000'000},   // trigger point 1.3 ms left of the centre
      {15, 6, 1, 160, -15'000'000},  // 500 us/div, 100 mV/div at 10X, 1.5 ms right
      {17, 9, 0, 140, 40'000'000},   // 2.5 ms/div, 4 ms left
  };
  for (const SquareCase& c : cases) {
    const std::string what = "timebase " + std::to_string(c.timebase) + " hpos " + std::to_string(c.hpos_tenth_ns);
    const Mirror m = square_wave_record(c);
    const auto rows = cells_of(waveform_csv(m.state, m.ch1_trace, m.ch2_trace));
    ASSERT_EQ(rows.size(), 513u) << what;
    ASSERT_EQ(rows[0][1], "CH1 (V)") << what;

    // A trace unit is a 25th of a division at the probe tip.
    const double unit = sim::vdiv_volts(sim::vdiv_ladder(c.vdiv_step)) * (c.probe == 1 ? 10 : 1) / 25;
    double low = 0, high = 0;
    int lows = 0, highs = 0;
    std::vector<double> rising;  // times where the signal passes 1.5 V going up
    std::optional<double> last_t, last_v;
    for (std::size_t i = 1; i < rows.size(); ++i) {
      const double t = *number(rows[i][0]);
      const std::optional<double> v = number(rows[i][1]);
      ASSERT_TRUE(v.has_value()) << what << " row " << i << ": the square stays on screen";
      // The trigger falls on a sample and the period is a whole number of
      // them, so each edge has a sample half way: the levels leave those out.
      if (*v < 1.0) low += *v, ++lows;
      if (*v > 2.0) high += *v, ++highs;
      if (last_v && *last_v < 1.5 && *v >= 1.5)
        rising.push_back(*last_t + (t - *last_t) * (1.5 - *last_v) / (*v - *last_v));
      last_t = t;
      last_v = v;
    }
    ASSERT_GT(lows, 50) << what;
    ASSERT_GT(highs, 50) << what;
    EXPECT_NEAR(low / lows, 0.0, unit) << what << ": the low level";
    EXPECT_NEAR(high / highs, 3.0, unit) << what << ": the high level";

    const double sample = sim::point_seconds(c.timebase) / 2;
    ASSERT_GE(rising.size(), 3u) << what;
    // The instrument triggered on a rising edge at 1.5 V: time 0.
    const bool edge_at_trigger =
        std::any_of(rising.begin(), rising.end(), [&](double t) { return std::abs(t) <= sample; });
    EXPECT_TRUE(edge_at_trigger) << what << ": no rising edge at the trigger point; first at " << rising.front();
    for (std::size_t i = 1; i < rising.size(); ++i)
      EXPECT_NEAR(rising[i] - rising[i - 1], 1e-3, 2 * sample) << what << " edge " << i;
    const double mean = (rising.back() - rising.front()) / static_cast<double>(rising.size() - 1);
    EXPECT_NEAR(mean, 1e-3, 2 * sample / static_cast<double>(rising.size() - 1)) << what << ": the period";
  }
}

// The spectrum view's export against the drawn trace: each screen point is
// the peak of the bins it moved past, drawn F trace units lower per 20 dB
// below the vertical position; the export's levels must give those points.
TEST(SpectrumCsv, TheLevelsGiveTheDrawnPointsAndTheFrequenciesTheScreensScale) {
  struct Case {
    std::uint8_t window, rate, zoom, db_index;
    std::int16_t hpos, vpos;
    double hz_per_bin;  // from the Hz/Div shown: ten divisions over the bins on screen
  };
  const Case cases[] = {
      {0, 14, 1, 3, 0, 60, 10 * 5000.0 / 512},       // 5.00KHz/Div, 10 dB/div
      {1, 14, 2, 2, 0, 40, 10 * 2500.0 / 256},       // zoomed on the middle, Hann
      {3, 5, 1, 4, 0, 30, 10 * 5e6 / 410},           // a narrow rate: 410 bins on screen
      {2, 9, 5, 1, -40, 90, 10 * 50e3 / 102},        // flat top, moved left
  };
  FftRecord record;
  for (int n = 0; n < fft_size; ++n)  // a sine on bin 100 and a weaker one between bins
    record[static_cast<std::size_t>(n)] = static_cast<std::uint8_t>(std::lround(
        128 + 90 * std::sin(2 * M_PI * 100 * n / 1024.0) + 20 * std::sin(2 * M_PI * 300.5 * n / 1024.0)));
  for (const Case& c : cases) {
    InstrumentState s;
    s.math_setting = 3;
    s.fft_window_index = c.window;
    s.fft_rate = c.rate;
    s.fft_zoom = c.zoom;
    s.fft_db_scale_index = c.db_index;
    s.fft_hpos = c.hpos;
    s.fft_vertical_position = c.vpos;
    const std::string what = "window " + std::to_string(c.window) + " rate " + std::to_string(c.rate) + " zoom " +
                             std::to_string(c.zoom);

    // What the screen draws.
    const FftScale scale = fft_scale_of(s);
    MenuScales scales;
    scales.fft_bin_step = scale.bin_step;
    scales.fft_first_bin = scale.first_bin;
    auto screen = std::make_unique<ScreenStore>();
    auto work = std::make_unique<FftWork>();
    std::array<std::uint8_t, 251> points{};
    draw_spectrum(*screen, s, scales, record, *work, points, true);

    const std::vector<SpectrumBin> bins = spectrum_bins(s, record);
    ASSERT_FALSE(bins.empty()) << what;
    EXPECT_EQ(bins.front().bin, std::max(0, int{scale.first_bin})) << what;
    EXPECT_EQ(bins.back().bin, std::min(512, scale.first_bin + scale.bin_step)) << what;
    auto db_of = [&](int bin) { return bins[static_cast<std::size_t>(bin - bins.front().bin)].db; };
    const int factor = spectrum_db_factor(c.db_index);
    int previous = scale.first_bin;
    for (int j = 0; j < 251; ++j) {
      const int bin = scale.first_bin + j * scale.bin_step / 250;
      double peak = db_of(bin);
      for (int b = previous + 1; b < bin; ++b) peak = std::max(peak, db_of(b));
      previous = bin;
      const float y = static_cast<float>(c.vpos - peak / 20 * factor);
      const int expected = y > 254.0f ? 254 : y < 1.0f ? 1 : static_cast<int>(y);
      EXPECT_NEAR(points[static_cast<std::size_t>(250 - j)], expected, 0) << what << " point " << j << " bin " << bin;
    }
    for (const SpectrumBin& b : bins) EXPECT_NEAR(b.hz, b.bin * c.hz_per_bin, 1e-6) << what << " bin " << b.bin;

    // The file: its header, the settings lines, then the same numbers.
    const std::string text = spectrum_csv(s, record, "2026-12-23T17:10:00Z");
    EXPECT_TRUE(text.starts_with("frequency (Hz),level (dB)\n# time/div (s): ")) << what;
    EXPECT_NE(text.find("\n# spectrum of CH1: Hz/div "), std::string::npos) << what;
    EXPECT_NE(text.find("\n# taken: 2026-12-23T17:10:00Z\n"), std::string::npos) << what;
    // The constant term, 20 log10(2 * 128) = 48.2 dB through the
    // rectangular window, is no row but a comment line naming its level.
    const bool constant_on_screen = bins.front().bin == 0;
    const std::string constant = "\n# constant term (0 Hz, not in the rows), level (dB): ";
    const std::size_t at = text.find(constant);
    ASSERT_EQ(at != std::string::npos, constant_on_screen) << what;
    if (constant_on_screen) {
      const std::size_t from = at + constant.size();
      EXPECT_NEAR(*number(text.substr(from, text.find('\n', from) - from)), bins.front().db, 0.00051) << what;
      EXPECT_GT(at, text.find("\n# taken: ")) << what << ": after the settings lines";
      EXPECT_NE(text[text.find('\n', from) + 1], '#') << what << ": the rows follow";
      if (c.window == 0) {
        EXPECT_NEAR(bins.front().db, 20 * std::log10(256.0), 0.1) << what;
      }
    }
    const std::size_t first_row = constant_on_screen ? 1 : 0;
    const auto rows = cells_of(text);
    ASSERT_EQ(rows.size(), bins.size() - first_row + 1) << what;
    for (std::size_t i = first_row; i < bins.size(); ++i) {
      // Three decimals, rounded: half a thousandth off at most.
      const auto& r = rows[i - first_row + 1];
      ASSERT_EQ(r.size(), 2u) << what << " row " << i;
      EXPECT_NEAR(*number(r[0]), bins[i].hz, 0.00051) << what << " row " << i;
      EXPECT_NEAR(*number(r[1]), bins[i].db, 0.00051) << what << " row " << i;
    }
    EXPECT_GT(*number(rows[1][0]), 0.0) << what << ": no row at 0 Hz";
  }
  // The sine on bin 100: the loudest bin of the unzoomed rectangular view,
  // at 100 bins of 97.65625 Hz, at the amplitude's level (90 / 2 = 45 gives
  // a shaped 90: 39.08 dB).
  InstrumentState s;
  s.math_setting = 3;
  s.fft_rate = 14;
  const auto bins = spectrum_bins(s, record);
  const auto loudest = std::max_element(bins.begin() + 1, bins.end(),
                                        [](const SpectrumBin& a, const SpectrumBin& b) { return a.db < b.db; });
  EXPECT_EQ(loudest->bin, 100);
  EXPECT_DOUBLE_EQ(loudest->hz, 9765.625);
  EXPECT_NEAR(loudest->db, 20 * std::log10(90.0), 0.05);

  s.fft_window_index = 4;  // no spectrum drawn: no rows
  EXPECT_TRUE(spectrum_bins(s, record).empty());
  EXPECT_EQ(cells_of(spectrum_csv(s, record)).size(), 1u);
}

TEST(SpectrumCsv, AnyStateGivesBinsWithinTheRecord) {
  FftRecord record;
  record.fill(200);
  const std::int16_t positions[] = {-32768, -600, 0, 300, 32767};
  const std::uint8_t zooms[] = {0, 1, 2, 5, 255};
  const std::uint8_t rates[] = {0, 5, 6, 8, 20, 21, 255};
  for (std::int16_t hpos : positions)
    for (std::uint8_t zoom : zooms)
      for (std::uint8_t rate : rates) {
        InstrumentState s;
        s.math_setting = 4;
        s.fft_hpos = hpos;
        s.fft_zoom = zoom;
        s.fft_rate = rate;
        s.fft_db_scale_index = 255;
        for (const SpectrumBin& b : spectrum_bins(s, record)) {
          ASSERT_TRUE(b.bin >= 0 && b.bin <= 512) << hpos << " " << int{zoom} << " " << int{rate};
          ASSERT_TRUE(std::isfinite(b.hz) && std::isfinite(b.db)) << hpos << " " << int{zoom} << " " << int{rate};
        }
        EXPECT_NE(spectrum_csv(s, record).find("# spectrum of CH2: Hz/div "), std::string::npos);
      }
}

TEST(ExportSettings, NameTheTimeBaseChannelsProbesAndTrigger) {
  InstrumentState s;
  s.timebase_index = 16;  // 1 ms/div
  s.ch1_vdiv_index = 9;
  s.ch1_vdiv_mantissa = 100;  // 1.00V/Div
  s.ch1_probe = 1;
  s.ch2_display_on = 1;
  s.ch2_vdiv_index = 3;
  s.ch2_vdiv_mantissa = 500;
  s.ch2_vdiv_decade_down = 1;  // 5.00mV/Div
  s.trigger_source = 1;
  s.edge_slope = 1;
  s.ch2_position = 127;
  s.ch2_trigger_level = 102;  // one division up: 5 mV
  EXPECT_EQ(settings_comment(s, "2026-12-23T17:10:00Z"),
            "# time/div (s): 0.001\n"
            "# CH1: on, volts/div (V) 10, probe 10X\n"
            "# CH2: on, volts/div (V) 0.005, probe 1X\n"
            "# trigger: CH2 falling, level (V) 0.005\n"
            "# taken: 2026-12-23T17:10:00Z\n");
  s.timebase_index = 40;
  s.ch1_vdiv_index = 0;
  s.ch1_probe = 9;
  EXPECT_EQ(settings_comment(s, "").substr(0, 12), "# CH1: on\n# ") << "no time base, scale or probe to name";
}

using test::file_text;
using test::undated;

TEST(ExportWaveform, WritesTheWholeFileOrLeavesWhatWasThere) {
  char name[] = "/tmp/waveform_export_test.XXXXXX";
  const std::string dir = ::mkdtemp(name);
  const std::string csv = dir + "/wave.csv";
  Mirror m;
  m.ch1_trace.fill(102);
  ASSERT_TRUE(export_waveform(m, csv).ok());
  EXPECT_NE(file_text(csv).find("\n# taken: 20"), std::string::npos) << "the export names its date";
  EXPECT_EQ(undated(file_text(csv)), waveform_csv(m.state, m.ch1_trace, m.ch2_trace));

  // A path under a regular file: nothing is written and the file is intact.
  const std::string under = csv + "/x.csv";
  EXPECT_EQ(export_failure_text(export_waveform(m, under)),
            "Export data failed:\n80070014 - Cannot write " + under + ": a part of the path is not a folder");
  EXPECT_EQ(undated(file_text(csv)), waveform_csv(m.state, m.ch1_trace, m.ch2_trace));

  // A write that fails halfway (the file size limit holds even for root)
  // leaves the old file whole and no partial file beside it.
  std::ofstream(csv) << "old export";
  const Status too_big = [&] {
    const test::FileSizeLimit limit(1000);
    return export_waveform(m, csv);
  }();
  EXPECT_EQ(too_big.code(), code_for_errno(EFBIG));
  EXPECT_EQ(file_text(csv), "old export");
  int files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++files;
  EXPECT_EQ(files, 1) << "a partial file was left in " << dir;
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vr
