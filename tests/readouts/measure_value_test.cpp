// Full-resolution readings against what the MEASURE menu draws: on a steady
// waveform, four frames drawn and one value computed must be the same
// reading, the drawn one only rounded to its digits.
#include "readouts/measure_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "readouts/edges.h"
#include "readouts/voltage.h"
#include "scope.h"

namespace vr {
namespace {

// "1.000kHz", "-12.34mV", "250.0us" as a number in SI units.
double parse_readout(const std::string& text) {
  std::size_t used = 0;
  const double v = std::stod(text, &used);
  const std::string unit = text.substr(used);
  const char prefix = unit.size() > 1 ? unit[0] : ' ';
  switch (prefix) {
    case 'n': return v * 1e-9;
    case 'u': return v * 1e-6;
    case 'm': return v * 1e-3;
    case 'k': case 'K': return v * 1e3;
    case 'M': return v * 1e6;
    default: return v;
  }
}

TEST(MeasureValue, AgreesWithTheDrawnReadout) {
  struct Case {
    MeasureKind kind;
    std::uint8_t timebase;
    std::uint8_t vdiv;
    std::uint8_t probe;
    int period;
    int high;  // sample values: a smaller one is a higher voltage
    int low;
  };
  const Case cases[] = {
      {MeasureKind::Frequency, 2, 5, 0, 40, 77, 152},   {MeasureKind::Frequency, 13, 5, 0, 24, 60, 180},
      {MeasureKind::Period, 7, 5, 0, 30, 77, 152},      {MeasureKind::Period, 20, 5, 0, 62, 100, 160},
      {MeasureKind::PeakToPeak, 2, 5, 0, 40, 77, 152},  {MeasureKind::PeakToPeak, 2, 9, 2, 40, 50, 200},
      {MeasureKind::Max, 2, 3, 1, 40, 77, 152},         {MeasureKind::Min, 2, 7, 0, 40, 77, 152},
      {MeasureKind::Mean, 2, 5, 0, 40, 77, 152},        {MeasureKind::Rms, 2, 11, 3, 40, 77, 152},
      {MeasureKind::PosWidth, 5, 5, 0, 40, 77, 152},    {MeasureKind::NegWidth, 16, 5, 0, 40, 77, 152},
      {MeasureKind::RiseTime, 2, 5, 0, 40, 77, 152},    {MeasureKind::FallTime, 9, 5, 0, 40, 77, 152},
  };
  for (const Case& c : cases) {
    test::Scope s;
    s.state.timebase_index = c.timebase;
    s.state.ch1_vdiv_index = c.vdiv;
    s.state.ch1_probe = c.probe;
    s.assign(0, c.kind);
    s.reset();
    s.samples(test::square(c.period, c.high, c.low));
    s.frames(4);
    const std::string drawn = s.text(0);
    const auto value = measure_value(c.kind, s.state, 0, s.ch1);
    ASSERT_TRUE(value) << "kind " << int(c.kind) << " drawn " << drawn;
    const double shown = parse_readout(drawn);
    // Within one count of the drawn digits (four significant figures); the
    // screen's mean and RMS are whole sample steps, so within one step.
    const bool whole_steps = c.kind == MeasureKind::Mean || c.kind == MeasureKind::Rms;
    const double step = *level_volts(voltage_settings(s.state, 0));
    EXPECT_NEAR(*value, shown, whole_steps ? step : std::abs(shown) * 2e-3 + 1e-12)
        << "kind " << int(c.kind) << " step " << int(c.timebase) << " drawn " << drawn;
  }
}

TEST(MeasureValue, NoReadingWhereTheScreenShowsNone) {
  test::Scope s;
  s.samples([](int) { return 127; });  // flat: no edges, no amplitude
  for (MeasureKind k : {MeasureKind::Frequency, MeasureKind::Period, MeasureKind::RiseTime, MeasureKind::PosWidth})
    EXPECT_FALSE(measure_value(k, s.state, 0, s.ch1)) << int(k);
  EXPECT_EQ(measure_value(MeasureKind::PeakToPeak, s.state, 0, s.ch1), 0.0);
  EXPECT_FALSE(measure_value(MeasureKind::Off, s.state, 0, s.ch1));
  EXPECT_FALSE(measure_value(static_cast<MeasureKind>(12), s.state, 0, s.ch1));
  EXPECT_FALSE(measure_value(MeasureKind::Max, s.state, 2, s.ch1));
  s.state.ch1_vdiv_index = 12;  // no volts/div scale
  EXPECT_FALSE(measure_value(MeasureKind::Max, s.state, 0, s.ch1));
  s.samples(test::square(40, 77, 152));
  s.state.timebase_index = 22;  // slow sweep: no time readouts
  EXPECT_FALSE(measure_value(MeasureKind::Frequency, s.state, 0, s.ch1));
}

}  // namespace
}  // namespace vr
