// Rise time, fall time and pulse widths.
#include "readouts/pulse.h"

#include <gtest/gtest.h>

#include <array>
#include <initializer_list>
#include <utility>
#include <vector>

#include "scope.h"

namespace vr {
namespace {

using Samples = std::array<std::uint8_t, measured_samples>;

// Levels 100 (high voltage) and 150 (low voltage): d = 6, top band <= 106,
// bottom band >= 144, mid 125.
constexpr std::uint8_t lo = 100;
constexpr std::uint8_t hi = 150;

// Runs of (value, count); the last value fills the rest of the record.
using Runs = std::vector<std::pair<int, int>>;

// In time order: the first run at index 247, the earliest sample.
Samples in_time(const Runs& runs) {
  Samples s{};
  int k = 0;
  for (const auto& [value, n] : runs) {
    for (int j = 0; j < n && k < measured_samples; ++j) s[measured_samples - 1 - k++] = static_cast<std::uint8_t>(value);
  }
  while (k < measured_samples) s[measured_samples - 1 - k++] = static_cast<std::uint8_t>(runs.back().first);
  return s;
}

// In index order: the first run at index 0, the latest sample.
Samples in_index(const Runs& runs) {
  Samples s{};
  int k = 0;
  for (const auto& [value, n] : runs) {
    for (int j = 0; j < n && k < measured_samples; ++j) s[k++] = static_cast<std::uint8_t>(value);
  }
  while (k < measured_samples) s[k++] = static_cast<std::uint8_t>(runs.back().first);
  return s;
}

TEST(CountEdgeTimes, SamplesFromTheBottomBandToTheTopBand) {
  struct Case {
    const char* what;
    Runs runs;  // in time order
    int rise;
    int fall;
  } cases[] = {
      {"clean rising step", {{150, 50}, {100, 1}}, 1, 0},
      {"clean falling step", {{100, 50}, {150, 1}}, 0, 1},
      {"ramp up", {{150, 50}, {140, 1}, {130, 1}, {120, 1}, {110, 1}, {100, 1}}, 5, 0},
      {"ramp down then up", {{100, 20}, {107, 1}, {125, 1}, {143, 1}, {150, 20}, {130, 1}, {100, 1}}, 2, 4},
      {"half rise restarts the count", {{150, 30}, {130, 1}, {120, 1}, {130, 1}, {150, 20}, {120, 1}, {100, 1}}, 2, 0},
      {"never reaches the top band", {{150, 30}, {120, 5}, {150, 1}}, 0, 0},
  };
  for (const Case& c : cases) {
    const Samples s = in_time(c.runs);
    EXPECT_EQ(count_rise(s, lo, hi), c.rise) << c.what;
    EXPECT_EQ(count_fall(s, lo, hi), c.fall) << c.what;
  }
  // Index 0 (the latest sample) is never looked at.
  Samples s{};
  s.fill(150);
  s[0] = 100;
  EXPECT_EQ(count_rise(s, lo, hi), 0);
  EXPECT_EQ(count_rise(s, hi, lo), 0) << "levels the wrong way round";
}

TEST(CountWidths, RunsPastTheMiddleBoundedOnBothSides) {
  struct Case {
    const char* what;
    Runs runs;  // in index order, from index 0
    int pos;
    int neg;
  } cases[] = {
      {"positive pulse", {{150, 20}, {100, 30}, {150, 1}}, 30, 0},
      {"negative pulse", {{100, 20}, {150, 30}, {100, 1}}, 0, 30},
      {"unbounded first pulse skipped", {{100, 10}, {150, 20}, {100, 15}, {150, 1}}, 15, 20},
      {"pulse short of the top band skipped", {{150, 10}, {120, 10}, {150, 10}, {100, 12}, {150, 1}}, 12, 10},
      {"samples at mid belong to the pulse", {{150, 10}, {125, 1}, {100, 5}, {125, 1}, {150, 1}}, 7, 0},
      {"pulse still on at index 247", {{150, 200}, {100, 1}}, 0, 0},
  };
  for (const Case& c : cases) {
    const Samples s = in_index(c.runs);
    EXPECT_EQ(count_pos_width(s, lo, hi), c.pos) << c.what;
    EXPECT_EQ(count_neg_width(s, lo, hi), c.neg) << c.what;
  }
}

class PulseReadoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::fonts_drawn()) GTEST_SKIP() << "glyph tables are still blank";
  }
};

TEST_F(PulseReadoutTest, FourCountsPlusHalfASampleAtStep10) {
  test::Scope s;
  s.state.timebase_index = 10;  // 400 ns a sample
  s.assign(2, MeasureKind::RiseTime);
  s.reset();
  const Runs count3 = {{150, 50}, {135, 1}, {120, 1}, {100, 1}};
  const Runs count4 = {{150, 50}, {140, 1}, {130, 1}, {115, 1}, {100, 1}};
  for (const Runs* r : {&count3, &count3, &count4, &count3}) {
    s.ch1 = {};
    const Samples x = in_time(*r);
    std::copy(x.begin(), x.end(), s.ch1.begin());
    s.frames(1);
  }
  // (2 + 13) / 4 = 3.75 samples of 400 ns.
  EXPECT_EQ(s.text(2), "1.50us");
  // Clean steps: (2 + 4) / 4 = 1.5 samples.
  const Samples step = in_time({{150, 50}, {100, 1}});
  std::copy(step.begin(), step.end(), s.ch1.begin());
  s.frames(4);
  EXPECT_EQ(s.text(2), "0.60us");
}

TEST_F(PulseReadoutTest, WidthsOfASquareWave) {
  test::Scope s;
  s.state.timebase_index = 14;  // 10 us a sample
  s.assign(0, MeasureKind::PosWidth);
  s.assign(1, MeasureKind::NegWidth);
  s.assign(2, MeasureKind::FallTime);
  s.reset();
  s.samples([](int i) { return i % 40 < 10 ? 150 : 100; });  // high for 30 of 40 samples
  s.frames(4);
  EXPECT_EQ(s.text(0), "0.305ms");  // 30.5 samples
  EXPECT_EQ(s.text(1), "0.105ms");
  EXPECT_EQ(s.text(2), "0.015ms");
}

}  // namespace
}  // namespace vr
