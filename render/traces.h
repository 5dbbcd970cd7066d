// Trace plotting: one column rasteriser that turns byte point values into
// vertical spans of the trace area, and the traces built on it.
//
// A point value v lies on row v - 9; only 28..226 (rows 19..217) are
// visible, and joins from values outside reach the edge rows. Point i is
// drawn at x = 263 - i, so the index runs right to left. A trace has 248
// points (byte columns 32 down to 2); the spectrum adds points 248..250 in
// byte column 1 (x 15..13). Every byte column of the trace area is built
// whole and written once.
#pragma once

#include <cstdint>
#include <span>

#include "link/mirror.h"
#include "screen/screen_store.h"

namespace vr {

inline constexpr int trace_point_count = 248;
inline constexpr int spectrum_point_count = 251;

enum class Join {
  always,     // every step is a solid vertical span
  skip_zero,  // as always, but a point of value 0 is left out with its joins
  dotted,     // every other row of the span; no joins to or from 0
};

enum class Combine { overwrite, or_into };

// Rasterises points 0..247 into byte columns 32..2, rows 19..217, and with
// `extra_column` points 248..250 into byte column 1 (always overwritten;
// its bits 3..7 become 0). Points beyond the end of `points` read as 0.
// Does not clear the canvas and does not publish.
void plot_trace_columns(Plane& canvas, std::span<const std::uint8_t> points, Join join,
                        Combine combine, bool extra_column);

// True for the menu pages of the MEASURE menu, while the readout strips
// are shown over the soft-key column.
constexpr bool is_measure_page(std::uint8_t menu_page) { return menu_page == 116 || menu_page == 216; }

// A live record: clears the canvas, plots bytes 0..247 solid, copies rows
// 19..218 of `strip` into byte columns 33..39 when `show_strip`, and
// publishes `slot`.
void draw_live_channel_trace(ScreenStore& screen, std::uint8_t slot, const ChannelRecord& record,
                             const Strip& strip, bool show_strip);

// Clears the canvas, plots points 0..247 with the zero points left out
// and publishes `slot`.
void draw_gapped_trace(ScreenStore& screen, std::uint8_t slot, std::span<const std::uint8_t> points);

// The math point of one pair of samples for operation 0 (CH1 + CH2),
// 1 (CH1 - CH2) or 2 (CH2 - CH1): results that would be 0 or less become
// 10, results above 250 become 250. Another operation gives 0.
std::uint8_t math_point(int operation, std::uint8_t a, std::uint8_t b);

// Plots the math trace of points 0..247 of both records; the caller clears
// the canvas before and publishes after.
void draw_math_trace(Plane& canvas, const ChannelRecord& ch1, const ChannelRecord& ch2, int operation);

// ORs points 0..247 of a reference buffer into the canvas, solid joins.
void plot_reference_trace(Plane& canvas, const RefBuffer& reference);

// ORs one dot per index 0..511 into `plane`: x = the CH1 byte, row = the
// CH2 byte - 10 modulo 256. An index whose CH1 byte is 0 is skipped, and a
// row of 240..255 (CH2 bytes 0..9 and 250..255) is dropped.
void plot_xy_dots(Plane& plane, const ChannelRecord& ch1, const ChannelRecord& ch2);

}  // namespace vr
