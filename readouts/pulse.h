// Rise time, fall time and pulse widths.
//
// Each counts one edge or pulse of a frame in samples; four valid frames
// are pooled in a total that starts at 2, so the drawn time is the mean
// count plus half a sample. Levels, on the frame's lo (smallest sample,
// highest voltage) and hi (largest sample, lowest voltage): d = (hi - lo)
// / 8, the top band is samples <= lo + d, the bottom band samples >= hi - d,
// mid = (lo + hi) / 2. Every counter returns 0 when it finds nothing (and
// for lo > hi).
#pragma once

#include <cstdint>
#include <span>

#include "readouts/measure.h"

namespace vr {

struct ChannelFrame;

// Scanning from index 247 down to 1 (forward in time): samples from just
// after the last bottom-band sample up to the first top-band sample of the
// first rising edge. Index 0 is never examined.
std::uint8_t count_rise(std::span<const std::uint8_t, measured_samples> s, std::uint8_t lo,
                        std::uint8_t hi);
// The mirror image: top band to bottom band.
std::uint8_t count_fall(std::span<const std::uint8_t, measured_samples> s, std::uint8_t lo,
                        std::uint8_t hi);
// Scanning from index 0 up: the first run of samples at or above the middle
// voltage (value <= mid) that reaches the top band and is bounded by
// low-side samples at both ends.
std::uint8_t count_pos_width(std::span<const std::uint8_t, measured_samples> s, std::uint8_t lo,
                             std::uint8_t hi);
// The mirror image: a run at or below the middle that reaches the bottom band.
std::uint8_t count_neg_width(std::span<const std::uint8_t, measured_samples> s, std::uint8_t lo,
                             std::uint8_t hi);

void step_rise(ChannelFrame& f);
void step_fall(ChannelFrame& f);
void step_pos_width(ChannelFrame& f);
void step_neg_width(ChannelFrame& f);

}  // namespace vr
