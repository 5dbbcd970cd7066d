// Rise time, fall time and pulse widths.
#include "readouts/pulse.h"

#include "readouts/channel_frame.h"
#include "readouts/edges.h"

namespace vr {
namespace {

// Measures rise time, fall time and pulse widths as sample counts, then averages and draws them.
// Each frame is split by level: small samples form the top band, large ones the bottom band, with
// a middle level between. The count functions choose the level tests and hand them to count_edge
// or count_width, where 0 means nothing was found. step_pulse_kind adds the counts to a running
// total and passes it to draw_time with a divisor of 4.
struct Bands {
  int top;     // samples <= top are in the top band
  int bottom;  // samples >= bottom are in the bottom band
  int mid;
};

// The outer bands are an eighth of the amplitude deep, rounded down: lo 40 and hi 200 give top 60,
// bottom 180 and mid 120.
Bands bands(std::uint8_t lo, std::uint8_t hi) {
  const int d = (hi - lo) / 8;
  return {lo + d, hi - d, (lo + hi) / 2};
}

// From the earliest sample forward, count from the last sample in the
// `arming` band up to the first in the `target` band.
template <typename Arming, typename Target>
std::uint8_t count_edge(std::span<const std::uint8_t, measured_samples> s, Arming arming,
                        Target target) {
  int count = 0;
  bool armed = false;
  // Walks from index 247 down to 1. Each arming sample restarts the count, so only the last one
  // before the target matters: arming at 200 and target at 197 give 3, the target included.
  for (int i = measured_samples - 1; i >= 1; --i) {
    if (arming(s[i])) {
      count = 0;
      armed = true;
    } else if (armed) {
      ++count;
      if (target(s[i])) return static_cast<std::uint8_t>(count);
    }
  }
  return 0;
}

// From index 0 up: a run of in-pulse samples reaching the outer band,
// bounded by outside samples on both ends.
template <typename Outside, typename Outer>
std::uint8_t count_width(std::span<const std::uint8_t, measured_samples> s, Outside outside,
                         Outer outer) {
  // State 0 waits for an outside sample, so a pulse cut off by the start of the frame is skipped.
  // State 1 counts a run, and an outside sample clears it if it never reached the outer band.
  // State 2 counts on until the pulse ends; one still open at the end of the frame gives 0.
  int state = 0;
  int count = 0;
  for (const std::uint8_t v : s) {
    if (state == 0) {
      if (outside(v)) state = 1;
    } else if (state == 1) {
      count = outside(v) ? 0 : count + 1;
      if (outer(v)) state = 2;
    } else {
      if (outside(v)) return static_cast<std::uint8_t>(count);
      ++count;
    }
  }
  return 0;
}

using Counter = std::uint8_t (*)(std::span<const std::uint8_t, measured_samples>, std::uint8_t,
                                 std::uint8_t);

void step_pulse_kind(ChannelFrame& f, MeasureKind kind, Counter counter, std::uint16_t& total) {
  const std::uint8_t c = f.amplitude_ok ? counter(f.samples, f.ms.frame_min, f.ms.frame_max) : 0;
  if (c == 0) {
    // The total returns to its seed of 2, not to 0, matching reset_channel.
    time_kind_invalid(f, kind, [&] { total = 2; });
    return;
  }
  total = static_cast<std::uint16_t>(total + c);
  if (time_kind_due(f, kind)) {
    // Counts 7, 7, 8 and 8 on the seed make 32, and 32 / 4 is 8: the average of 7.5 plus half a
    // sample.
    draw_time(f.strip, f.ms.box_mask[static_cast<int>(kind)], f.timebase_index, total, 4);
    total = 2;
  }
  time_kind_advance(f, kind);
}

}  // namespace

std::uint8_t count_rise(std::span<const std::uint8_t, measured_samples> s, std::uint8_t lo,
                        std::uint8_t hi) {
  // measure_value calls the counters directly too, so the order of the levels is checked here.
  if (lo > hi) return 0;
  const Bands b = bands(lo, hi);
  return count_edge(s, [&](int v) { return v >= b.bottom; }, [&](int v) { return v <= b.top; });
}

std::uint8_t count_fall(std::span<const std::uint8_t, measured_samples> s, std::uint8_t lo,
                        std::uint8_t hi) {
  if (lo > hi) return 0;
  const Bands b = bands(lo, hi);
  return count_edge(s, [&](int v) { return v <= b.top; }, [&](int v) { return v >= b.bottom; });
}

std::uint8_t count_pos_width(std::span<const std::uint8_t, measured_samples> s, std::uint8_t lo,
                             std::uint8_t hi) {
  if (lo > hi) return 0;
  const Bands b = bands(lo, hi);
  // A sample equal to mid is not outside, so it belongs to the pulse; count_neg_width treats it
  // the same way.
  return count_width(s, [&](int v) { return v > b.mid; }, [&](int v) { return v <= b.top; });
}

std::uint8_t count_neg_width(std::span<const std::uint8_t, measured_samples> s, std::uint8_t lo,
                             std::uint8_t hi) {
  if (lo > hi) return 0;
  const Bands b = bands(lo, hi);
  return count_width(s, [&](int v) { return v < b.mid; }, [&](int v) { return v >= b.bottom; });
}

void step_rise(ChannelFrame& f) { step_pulse_kind(f, MeasureKind::RiseTime, count_rise, f.ms.rise_total); }
void step_fall(ChannelFrame& f) { step_pulse_kind(f, MeasureKind::FallTime, count_fall, f.ms.fall_total); }
void step_pos_width(ChannelFrame& f) {
  step_pulse_kind(f, MeasureKind::PosWidth, count_pos_width, f.ms.pos_width_total);
}
void step_neg_width(ChannelFrame& f) {
  step_pulse_kind(f, MeasureKind::NegWidth, count_neg_width, f.ms.neg_width_total);
}

}  // namespace vr
