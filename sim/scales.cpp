#include "sim/scales.h"

#include <algorithm>

namespace vr::sim {
namespace {

// 1-2.5-5 below 100 ns and from 10 us on, 1-2-4 in between, as the
// instrument's T/Div readout shows them.
constexpr std::array<std::uint64_t, timebase_steps> timebase_ns = {
    5,           10,          25,          50,          100,        200,
    400,         1000,        2000,        5000,        10000,      25000,
    50000,       100000,      250000,      500000,      1000000,    2500000,
    5000000,     10000000,    25000000,    50000000,    100000000,  250000000,
    500000000,   1000000000,  2500000000,  5000000000,  10000000000, 25000000000,
    50000000000};

// Hz/Div at zoom 1 of each spectrum rate.
constexpr std::array<double, last_fft_rate + 1> fft_hz_per_div = {
    250e6, 125e6, 50e6, 25e6, 12.5e6, 5e6, 2.5e6, 1.25e6, 500e3, 250e3, 125e3,
    50e3,  25e3,  12.5e3, 5e3, 2.5e3, 1.25e3, 500,  250,   125,   50,    25};

constexpr std::uint32_t units(VoltsPerDiv v) {
  std::uint32_t u = v.mantissa;
  for (int i = 0; i < v.exponent; ++i) u *= 10;
  return u;
}

constexpr std::uint32_t smallest_vdiv = 200;     // 2 mV in 10 uV units
constexpr std::uint32_t largest_vdiv = 500000;   // 5 V

}  // namespace

double timebase_seconds(int index) {
  return static_cast<double>(timebase_nanoseconds(index)) * 1e-9;
}

std::uint64_t timebase_nanoseconds(int index) {
  return timebase_ns[static_cast<std::size_t>(std::clamp(index, 0, timebase_steps - 1))];
}

VoltsPerDiv vdiv_ladder(int index) {
  const int i = std::clamp(index, 1, vdiv_steps) - 1;
  static constexpr std::array<std::uint16_t, 3> digits = {200, 500, 100};
  // 2, 5, 10, 20, 50, 100, ...: the digits repeat every three steps, the
  // exponent moves up at every 10.
  return {digits[static_cast<std::size_t>(i % 3)], static_cast<std::uint8_t>((i + 1) / 3)};
}

double vdiv_volts(VoltsPerDiv v) { return static_cast<double>(units(v)) * 1e-5; }

VdivFields vdiv_fields(VoltsPerDiv v) {
  const std::uint32_t u = units(v);
  int index = 1;
  while (index < vdiv_steps && units(vdiv_ladder(index)) < u) ++index;
  VdivFields f;
  f.index = static_cast<std::uint8_t>(index);
  f.mantissa = v.mantissa;
  const VoltsPerDiv step = vdiv_ladder(index);
  // Indices 3, 6 and 9 start a decade ({100, e}); a value under them with
  // the exponent of the decade below is shown in that decade's format.
  f.decade_down = (step.mantissa == 100 && v.exponent < step.exponent) ? 1 : 0;
  return f;
}

VoltsPerDiv vdiv_coarse_step(VoltsPerDiv v, int steps) {
  return vdiv_ladder(vdiv_fields(v).index + steps);
}

VoltsPerDiv vdiv_fine_step(VoltsPerDiv v, int steps) {
  for (; steps > 0; --steps) {
    if (units(v) >= largest_vdiv) break;
    const int inc = v.mantissa < 200 ? 2 : v.mantissa < 500 ? 5 : 10;
    v.mantissa = static_cast<std::uint16_t>(v.mantissa + inc);
    if (v.mantissa >= 1000) v = {100, static_cast<std::uint8_t>(v.exponent + 1)};
  }
  for (; steps < 0; ++steps) {
    if (units(v) <= smallest_vdiv) break;
    if (v.mantissa == 100) {
      v = {990, static_cast<std::uint8_t>(v.exponent - 1)};
      continue;
    }
    const int dec = v.mantissa <= 200 ? 2 : v.mantissa <= 500 ? 5 : 10;
    v.mantissa = static_cast<std::uint16_t>(v.mantissa - dec);
  }
  return v;
}

double fft_sample_rate(int fft_rate) {
  const int r = std::clamp(fft_rate, 0, last_fft_rate);
  const double hz = fft_hz_per_div[static_cast<std::size_t>(r)];
  const bool narrow = r == 5 || r == 6 || r == 8;
  // Ten divisions hold 512 bins (410 when narrow) of fs / 1024 each.
  return narrow ? hz * 10.0 * 1024.0 / 410.0 : hz * 10.0 * 1024.0 / 512.0;
}

}  // namespace vr::sim
