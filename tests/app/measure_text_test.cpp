// The measurement window's numbers: the digits each resolution supports,
// the resolution of each reading at an instrument's settings, and the
// trend's CSV.
#include "app/measure_text.h"

#include <gtest/gtest.h>

#include <cmath>

#include "formats/units.h"

namespace vr {
namespace {

TEST(MeasureText, ShowsTheDigitsTheResolutionSupports) {
  struct Case {
    std::optional<double> value;
    const char* unit;
    double resolution;
    const char* want;
  };
  const Case cases[] = {
      {1.0004e-3, "s", 4e-6, "1.000 ms"},    // a period at 100 µs/div
      {505e-6, "s", 4e-6, "505 µs"},
      {505e-6, "s", 1e-5, "505 µs"},        // 10 µs a sample: a half-sample reading
      {512.4e-6, "s", 1e-5, "512 µs"},
      {2.1213, "V", 0.04, "2.12 V"},         // RMS at 1 V/div: 40 mV a level
      {13e-3, "V", 0.04, "10 mV"},           // below a level: rounded to its place
      {-0.001, "V", 0.04, "0 mV"},           // rounds to zero: no sign
      {999.96, "Hz", 0.02, "999.96 Hz"},     // no prefix before it is reached
      {999.996, "Hz", 0.02, "1.00000 kHz"},  // rounding reaches the next prefix
      {999999.7, "Hz", 2, "1.000000 MHz"},
      {50.4, "%", 0.4, "50.4 %"},            // the duty cycle takes no prefix
      {2e-7, "s", 4e-6, "0 µs"},             // a deviation under one sample
      {1234.5678, "Hz", 0, "1.235 kHz"},     // no resolution: four digits
      {std::nullopt, "V", 0.04, "—"},
      {NAN, "V", 0.04, "—"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(measure_text(c.value, c.unit, c.resolution), c.want)
        << (c.value ? *c.value : -1) << " " << c.unit << " at " << c.resolution;
}

TEST(MeasureText, ResolutionIsOneSampleOrOneLevel) {
  InstrumentState s{};
  s.timebase_index = 15;
  s.ch2_vdiv_index = 6;
  s.ch2_position = 128;
  // Independently of the readouts' table: a division is 25 samples and 25
  // levels of the trace.
  const double dt = static_cast<double>(*time_per_div_tenth_ns(s)) * 1e-10 / 25;
  const double dv = static_cast<double>(*volts_per_div_10nv(s, 1)) * 1e-8 / 25;
  EXPECT_NEAR(reading_resolution(Reading::period, s, 1, std::nullopt), dt, dt * 1e-9);
  EXPECT_NEAR(reading_resolution(Reading::rms, s, 1, std::nullopt), dv, dv * 1e-9);
  const double period = 1e-3;
  EXPECT_NEAR(reading_resolution(Reading::frequency, s, 1, period), dt / (period * period), 1e-9);
  EXPECT_NEAR(reading_resolution(Reading::duty_cycle, s, 1, period), 100 * dt / period, 1e-9);
  EXPECT_EQ(reading_resolution(Reading::frequency, s, 1, std::nullopt), 0) << "no period: no resolution";
  s.timebase_index = 40;  // no scale
  EXPECT_EQ(reading_resolution(Reading::rise_time, s, 1, std::nullopt), 0);
}

TEST(MeasureText, TrendCsvHasTheHeaderAndEveryDigit) {
  const std::string csv = trend_csv("Frequency", "Hz", 1, {{0, 1000.0000000001}, {0.5, 999.5}});
  EXPECT_EQ(csv,
            "# reading: Frequency\n# unit: Hz\n# channel: CH2\n"
            "time (s),Frequency (Hz)\n0,1000.0000000001\n0.5,999.5\n");
}

}  // namespace
}  // namespace vr
