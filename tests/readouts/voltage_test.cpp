// The voltage kinds: scaling and layouts, signs around 0 V, the four-frame
// averages and their rounding.
#include "readouts/voltage.h"

#include <gtest/gtest.h>

#include "scope.h"

namespace vr {
namespace {

using test::Scope;

class VoltageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::fonts_drawn()) GTEST_SKIP() << "glyph tables are still blank";
  }
};

// Layout and unit by volts/div step and probe. The expected texts are the
// level difference in volts (L / 25 divisions times the volts/div the step
// and mantissa stand for, times the probe) written out by hand.
TEST_F(VoltageTest, LevelsBecomeVoltsByStepMantissaAndProbe) {
  struct Case {
    std::uint8_t step;
    std::uint16_t mantissa;
    std::uint8_t decade_down;
    std::uint8_t probe;
    std::uint32_t level;
    bool negative;
    const char* text;
  } cases[] = {
      {5, 500, 0, 0, 50, false, "100.0mV"},  // 50 mV/div, 2 div
      {2, 500, 0, 0, 50, false, "10.00mV"},  // 5 mV/div
      {8, 500, 0, 0, 50, false, "1.000V"},   // 0.5 V/div
      {9, 500, 1, 0, 50, false, "1.00V"},    // 500 of the decade below: 0.5 V/div
      {9, 100, 0, 0, 50, true, "-2.00V"},    // 1 V/div
      {3, 100, 0, 0, 25, false, "10.0mV"},   // 10 mV/div
      {3, 500, 1, 0, 25, false, "5.0mV"},    // 5 mV/div
      {3, 500, 0, 0, 25, false, "50.0mV"},   // the flag is what makes it 5 mV
      {5, 500, 1, 0, 50, false, "100.0mV"},  // the flag counts at steps 3, 6, 9 only
      {6, 100, 1, 0, 25, false, "0.010V"},   // 100 of the decade below 0.1 V/div
      {1, 200, 0, 0, 25, false, "2.00mV"},   // 2 mV/div
      {1, 200, 0, 1, 25, false, "20.0mV"},
      {1, 200, 0, 2, 25, false, "0.200V"},
      {1, 200, 0, 3, 25, false, "2.00V"},
      {4, 200, 0, 0, 25, false, "20.0mV"},
      {4, 200, 0, 1, 25, false, "0.200V"},
      {4, 200, 0, 2, 25, false, "2.00V"},
      {4, 200, 0, 3, 25, false, "20.0V"},
      {7, 200, 0, 0, 25, false, "0.200V"},
      {7, 200, 0, 1, 25, false, "2.00V"},
      {7, 200, 0, 2, 25, false, "20.0V"},
      {7, 200, 0, 3, 25, false, "0.200kV"},
      {11, 500, 0, 0, 25, false, "5.00V"},
      {11, 500, 0, 1, 25, false, "50.0V"},
      {11, 500, 0, 2, 25, false, "0.500kV"},
      {11, 500, 0, 3, 25, true, "-5.00kV"},
      {10, 200, 0, 0, 0, false, "0.00V"},
  };
  for (const Case& c : cases) {
    Strip s{};
    VoltageSettings v;
    v.vdiv_index = c.step;
    v.mantissa = c.mantissa;
    v.decade_down = c.decade_down;
    v.probe = c.probe;
    draw_voltage(s, v, 0b00100, c.level, c.negative);
    EXPECT_EQ(test::box_text(s, 2), c.text) << "step " << int{c.step} << " mantissa " << c.mantissa
                                            << " probe " << int{c.probe} << " L " << c.level;
  }
}

TEST_F(VoltageTest, SettingsWithoutAScaleDrawNothingAndTooLargeShowsTheMark) {
  for (int step : {0, 12, 255}) {
    Strip s{};
    draw_voltage(s, VoltageSettings{127, static_cast<std::uint8_t>(step), 500, 0, 0}, 0b11111, 50, false);
    EXPECT_EQ(s, Strip{}) << "step " << step;
  }
  for (int probe : {4, 255}) {
    Strip s{};
    draw_voltage(s, VoltageSettings{127, 5, 500, 0, static_cast<std::uint8_t>(probe)}, 0b11111, 50, false);
    EXPECT_EQ(s, Strip{}) << "probe " << probe;
  }
  // 255 levels at mantissa 999: N = 10189, past every layout.
  Strip s{};
  draw_voltage(s, VoltageSettings{127, 5, 500, 0, 0}, 0b00001, 10, true);
  draw_voltage(s, VoltageSettings{127, 5, 999, 0, 0}, 0b00001, 255, true);
  EXPECT_EQ(test::row_text(s, box_row(0)), " ---   ");
  Strip big{};
  draw_voltage(big, VoltageSettings{127, 5, 65535, 0, 0}, 0b00001, 255, false);
  EXPECT_EQ(test::box_text(big, 0), "---");
}

// 0 V at sample 127; 50 mV/div at 1X, so one level is 2 mV.
TEST_F(VoltageTest, MaxMinMeanSignsAroundZeroVolts) {
  struct Case {
    int high_sample;  // smallest sample: highest voltage
    int low_sample;
    const char* max;
    const char* min;
    const char* mean;
  } cases[] = {
      {77, 102, "100.0mV", "50.0mV", "74.0mV"},       // all above 0 V (mean 89.5 -> 90: 37 levels)
      {152, 177, "-50.0mV", "-100.0mV", "-76.0mV"},   // all below (mean 164.5 -> 165: 38 levels)
      {127, 127, "0.0mV", "0.0mV", "0.0mV"},          // exactly at 0 V: blank sign
      {102, 152, "50.0mV", "-50.0mV", "0.0mV"},       // around it
  };
  for (const Case& c : cases) {
    Scope s;
    s.assign(0, MeasureKind::Max);
    s.assign(1, MeasureKind::Min);
    s.assign(2, MeasureKind::Mean);
    s.reset();
    s.samples(test::square(8, c.high_sample, c.low_sample));  // 31 whole periods
    s.frames(4);
    EXPECT_EQ(s.text(0), c.max) << c.high_sample << ".." << c.low_sample;
    EXPECT_EQ(s.text(1), c.min) << c.high_sample << ".." << c.low_sample;
    EXPECT_EQ(s.text(2), c.mean) << c.high_sample << ".." << c.low_sample;
    const std::string sign = test::cell_text(s.strip(), 33, box_row(0));
    EXPECT_EQ(sign, c.max[0] == '-' ? "-" : " ");
  }
}

TEST_F(VoltageTest, PeakToPeakAveragesFourFramesRounded) {
  Scope s;
  s.assign(0, MeasureKind::PeakToPeak);
  s.reset();
  // Amplitudes 10, 10, 11, 11: (2 + 42) / 4 = 11 levels = 22 mV.
  for (int amplitude : {10, 10, 11, 11}) {
    s.samples(test::square(20, 100, 100 + amplitude));
    s.frames(1);
  }
  EXPECT_EQ(s.text(0), "22.0mV");
}

TEST_F(VoltageTest, RmsIsAroundZeroVoltsAndIncludesTheOffset) {
  Scope s;
  s.assign(4, MeasureKind::Rms);
  s.reset();
  // Half the samples 50 levels above 0 V, half 30 below: sqrt((2500 + 900) / 2) = 41.23.
  s.samples(test::square(2, 77, 157));
  s.frames(4);
  EXPECT_EQ(s.text(4), "82.0mV");  // 41 levels (truncated root)
}

TEST_F(VoltageTest, TenTimesProbeOnCh2ShowsTenTimesCh1) {
  Scope s;
  s.assign(0, MeasureKind::PeakToPeak, 0);
  s.assign(1, MeasureKind::PeakToPeak, 1);
  s.assign(2, MeasureKind::Max, 0);
  s.assign(3, MeasureKind::Max, 1);
  s.state.ch2_probe = 1;
  s.reset();
  s.samples(test::square(20, 90, 140), 0);
  s.samples(test::square(20, 90, 140), 1);
  s.frames(4, 0);
  s.frames(4, 1);
  EXPECT_EQ(s.text(0, 0), "100.0mV");
  EXPECT_EQ(s.text(1, 1), "1.000V");
  EXPECT_EQ(s.text(2, 0), "74.0mV");
  EXPECT_EQ(s.text(3, 1), "0.740V");
  // Each box is drawn in its own channel's strip only.
  EXPECT_EQ(s.text(1, 0), "");
  EXPECT_EQ(s.text(0, 1), "");
}

TEST_F(VoltageTest, AllVoltageReadoutsAppearTogetherOnTheFourthFrame) {
  Scope s;
  const MeasureKind kinds[] = {MeasureKind::PeakToPeak, MeasureKind::Max, MeasureKind::Min,
                               MeasureKind::Rms, MeasureKind::Mean};
  for (int box = 0; box < 5; ++box) s.assign(box, kinds[box]);
  s.reset();
  s.samples(test::square(20, 90, 140));
  s.frames(3);
  EXPECT_EQ(s.strip(), Strip{}) << "nothing before the fourth frame";
  s.frames(1);
  for (int box = 0; box < 5; ++box) EXPECT_NE(s.text(box), "") << "box " << box;
  // A shorter reading in the same place leaves no stale glyph behind.
  s.samples(test::square(20, 126, 128));
  s.frames(4);
  EXPECT_EQ(test::row_text(s.strip(), box_row(0)), " 4.0mV  ");
  EXPECT_EQ(test::row_text(s.strip(), box_row(2)), "-2.0mV  ");
}

}  // namespace
}  // namespace vr
