// Held-record re-scaling windows and the resampling through them.
#include "render/rescale.h"

#include <cmath>

namespace vr {
namespace {

// A stored value: the drawing keeps 32-bit floats between its steps.
float stored(double v) { return static_cast<float>(v); }

bool finite(float a, float b) { return std::isfinite(a) && std::isfinite(b); }

}  // namespace

// Example: hpos_coarse 3 with sign 1 and hpos_fine 5 with sign 0 give 60 - 2.5 = 57.5.
float horizontal_position_of(const InstrumentState& state) {
  double h = static_cast<double>(state.hpos_coarse);
  if (state.hpos_coarse_sign == 0) h = -h;
  h *= 20.0;
  const double fine = state.hpos_fine * 0.5;
  h = state.hpos_fine_sign != 0 ? h + fine : h - fine;
  return stored(h);
}

// Keeps the middle of the window fixed while the width follows the time base ratio. Going from 5
// to 10 with an unchanged position gives w = 500 and the window -125..375, so the old record
// shrinks to the middle half of the display.
SweepWindow compute_sweep_window(float timebase_scale, float timebase_scale_at_capture,
                                 float horizontal_position, float horizontal_position_at_capture) {
  if (timebase_scale_at_capture == 0.0f) return identity_sweep_window;
  const float r = stored(static_cast<double>(timebase_scale) / timebase_scale_at_capture);
  const float w = stored(r * 250.0);
  float d = stored(static_cast<double>(horizontal_position_at_capture) - horizontal_position);
  d = stored(static_cast<double>(d) / timebase_scale_at_capture);
  SweepWindow window;
  window.start = stored(d + (250.0 - w) * 0.5);
  window.end = stored(static_cast<double>(w) + window.start);
  if (!finite(window.start, window.end)) return identity_sweep_window;
  return window;
}

ChannelWindow compute_channel_window(float volts_per_div, float volts_per_div_at_capture,
                                     std::uint8_t position, std::uint8_t position_at_capture) {
  if (volts_per_div_at_capture == 0.0f) return identity_channel_window;
  const double j = static_cast<double>(volts_per_div) / volts_per_div_at_capture;
  const double c = position;
  const double c0 = position_at_capture;
  ChannelWindow window;
  // The offsets make a sample at the captured position land on the current position. With
  // volts/div doubled and both positions 100, the window is -46..354: sample 100 stays at 100 and
  // the distances from it are halved.
  window.low = stored(j * 27.0 - c + c0 + c * (1.0 - j));
  window.high = stored(static_cast<double>(stored(j * 200.0)) + window.low);
  if (!finite(window.low, window.high)) return identity_channel_window;
  return window;
}

void resample_held_record(const ChannelRecord& record, ChannelWindow window, SweepWindow sweep,
                          std::span<std::uint8_t, held_point_count> out) {
  // Equal ends would make the height 0 and the division below invalid.
  if (window.high == window.low || !finite(window.low, window.high)) window = identity_channel_window;
  if (!finite(sweep.start, sweep.end)) sweep = identity_sweep_window;
  const double span = static_cast<double>(sweep.end) - sweep.start;
  const double low = window.low;
  const double height = static_cast<double>(window.high) - window.low;

  for (int p = 0; p < held_point_count; ++p) {
    std::uint8_t& point = out[static_cast<std::size_t>(p)];
    point = 0;
    // m is a sample index, two samples to a display point. The identity window gives m = 2p, from
    // 0 to 500.
    const float m = stored(p * span / 125.0 + 2.0 * sweep.start);
    // Written negated so that a NaN is skipped too. A fractional m lies below 511, so o + 1 stays
    // inside the record.
    if (!(m >= 0.0f && m <= 511.0f)) continue;
    const int o = static_cast<int>(m);
    float value;
    if (m == static_cast<float>(o)) {
      const std::uint8_t s = record_sample(record, o);
      if (s == 0) continue;
      value = s;
    } else {
      const std::uint8_t a = record_sample(record, o);
      const std::uint8_t b = record_sample(record, o + 1);
      // A sample of 0 means no value, so interpolating towards it would draw a false slope.
      if (a == 0 || b == 0) continue;
      value = stored(a + (static_cast<double>(b) - a) * (static_cast<double>(m) - o));
    }
    // The extra half makes the final truncation round to nearest: sample 127 in the identity
    // window gives 127.5 and is stored as 127.
    float y = stored((value - low) * 200.0 / height + 27.5);
    // Also catches a NaN, so the conversion below is always in range.
    if (!(y >= 27.0f)) y = 27.0f;
    if (y > 227.0f) y = 227.0f;
    point = static_cast<std::uint8_t>(y);
  }
}

}  // namespace vr
