#include "formats/picture_scale.h"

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
  const auto bytes = static_cast<std::size_t>(area.width()) * sizeof(std::uint32_t);
  // The rows of one source row after the first are copies of it.
  const std::uint32_t* widened = nullptr;
  int widened_row = -1;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    const int row = (y - origin.y()) / scale;
    auto* out = reinterpret_cast<std::uint32_t*>(out_base + y * out_stride) + area.left();
    if (row == widened_row) {
      std::memcpy(out, widened, bytes);
      continue;
    }
    widen_span(reinterpret_cast<const std::uint32_t*>(in_base + row * in_stride), out, x0, area.width(), scale);
    widened = out;
    widened_row = row;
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
