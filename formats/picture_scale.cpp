#include "formats/picture_scale.h"

#include <array>

namespace vr {

void replicate_area(const QImage& source, QImage& target, int scale, QRect area) {
  if (!enlarges(source, target, scale)) return;
  area &= source.rect();
  if (area.isEmpty()) return;
  const Enlarger enlarge(source, target, scale);
  for (int y = area.top(); y <= area.bottom(); ++y) enlarge.row(y, area.left(), area.width());
}

namespace {

// out[i] = in[(x0 + i) / scale] for i in [0, w): a part block at each end,
// whole blocks between.
void widen_span(const std::uint32_t* in, std::uint32_t* out, int x0, int w, int scale) {
  const int lead = std::min(w, (scale - x0 % scale) % scale);
  const std::uint32_t* from = in + x0 / scale;
  std::fill_n(out, lead, *from);
  if (lead > 0) ++from;
  const int blocks = (w - lead) / scale;
  detail::widen_row(from, out + lead, blocks, scale);
  const int done = lead + blocks * scale;
  if (done < w) std::fill_n(out + done, w - done, from[blocks]);
}

}  // namespace

void enlarge_into(const QImage& source, int scale, QImage& target, QPoint origin, QRect area) {
  if (scale < 1 || source.depth() != 32 || target.depth() != 32) return;
  area &= target.rect() & QRect(origin, source.size() * scale);
  if (area.isEmpty()) return;
  const uchar* in_base = source.constBits();
  uchar* out_base = target.bits();
  const qsizetype in_stride = source.bytesPerLine();
  const qsizetype out_stride = target.bytesPerLine();
  const int x0 = area.left() - origin.x();
  // Each source row is widened into a buffer in this thread's nearest
  // cache and copied from there to each of its rows: stores one pixel at a
  // time straight into a large image stall on every line they reach first.
  constexpr int chunk = 2048;
  std::array<std::uint32_t, chunk> widened;
  for (int y = area.top(); y <= area.bottom();) {
    const int row = (y - origin.y()) / scale;
    const int rows_end = std::min(area.bottom() + 1, origin.y() + (row + 1) * scale);
    const auto* in = reinterpret_cast<const std::uint32_t*>(in_base + row * in_stride);
    for (int x = 0; x < area.width(); x += chunk) {
      const int w = std::min(chunk, area.width() - x);
      widen_span(in, widened.data(), x0 + x, w, scale);
      for (int r = y; r < rows_end; ++r)
        std::memcpy(reinterpret_cast<std::uint32_t*>(out_base + r * out_stride) + area.left() + x, widened.data(),
                    static_cast<std::size_t>(w) * sizeof(std::uint32_t));
    }
    y = rows_end;
  }
}

QImage replicated(const QImage& source, int scale) {
  const QImage in = source.convertToFormat(QImage::Format_RGB32);
  if (scale <= 1) return in;
  QImage out(in.width() * scale, in.height() * scale, QImage::Format_RGB32);
  replicate_area(in, out, scale, in.rect());
  return out;
}

}  // namespace vr
