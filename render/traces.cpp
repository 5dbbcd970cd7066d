// The column rasteriser and the traces drawn with it.
//
// A column buffer holds one entry per point value; entry v carries the
// eight pixels of the byte column under construction at v's row, bit k for
// point k of the group (bit 0 the rightmost pixel). Only entries 28..226
// are written to the canvas, which is the vertical clipping, so the joins
// are only ever filled inside that range.
#include "render/traces.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdlib>

#include "render/plane_ops.h"

namespace vr {
namespace {

constexpr int first_visible = 28;   // value shown on row 19
constexpr int last_visible = 226;   // value shown on row 217
constexpr int value_to_row = -9;

class ColumnBuilder {
 public:
  ColumnBuilder(Join join, int first) : join_(join), prev_(first) {}

  void clear() { column_.fill(0); }

  void add(int v, std::uint8_t bit) {
    column_[static_cast<std::size_t>(v)] |= bit;
    switch (join_) {
      case Join::always:
        fill_span(prev_, v, bit);
        break;
      case Join::skip_zero:
        if (prev_ != 0 && v != 0) fill_span(prev_, v, bit);
        break;
      case Join::dotted:
        if (prev_ != 0 && v != 0) fill_dotted(prev_, v, bit);
        break;
    }
    prev_ = v;
  }

  void write(Plane& canvas, int col, Combine combine) const {
    for (int v = first_visible; v <= last_visible; ++v) {
      const std::size_t at = static_cast<std::size_t>((v + value_to_row) * plane_stride + col);
      const std::uint8_t bits = column_[static_cast<std::size_t>(v)];
      canvas[at] = combine == Combine::overwrite ? bits : static_cast<std::uint8_t>(canvas[at] | bits);
    }
  }

 private:
  // Every entry from `from` to `to`, clipped to the visible values.
  void fill_span(int from, int to, std::uint8_t bit) {
    const int lo = std::max(std::min(from, to), first_visible);
    const int hi = std::min(std::max(from, to), last_visible);
    for (int v = lo; v <= hi; ++v) column_[static_cast<std::size_t>(v)] |= bit;
  }

  // n = (|to - from| - 1) / 2 + 1 entries from `from` on, two apart,
  // toward `to`.
  void fill_dotted(int from, int to, std::uint8_t bit) {
    const int distance = std::abs(to - from);
    if (distance == 0) return;  // the point itself is already set
    const int n = (distance - 1) / 2 + 1;
    const int step = to > from ? 2 : -2;
    for (int i = 0, v = from; i < n; ++i, v += step)
      if (v >= first_visible && v <= last_visible) column_[static_cast<std::size_t>(v)] |= bit;
  }

  Join join_;
  int prev_;
  std::array<std::uint8_t, 256> column_{};
};

}  // namespace

void plot_trace_columns(Plane& canvas, std::span<const std::uint8_t> points, Join join,
                        Combine combine, bool extra_column) {
  auto point = [&](int i) -> int {
    return static_cast<std::size_t>(i) < points.size() ? points[static_cast<std::size_t>(i)] : 0;
  };
  ColumnBuilder column(join, point(0));
  for (int col = 32; col >= 2; --col) {
    column.clear();
    const int first = 8 * (32 - col);
    for (int k = 0; k < 8; ++k) column.add(point(first + k), static_cast<std::uint8_t>(1u << k));
    column.write(canvas, col, combine);
  }
  if (extra_column) {
    column.clear();
    for (int k = 0; k < 3; ++k) column.add(point(trace_point_count + k), static_cast<std::uint8_t>(1u << k));
    column.write(canvas, 1, Combine::overwrite);
  }
}

void draw_live_channel_trace(ScreenStore& screen, std::uint8_t slot, const ChannelRecord& record,
                             const Strip& strip, bool show_strip) {
  clear_canvas(screen);
  plot_trace_columns(screen.canvas, std::span(record).first(trace_point_count), Join::always,
                     Combine::overwrite, false);
  if (show_strip) {
    for (int row = 19; row <= 218; ++row)
      for (int c = 0; c < strip_columns; ++c)
        screen.canvas[static_cast<std::size_t>(row * plane_stride + strip_first_column + c)] =
            strip[static_cast<std::size_t>(c + strip_columns * row)];
  }
  publish_layer(screen, slot);
}

void draw_gapped_trace(ScreenStore& screen, std::uint8_t slot, std::span<const std::uint8_t> points) {
  clear_canvas(screen);
  plot_trace_columns(screen.canvas, points.first(std::min(points.size(), std::size_t{trace_point_count})),
                     Join::skip_zero, Combine::overwrite, false);
  publish_layer(screen, slot);
}

std::uint8_t math_point(int operation, std::uint8_t a, std::uint8_t b) {
  int raw = 0;
  switch (operation) {
    case 0: raw = a + b; break;
    case 1: raw = a - b + 256; break;
    case 2: raw = b - a + 256; break;
    default: return 0;
  }
  if (raw <= 127) return 10;
  return static_cast<std::uint8_t>(std::min(raw - 127, 250));
}

void draw_math_trace(Plane& canvas, const ChannelRecord& ch1, const ChannelRecord& ch2, int operation) {
  std::array<std::uint8_t, trace_point_count> m{};
  for (std::size_t i = 0; i < m.size(); ++i) m[i] = math_point(operation, ch1[i], ch2[i]);
  plot_trace_columns(canvas, m, Join::always, Combine::overwrite, false);
}

void plot_reference_trace(Plane& canvas, const RefBuffer& reference) {
  plot_trace_columns(canvas, std::span(reference).first(trace_point_count), Join::always,
                     Combine::or_into, false);
}

void plot_xy_dots(Plane& plane, const ChannelRecord& ch1, const ChannelRecord& ch2) {
  for (std::size_t i = 0; i < channel_record_bytes; ++i) {
    if (ch1[i] == 0) continue;
    const int row = (ch2[i] - 10) & 0xFF;
    plane_ops::set_pixel(plane, ch1[i], row);  // rows 240..255 fall outside and are dropped
  }
}

}  // namespace vr
