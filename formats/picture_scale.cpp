#include "formats/picture_scale.h"

namespace vr {

void replicate_area(const QImage& source, QImage& target, int scale, QRect area) {
  if (!enlarges(source, target, scale)) return;
  area &= source.rect();
  if (area.isEmpty()) return;
  const Enlarger enlarge(source, target, scale);
  for (int y = area.top(); y <= area.bottom(); ++y) enlarge.row(y, area.left(), area.width());
}

QImage replicated(const QImage& source, int scale) {
  const QImage in = source.convertToFormat(QImage::Format_RGB32);
  if (scale <= 1) return in;
  QImage out(in.width() * scale, in.height() * scale, QImage::Format_RGB32);
  replicate_area(in, out, scale, in.rect());
  return out;
}

}  // namespace vr
