/*
 * Takes a record of 1024 byte samples through windowing, transform, conversion to screen heights
 * and drawing, and checks the result of each stage. The transform is compared with a slow direct
 * sum in double, the heights with worked numbers or a small copy of the shaping rule. Points run
 * from right to left: point i lands at x 263 - i, so point 250, the lowest frequency, sits at x
 * 13.
 */
#include "render/spectrum.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <numbers>
#include <vector>

namespace vr {
namespace {

using Points = std::array<std::uint8_t, 251>;

// Windowing fills work and the transform then replaces it in place, so the two calls depend on
// this order.
FftWork magnitudes_of(const FftRecord& record, std::uint8_t window) {
  FftWork work{};
  EXPECT_TRUE(window_fft_record(record, window, work));
  fft_magnitudes(work);
  return work;
}

// The window formulas, evaluated in double for every sample n.
double reference_window(int window, int n) {
  // At n = 512 th is pi and the cosine terms add up to 1.0 for windows 1 to 3; at n = 0 they
  // cancel to 0.
  const double th = 2.0 * std::numbers::pi * n / 1024.0;
  switch (window) {
    case 1: return 0.5 - 0.5 * std::cos(th);
    case 2:
      return 0.21557895 - 0.41663158 * std::cos(th) + 0.27726316 * std::cos(2 * th) -
             0.08336842 * std::cos(3 * th) + 0.00715789 * std::cos(4 * th);
    case 3: return 0.35875 - 0.48829 * std::cos(th) + 0.14125 * std::cos(2 * th) - 0.01171 * std::cos(3 * th);
    default: return 1.0;
  }
}

// |X[k]| / 1024 by the direct sum, in double.
std::vector<double> reference_magnitudes(const FftRecord& record, int window) {
  std::vector<double> mag(513);
  for (int k = 0; k <= 512; ++k) {
    std::complex<double> sum = 0;
    for (int n = 0; n < 1024; ++n)
      sum += record[n] * reference_window(window, n) * std::polar(1.0, -2.0 * std::numbers::pi * k * n / 1024.0);
    // With this scale bin 0 is the average of the windowed samples, and a sine of amplitude A on a
    // bin reads A / 2, its other half being in the mirrored bin.
    mag[k] = std::abs(sum) / 1024.0;
  }
  return mag;
}

TEST(SpectrumTransform, ConstantRecordRectangular) {
  FftRecord record;
  record.fill(128);
  const FftWork mag = magnitudes_of(record, 0);
  EXPECT_FLOAT_EQ(mag[0], 128.0f);
  for (int k = 1; k <= 512; ++k) ASSERT_LT(mag[k], 0.01f) << "bin " << k;
}

TEST(SpectrumTransform, MatchesADirectTransformForEveryWindow) {
  FftRecord record;
  // The sine sits exactly on bin 37, the cosine halfway between bins 301 and 302, so both a sharp
  // peak and leakage are covered. The sum stays within 8 to 248 and fits a byte.
  for (int n = 0; n < 1024; ++n)
    record[n] = static_cast<std::uint8_t>(std::lround(128 + 100 * std::sin(2 * std::numbers::pi * 37 * n / 1024 + 0.3) +
                                                      20 * std::cos(2 * std::numbers::pi * 301.5 * n / 1024)));
  for (int window = 0; window <= 3; ++window) {
    const FftWork mag = magnitudes_of(record, static_cast<std::uint8_t>(window));
    const std::vector<double> want = reference_magnitudes(record, window);
    for (int k = 0; k <= 512; ++k) ASSERT_NEAR(mag[k], want[k], 2e-4 * 128) << "window " << window << ", bin " << k;
    if (window == 0) {
      EXPECT_NEAR(mag[37], 50.0, 0.5) << "a sine of amplitude 100 on a bin gives 50";
    }
  }
}

TEST(SpectrumTransform, WindowTablesAndUnknownWindow) {
  for (int w = 1; w <= 3; ++w) {
    EXPECT_NEAR(fft_window_table(w, 0), 0.0, 1e-6) << w;
    EXPECT_NEAR(fft_window_table(w, 512), 1.0, 1e-6) << w;
  }
  int lowest = 0;
  for (int n = 0; n <= 512; ++n)
    if (fft_window_table(2, n) < fft_window_table(2, lowest)) lowest = n;
  EXPECT_NEAR(lowest, 222, 2);
  EXPECT_NEAR(fft_window_table(2, lowest), -0.0705, 0.001);

  FftRecord record{};
  FftWork work;
  // The 7 shows that a refused window leaves the buffer's first entry as it was.
  work.fill(7.0f);
  EXPECT_FALSE(window_fft_record(record, 4, work));
  EXPECT_EQ(work[0], 7.0f);
}

// y for a magnitude d after shaping, as the drawing truncates it.
int expected_point(double d, int vpos, int factor) {
  // The gain rises from 1 at 0.01 to 2 at 0.5, so the branches meet without a jump. For d = 0.3 it
  // is 1.592 and shaped is about 0.478; with vpos 100 and factor 50, y is 116.05 and truncates to
  // 116.
  double shaped = d < 0.01 ? 0.01 : d > 0.5 ? 2 * d : d * ((d - 0.01) / 0.49 + 1);
  const double y = vpos - std::log10(static_cast<double>(static_cast<float>(shaped))) * factor;
  // The lower limit is 1 because a point of 0 means that no bin belongs there.
  return y > 254 ? 254 : y < 1 ? 1 : static_cast<int>(y);
}

TEST(SpectrumPoints, ConstantRecordPoints) {
  FftRecord record;
  record.fill(128);
  const FftWork mag = magnitudes_of(record, 0);
  Points points{};
  spectrum_points(mag, {0, 250, 9, 200}, points);  // F = 25
  EXPECT_EQ(points[250], 139) << "200 - log10(256) * 25, at x 13";
  for (int i = 0; i < 250; ++i) ASSERT_EQ(points[i], 250) << "200 + 2 * 25, point " << i;

  spectrum_points(mag, {0, 250, 0, 200}, points);  // F = 500: limited to 1..254
  EXPECT_EQ(points[250], 1);
  EXPECT_EQ(points[0], 254);
}

TEST(SpectrumPoints, PeakPickingBinRangesAndGaps) {
  FftWork mag{};
  mag[1] = 1.0f;    // skipped over by the point at bin 2 with step 512
  mag[127] = 1.0f;  // just below the range 128..384
  mag[384] = 0.3f;  // the last bin of that range, shaped in (0.01, 0.5]
  Points points{};

  // The step is 512 / 250 = 2.048 bins, so a point takes the largest magnitude since the previous
  // point's bin. Point 0 of the sweep has no predecessor and reads its own bin alone.
  spectrum_points(mag, {0, 512, 3, 100}, points);  // F = 50
  EXPECT_EQ(points[250], expected_point(0, 100, 50)) << "j 0: bin 0 only";
  EXPECT_EQ(points[249], expected_point(1.0, 100, 50)) << "j 1: bins 1..2, the peak wins";
  EXPECT_EQ(points[248], expected_point(0, 100, 50));
  EXPECT_EQ(points[0], expected_point(0, 100, 50)) << "j 250: bin 512";

  spectrum_points(mag, {128, 256, 3, 100}, points);
  EXPECT_EQ(points[250], expected_point(0, 100, 50)) << "bin 127 is not on screen";
  EXPECT_EQ(points[0], expected_point(0.3, 100, 50)) << "bin 384 at x 263";

  // With a span of 250 the step is one bin: j 0 to 9 fall on bins -10 to -1 and j 10 is bin 0.
  spectrum_points(mag, {-10, 250, 3, 100}, points);
  for (int j = 0; j < 10; ++j) EXPECT_EQ(points[250 - j], 0) << "bin below 0, j " << j;
  EXPECT_NE(points[240], 0);

  spectrum_points(mag, {400, 250, 3, 100}, points);
  EXPECT_NE(points[250 - 112], 0) << "bin 512";
  EXPECT_EQ(points[250 - 113], 0) << "bin 513";

  spectrum_points(mag, {-32768, -32768, 4, -32768}, points);  // extremes must not overflow or index out
  for (int i = 0; i < 251; ++i) ASSERT_EQ(points[i], 0) << i;
}

TEST(DrawSpectrum, SolidOrDottedJoinsAndUnknownWindow) {
  InstrumentState state;
  state.fft_window_index = 0;
  state.fft_db_scale_index = 4;  // F = 25
  state.fft_vertical_position = 150;
  const MenuScales scales{0.0f, 250, 0};
  FftRecord record;
  record.fill(128);  // leftmost point 89 (row 80), all others 200 (row 191)
  auto work = std::make_unique<FftWork>();
  Points points{};

  for (bool solid : {true, false}) {
    auto screen = std::make_unique<ScreenStore>();
    draw_spectrum(*screen, state, scales, record, *work, points, solid);
    const Plane& slot = screen->layer_slots[spectrum_slot];
    EXPECT_EQ(screen->layer_visible[spectrum_slot], 1);
    // The step from point 249 to 250 is drawn in point 250's column, x 13.
    EXPECT_TRUE(pixel_lit(slot, 13, 80)) << "lowest frequency at x 13";
    EXPECT_TRUE(pixel_lit(slot, 13, 81));
    // A dotted join starts at the earlier point, row 191, and moves by two: 189, 187, down to 81.
    // Row 82 is skipped, while row 80 is lit as the point itself.
    EXPECT_EQ(pixel_lit(slot, 13, 82), solid) << "dotted joins light every other row";
    EXPECT_TRUE(pixel_lit(slot, 13, 191));
    EXPECT_FALSE(pixel_lit(slot, 14, 190));
    EXPECT_TRUE(pixel_lit(slot, 263, 191));
  }

  // The canvas and slot start with different patterns, so a partial draw or a stray publish with
  // the unknown window would show up.
  auto screen = std::make_unique<ScreenStore>();
  screen->canvas.fill(0x3C);
  screen->layer_slots[spectrum_slot].fill(0x5A);
  state.fft_window_index = 4;
  draw_spectrum(*screen, state, scales, record, *work, points, true);
  EXPECT_EQ(screen->layer_slots[spectrum_slot][5000], 0x5A) << "slot 4 keeps its content";
  EXPECT_EQ(screen->layer_visible[spectrum_slot], 0);
  EXPECT_EQ(screen->canvas[5000], 0x3C);
}

}  // namespace
}  // namespace vr
