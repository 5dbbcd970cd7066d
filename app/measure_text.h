// The measurement window's numbers as text: an SI prefix and as many
// digits as the reading's resolution supports, and the trend's CSV. Plain
// C++ without Qt, so the rules are tested as tables.
//
// The resolution of a reading is what one step of the trace is worth: the
// sample interval for times, one level of the trace for volts, the change
// of frequency one sample interval of the period makes (f^2 dt) and the
// duty cycle's share of the period one sample is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/measurements.h"
#include "link/instrument_state.h"

namespace vr {

// `value` with an SI prefix (n, µ, m, k, M, G; none for %) and its last
// digit at the power of ten at or below half the `resolution` (the time
// readings lie on half samples): 1.0004e-3 s at a resolution of 4e-6 s is
// "1.000 ms", 505e-6 s at 1e-5 s "505 µs". The prefix follows the larger of the
// value and the resolution, so a deviation smaller than one step reads
// "0 µs"; a last digit above the prefix's unit is rounded to it (13 mV at
// 40 mV is "10 mV"): no digit the trace cannot give. A resolution that is
// not a positive number gives four significant digits. "—" for no value.
std::string measure_text(std::optional<double> value, std::string_view unit, double resolution);

// The resolution of reading `r` of `channel` at the settings of `state`;
// `period` is the channel's period, which frequency and duty cycle depend
// on. 0 where there is no scale (measure_text then gives four digits).
double reading_resolution(Reading r, const InstrumentState& state, int channel, std::optional<double> period);

// One point of a trend: seconds from the trend's start and the reading.
struct TrendPoint {
  double seconds = 0;
  double value = 0;
};

// The trend as CSV: "# name: value" lines (reading, unit, channel), then
// "time (s),<reading> (<unit>)" and one row per point, every digit a double
// holds, so numpy.genfromtxt and pandas.read_csv load it in one line.
std::string trend_csv(std::string_view reading, std::string_view unit, int channel,
                      const std::vector<TrendPoint>& points);

}  // namespace vr
