// Edge counting, Frequency and Period, and the time formatter shared with
// the pulse timing kinds.
//
// The counter finds a whole number of periods in a frame: it starts at an
// edge and counts edges of the same direction up to the last sample, with
// a hysteresis band of [mid, mid + 5] in which a sample changes nothing.
// Four valid frames are pooled and converted with the timebase step
// (0..21, 25 samples per division); steps above 21 draw nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "readouts/measure.h"

namespace vr {

struct ChannelFrame;

struct EdgeCount {
  std::uint8_t cycles = 0;  // complete periods found; 0 = no measurement
  std::uint8_t span = 0;    // samples from the first to the last counted edge
};

// Edges in samples 0..247, with lo = the frame's smallest sample and hi
// its largest. Invalid (cycles 0) when hi - lo <= 30, when samples 1..100
// all lie in the band, when no opposite-side sample follows up to index
// 120, or when the start is the only edge of its direction.
EdgeCount count_edges(std::span<const std::uint8_t, measured_samples> s, std::uint8_t lo,
                      std::uint8_t hi);

// The duration of one sample (a 25th of a division) at timebase step
// 0..21, from the table the time readouts are drawn with; nothing above 21.
std::optional<double> sample_seconds(std::uint8_t timebase_index);

void step_frequency(ChannelFrame& f);
void step_period(ChannelFrame& f);

// Draws frequency v, in the unit of the timebase step's group, into every
// box of mask. v of 10000 or more is shown divided by ten in the next
// larger layout; v above 65535 has no layout and shows the no-reading mark.
void draw_frequency(Strip& strip, std::uint8_t mask, std::uint8_t timebase_index,
                    std::uint32_t v);

// Draws the time of a / b samples (b >= 1; b = 0 shows the no-reading mark)
// into every box of mask. At step 14 box 2 writes its "m" in the lowered form.
void draw_time(Strip& strip, std::uint8_t mask, std::uint8_t timebase_index, std::uint32_t a,
               std::uint32_t b);

}  // namespace vr
