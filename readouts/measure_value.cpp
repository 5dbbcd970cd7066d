#include "readouts/measure_value.h"

#include <cmath>
#include <span>

#include "readouts/edges.h"
#include "readouts/pulse.h"
#include "readouts/voltage.h"

namespace vr {

std::optional<double> measure_value(MeasureKind kind, const InstrumentState& state, int channel,
                                    const ChannelRecord& record) {
  if (channel != 0 && channel != 1) return std::nullopt;
  const std::span<const std::uint8_t, measured_samples> s(record.data(), measured_samples);
  const FrameExtremes extremes = frame_extremes(s);
  const std::uint8_t hi = extremes.hi;
  const std::uint8_t lo = extremes.lo;
  const VoltageSettings vs = voltage_settings(state, channel);
  const int p = vs.position;
  // As on screen, the time kinds give no reading for a flat frame.
  const bool amplitude_ok = extremes.amplitude_ok();

  auto volts = [&](double levels) -> std::optional<double> {
    const auto per = level_volts(vs);
    if (!per) return std::nullopt;
    return levels * *per;
  };
  auto samples = [&](double count) -> std::optional<double> {
    const auto per = sample_seconds(state.timebase_index);
    if (!per || count <= 0) return std::nullopt;
    return count * *per;
  };
  auto pulse = [&](auto counter) -> std::optional<double> {
    if (!amplitude_ok) return std::nullopt;
    const std::uint8_t c = counter(s, lo, hi);
    if (c == 0) return std::nullopt;
    return samples(c + 0.5);
  };

  switch (kind) {
    case MeasureKind::PeakToPeak: return volts(hi - lo);
    case MeasureKind::Max: return volts(p - lo);
    case MeasureKind::Min: return volts(p - hi);
    case MeasureKind::Mean: {
      double sum = 0;
      for (const std::uint8_t v : s) sum += v;
      return volts(p - sum / measured_samples);
    }
    case MeasureKind::Rms: {
      double sum = 0;
      for (const std::uint8_t v : s) sum += double(v - p) * double(v - p);
      return volts(std::sqrt(sum / measured_samples));
    }
    case MeasureKind::Frequency:
    case MeasureKind::Period: {
      if (!amplitude_ok) return std::nullopt;
      const EdgeCount e = count_edges(s, lo, hi);
      if (e.cycles == 0 || e.span == 0) return std::nullopt;
      const auto period = samples(double(e.span) / e.cycles);
      if (!period) return std::nullopt;
      return kind == MeasureKind::Period ? *period : 1.0 / *period;
    }
    case MeasureKind::RiseTime: return pulse(count_rise);
    case MeasureKind::FallTime: return pulse(count_fall);
    case MeasureKind::PosWidth: return pulse(count_pos_width);
    case MeasureKind::NegWidth: return pulse(count_neg_width);
    case MeasureKind::Off: break;
  }
  return std::nullopt;
}

}  // namespace vr
