// The instrument's scales: time per division of every time-base step, the
// volts/div ladder with its fine steps, and the sample rate of each
// spectrum-rate step. Pure functions over small values.
#pragma once

#include <array>
#include <cstdint>

namespace vr::sim {

inline constexpr int timebase_steps = 31;       // indices 0 to 30
inline constexpr int last_normal_timebase = 21;  // above: slow sweep
inline constexpr int points_per_division = 25;

// Time per division of step `index` (0 to 30), in seconds; clamped.
double timebase_seconds(int index);
// Duration of one display point (a twenty-fifth of a division).
inline double point_seconds(int index) { return timebase_seconds(index) / points_per_division; }
// Time per division in nanoseconds, exact for every step.
std::uint64_t timebase_nanoseconds(int index);

// A volts/div value: three significant digits (100 to 999) times a power
// of ten, in units of 10 uV. 2 mV/div is {200, 0}; 5 V/div is {500, 3}.
struct VoltsPerDiv {
  std::uint16_t mantissa = 500;
  std::uint8_t exponent = 1;
  friend bool operator==(const VoltsPerDiv&, const VoltsPerDiv&) = default;
};

inline constexpr int vdiv_steps = 11;  // ladder indices 1 to 11: 2 mV to 5 V, 1-2-5

VoltsPerDiv vdiv_ladder(int index);  // clamped to 1..11
double vdiv_volts(VoltsPerDiv v);

// What the state block says of a volts/div value: the ladder index at or
// above it, its three digits, and whether they belong to the decade below
// the index's own (only at indices 3, 6 and 9, for fine values such as
// 7.50 mV under the 10 mV step).
struct VdivFields {
  std::uint8_t index = 5;
  std::uint16_t mantissa = 500;
  std::uint8_t decade_down = 0;
};
VdivFields vdiv_fields(VoltsPerDiv v);

// `steps` ladder steps up (positive: larger volts/div) from the ladder
// index at or above `v`, clamped to the ladder.
VoltsPerDiv vdiv_coarse_step(VoltsPerDiv v, int steps);
// `steps` fine steps up, of about 1 % each (2, 5 or 10 in the last digit),
// clamped to 2 mV..5 V.
VoltsPerDiv vdiv_fine_step(VoltsPerDiv v, int steps);

inline constexpr int last_fft_rate = 21;  // rates above 20 share one row
// Sample rate of the spectrum record at `fft_rate`, chosen so that the
// screen's Hz/Div readout is true: 512 bins span ten divisions (410 at
// rates 5, 6 and 8).
double fft_sample_rate(int fft_rate);

}  // namespace vr::sim
