#include "readouts/measure_value.h"

#include <array>
#include <cmath>
#include <span>

#include "readouts/edges.h"
#include "readouts/pulse.h"
#include "readouts/voltage.h"

namespace vr {

std::optional<double> measure_value(MeasureKind kind, const InstrumentState& state, int channel,
                                    const ChannelRecord& record, Widths widths) {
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
  // A counter's samples, with the half sample the drawn average adds.
  auto pulse = [&](auto counter, bool half) -> std::optional<double> {
    if (!amplitude_ok) return std::nullopt;
    const std::uint8_t c = counter(s, lo, hi);
    if (c == 0) return std::nullopt;
    return samples(c + (half ? 0.5 : 0.0));
  };
  const bool drawn = widths == Widths::as_drawn;
  // The negative pulse as the positive pulse of the frame upside down,
  // where (lo + hi) / 2 rounds to the other side: the samples on or above
  // the middle go to the positive pulse only. Where the middle is a level,
  // its samples are moved a level up in the copy to the same end.
  auto upside_down_width = [&](std::span<const std::uint8_t, measured_samples> frame, std::uint8_t l,
                               std::uint8_t h) {
    const int twice_middle = l + h;
    std::array<std::uint8_t, measured_samples> flipped;
    for (std::size_t i = 0; i < flipped.size(); ++i) {
      const int v = frame[i];
      flipped[i] = static_cast<std::uint8_t>(255 - v + (2 * v == twice_middle ? 1 : 0));
    }
    return count_pos_width(flipped, static_cast<std::uint8_t>(255 - h), static_cast<std::uint8_t>(255 - l));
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
    case MeasureKind::RiseTime: return pulse(count_rise, true);
    case MeasureKind::FallTime: return pulse(count_fall, true);
    case MeasureKind::PosWidth:
      return pulse(count_pos_width, drawn);
    case MeasureKind::NegWidth:
      return drawn ? pulse(count_neg_width, true) : pulse(upside_down_width, false);
    case MeasureKind::Off: break;
  }
  return std::nullopt;
}

}  // namespace vr
