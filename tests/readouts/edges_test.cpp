// Edge counting, Frequency, Period and the time formatter.
#include "readouts/edges.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>

#include "scope.h"

namespace vr {
namespace {

using Samples = std::array<std::uint8_t, measured_samples>;

// Levels 100 (high voltage) and 150 (low voltage): mid 125, band 125..130.
constexpr int up = 100;
constexpr int down = 150;
// Any value inside the band counts as neither side, so samples at this level neither start the
// search nor complete an edge.
constexpr int band = 127;

Samples make(const std::function<int(int)>& f) {
  Samples s{};
  for (int i = 0; i < measured_samples; ++i) s[i] = static_cast<std::uint8_t>(f(i));
  return s;
}

// Passes the record's own extremes to count_edges, smallest sample first. Because a smaller sample
// is a higher voltage, lo is the top of the wave and hi the bottom.
EdgeCount count(const Samples& s) {
  std::uint8_t lo = 255;
  std::uint8_t hi = 0;
  for (std::uint8_t v : s) {
    lo = v < lo ? v : lo;
    hi = v > hi ? v : hi;
  }
  return count_edges(s, lo, hi);
}

// Period 20 up to index 129, then the band: edges of the counted direction
// at 10 (the start), 30, 50, 70, 90, 110.
int five_periods(int i) { return i < 130 ? test::square(20, up, down)(i) : band; }

// The first side found outside the band sets the direction: edges towards the opposite side are
// counted, and the span runs from the first to the last of them. A full record of period 20 has
// edges at 10, 30 and so on to 230, giving 11 cycles over 220 samples. The table also pins the
// limits: an amplitude of at least 31, a starting side found by index 100, and the opposite side
// reached by index 120.
TEST(CountEdges, WholePeriodsBetweenTheFirstAndLastEdge) {
  struct Case {
    const char* what;
    std::function<int(int)> wave;
    int cycles;
    int span;
  } cases[] = {
      {"five periods, first sample low voltage", five_periods, 5, 100},
      {"five periods, first sample high voltage",
       [](int i) { return i < 130 ? test::square(20, down, up)(i) : band; }, 5, 100},
      {"full record of period 20", test::square(20, up, down), 11, 220},
      {"amplitude 30 is too small", test::square(20, 100, 130), 0, 0},
      {"amplitude 31 is enough", [](int i) { return i < 130 ? test::square(20, 100, 131)(i) : 115; }, 5, 100},
      {"samples 1..100 in the band", [](int i) { return i >= 1 && i <= 100 ? band : test::square(20, up, down)(i); }, 0, 0},
      {"sample 100 outside the band",
       [](int i) { return i >= 1 && i < 100 ? band : test::square(20, up, down)(i); }, 6, 120},
      {"only the starting edge", [](int i) { return i < 50 ? down : up; }, 0, 0},
      {"opposite side first at 120", [](int i) { return i < 120 ? down : i < 140 ? up : i < 160 ? down : up; }, 1, 40},
      {"opposite side first at 121", [](int i) { return i < 121 ? down : i < 140 ? up : i < 160 ? down : up; }, 0, 0},
      // Edges that hover inside the band: a comparator without hysteresis
      // would count every wobble.
      {"slow edges through the band",
       [](int i) {
         // Each 80-sample period holds 150 for 30 samples, alternates between the band limits 125
         // and 130 for 20, then stays at 100. Only arrival at 100 counts, at indices 50, 130 and
         // 210, hence two cycles over 160 samples.
         const int p = i % 80;
         if (p < 30) return down;
         if (p < 50) return p % 2 == 0 ? 125 : 130;
         return up;
       },
       2, 160},
  };
  for (const Case& c : cases) {
    const EdgeCount r = count(make(c.wave));
    EXPECT_EQ(r.cycles, c.cycles) << c.what;
    // The span is compared only when cycles were found; with a count of zero the test makes no
    // demand on it.
    if (c.cycles != 0) {
      EXPECT_EQ(r.span, c.span) << c.what;
    }
  }
}

// If index 0 could start the search, the first 100 at index 110 would still be in time, and six
// cycles up to index 230 would be counted. The expected zero shows that the search begins at index
// 1.
TEST(CountEdges, SampleZeroDoesNotStartTheSearch) {
  // Only sample 0 lies outside the band among 0..100.
  const Samples s = make([](int i) { return i == 0 ? down : i <= 100 ? band : test::square(20, up, down)(i); });
  EXPECT_EQ(count_edges(s, up, down).cycles, 0);
}

class ReadoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::fonts_drawn()) GTEST_SKIP() << "glyph tables are still blank";
  }
};

// Time readings pool four frames: after three the box is still empty, and the fourth draws it. For
// five_periods each frame adds 5 cycles over 100 samples, so the average is 20 samples a period
// whatever the number of frames pooled.
TEST_F(ReadoutTest, FrequencyAndPeriodOfFourFrames) {
  struct Case {
    std::uint8_t step;
    std::function<int(int)> wave;
    const char* frequency;
    const char* period;
  } cases[] = {
      // 20 samples of 10 us: 200 us, 5 kHz.
      {14, five_periods, "5.000kHz", "0.200ms"},
      // 50 samples of 200 ns: 10 us, 100 kHz.
      {9, test::square(50, up, down), "100.0kHz", "10.00us"},
  };
  for (const Case& c : cases) {
    test::Scope s;
    s.state.timebase_index = c.step;
    s.assign(0, MeasureKind::Frequency);
    s.assign(1, MeasureKind::Period);
    s.assign(3, MeasureKind::Period);
    s.reset();
    s.samples(c.wave);
    s.frames(3);
    EXPECT_EQ(s.text(0), "") << "step " << int{c.step};
    s.frames(1);
    EXPECT_EQ(s.text(0), c.frequency) << "step " << int{c.step};
    EXPECT_EQ(s.text(1), c.period) << "step " << int{c.step};
    EXPECT_EQ(s.text(3), c.period) << "step " << int{c.step};
    // Only at step 14 does box 2 write the lowered "m".
    if (c.step == 14) {
      // The text helper reads both glyphs as "m", so the cells are compared directly. Column 38 is
      // the first unit column after "0.200" in columns 34 to 37, and box 2 of the comment above is
      // index 1 here.
      EXPECT_EQ(test::strip_cell(s.strip(), 38, box_row(1)), small_font[43]);
      EXPECT_EQ(test::strip_cell(s.strip(), 38, box_row(3)), small_font[58]);
    }
  }
  Strip strip{};
  // The mask has one bit per box, bit 0 for box 0, so 0b00010 draws into box 1 alone. At step 15
  // that same box gets the ordinary glyph.
  draw_time(strip, 0b00010, 15, 100, 4);
  EXPECT_EQ(test::strip_cell(strip, 38, box_row(1)), small_font[58]) << "step 15";
}

// The value is counted in 10 kHz units at these steps and must fit 16 bits to be drawn. 625 MHz is
// 62500 units and still fits, while 1.25 GHz is 125000 and gives the mark.
TEST_F(ReadoutTest, FrequencyTooHighForItsUnitShowsTheMark) {
  struct Case {
    std::uint8_t step;
    const char* text;
  } cases[] = {
      {0, "---"},       // 4 samples of 0.2 ns: 1.25 GHz, 125000 x 10 kHz
      {1, "625.0MHz"},  // 4 samples of 0.4 ns
      {2, "250.0MHz"},
  };
  for (const Case& c : cases) {
    test::Scope s;
    s.state.timebase_index = c.step;
    s.assign(2, MeasureKind::Frequency);
    s.reset();
    s.samples(test::square(4, up, down));
    s.frames(4);
    EXPECT_EQ(s.text(2), c.text) << "step " << int{c.step};
  }
}

// The step group fixes the unit of v, and the size of v picks the layout. Five-digit values lose
// their last digit by truncation, not rounding: 65535 units of 0.1 Hz read "6.553kHz". One more,
// 65536, no longer fits 16 bits and shows the mark.
TEST_F(ReadoutTest, FrequencyLayoutsByStepGroup) {
  struct Case {
    std::uint8_t step;
    std::uint32_t v;
    const char* text;
  } cases[] = {
      {0, 1234, "12.34MHz"},   {4, 12345, "123.4MHz"},  // 10 kHz units
      {5, 1234, "1.234MHz"},   {7, 12345, "12.34MHz"},  // 1 kHz
      {9, 1000, "100.0kHz"},   {10, 12345, "1.234MHz"}, // 100 Hz
      {11, 1234, "12.34kHz"},  {13, 12345, "123.4kHz"}, // 10 Hz
      {14, 5000, "5.000kHz"},  {16, 12345, "12.34kHz"}, // 1 Hz
      {17, 99, "9.9Hz"},       {17, 12345, "1.234kHz"}, // 0.1 Hz
      {21, 12345, "1.234kHz"}, {8, 999, "99.9kHz"},
      {17, 9999, "999.9Hz"},   {17, 10000, "1.000kHz"},
      {18, 65535, "6.553kHz"}, {18, 65536, "---"},
      {3, 0, "0.00MHz"},
  };
  for (const Case& c : cases) {
    Strip strip{};
    draw_frequency(strip, 0b10000, c.step, c.v);
    EXPECT_EQ(test::box_text(strip, 4), c.text) << "step " << int{c.step} << " v " << c.v;
  }
  Strip strip{};
  // From step 22 there are no time readouts: even with all five boxes selected, the strip must
  // stay untouched, without so much as a mark.
  draw_frequency(strip, 0b11111, 22, 1000);
  EXPECT_EQ(strip, Strip{});
}

// Expected values: a / b samples times the step's sample duration, by hand.
TEST_F(ReadoutTest, TimesByStepGroup) {
  struct Case {
    std::uint8_t step;
    // The duration is the quotient a / b in samples, so b plays the part of the cycle or frame
    // count. A zero b must draw the mark instead of being divided by.
    std::uint32_t a, b;
    const char* text;
  } cases[] = {
      {0, 10, 4, "0.50ns"},     // 2.5 x 0.2 ns
      {1, 994, 4, "99.40ns"},   // 248.5 x 0.4 ns
      {1, 1000, 4, "---"},      // 100.00 ns needs five digits
      {2, 15, 4, "3.7ns"},      // 3.75 x 1 ns, truncated
      {4, 994, 4, "994.0ns"},   // 248.5 x 4 ns
      {5, 15, 4, "0.030us"},    // 3.75 x 8 ns
      {7, 994, 4, "9.940us"},
      {9, 400, 8, "10.00us"},   // 50 x 200 ns
      {10, 15, 4, "1.50us"},    // 3.75 x 400 ns
      {13, 100, 4, "100.0us"},
      {16, 994, 4, "9.940ms"},
      {19, 100, 4, "10.00ms"},
      {21, 994, 4, "497.0ms"},  // 248.5 x 2 ms
      {14, 3, 0, "---"},
  };
  for (const Case& c : cases) {
    Strip strip{};
    draw_time(strip, 0b00001, c.step, c.a, c.b);
    EXPECT_EQ(test::box_text(strip, 0), c.text) << "step " << int{c.step} << " " << c.a << "/" << c.b;
  }
  Strip strip{};
  draw_time(strip, 0b11111, 22, 100, 4);
  EXPECT_EQ(strip, Strip{});
}

}  // namespace
}  // namespace vr
