#include "app/screen_picture.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "screen/compose.h"

namespace vr {
namespace {

PixelSink sink_of(QImage& image) {
  return PixelSink{reinterpret_cast<std::uint32_t*>(image.bits()), image.bytesPerLine() / 4};
}

const std::uint8_t* row_of(const Plane& plane, int y) { return plane.data() + y * plane_stride; }

// Widens `band` by the rows where `now` differs from `kept`, and copies them.
void take_changed_rows(const Plane& now, Plane& kept, RowBand& band) {
  if (std::memcmp(now.data(), kept.data(), plane_bytes) == 0) return;
  int first = 0;
  while (std::memcmp(row_of(now, first), row_of(kept, first), plane_stride) == 0) ++first;
  int last = screen_height - 1;
  while (std::memcmp(row_of(now, last), row_of(kept, last), plane_stride) == 0) --last;
  std::memcpy(kept.data() + first * plane_stride, now.data() + first * plane_stride,
              static_cast<std::size_t>((last + 1 - first) * plane_stride));
  band.first = std::min(band.first, first);
  band.end = std::max(band.end, last + 1);
}

}  // namespace

PictureGeometry picture_geometry(QSize panel, bool fit) {
  const int pw = std::max(panel.width(), 0);
  const int ph = std::max(panel.height(), 0);
  const int s = std::min(pw / screen_width, ph / screen_height);
  if (!fit && s >= 1) {
    const int w = screen_width * s;
    const int h = screen_height * s;
    return {s, QRect((pw - w) / 2, (ph - h) / 2, w, h)};
  }
  int w = pw;
  int h = w * screen_height / screen_width;
  if (h > ph) {
    h = ph;
    w = h * screen_width / screen_height;
  }
  return {0, QRect((pw - w) / 2, (ph - h) / 2, w, h)};
}

void replicate_rows(const QImage& source, QImage& target, int scale, RowBand band) {
  if (scale < 1 || target.width() != source.width() * scale || target.height() != source.height() * scale) return;
  const int w = source.width();
  const int first = std::max(band.first, 0);
  const int end = std::min(band.end, source.height());
  const auto row_bytes = static_cast<std::size_t>(target.width()) * sizeof(std::uint32_t);
  for (int y = first; y < end; ++y) {
    const auto* in = reinterpret_cast<const std::uint32_t*>(source.constScanLine(y));
    auto* out = reinterpret_cast<std::uint32_t*>(target.scanLine(y * scale));
    if (scale == 1) {
      std::memcpy(out, in, row_bytes);
      continue;
    }
    for (int x = 0; x < w; ++x) std::fill_n(out + x * scale, scale, in[x]);
    for (int k = 1; k < scale; ++k) std::memcpy(target.scanLine(y * scale + k), out, row_bytes);
  }
}

QImage replicated(const QImage& source, int scale) {
  const QImage in = source.convertToFormat(QImage::Format_RGB32);
  if (scale <= 1) return in;
  QImage out(in.width() * scale, in.height() * scale, QImage::Format_RGB32);
  replicate_rows(in, out, scale, RowBand{0, in.height()});
  return out;
}

ScreenPicture::ScreenPicture()
    : composed_(screen_width, screen_height, QImage::Format_RGB32),
      fresh_(screen_width, screen_height, QImage::Format_RGB32) {
  composed_.fill(Qt::black);
  set_scale(1, QSize(screen_width, screen_height));
}

RowBand ScreenPicture::update(ScreenStore& screen) {
  RowBand band{screen_height, 0};
  {
    std::lock_guard<std::mutex> hold(screen.lock);
    if (screen.layer_visible != visible_) {
      visible_ = screen.layer_visible;
      slots_ = screen.layer_slots;
      band = RowBand{0, screen_height};
    } else {
      // A slot that is not shown cannot change the picture; it is copied
      // whole when its flag changes.
      for (std::size_t s = 0; s < slots_.size(); ++s)
        if (visible_[s] == 1) take_changed_rows(screen.layer_slots[s], slots_[s], band);
    }
  }
  changed_ = QRect();
  if (band.empty()) return {};

  for (int y = band.first; y < band.end; ++y)
    std::fill_n(reinterpret_cast<std::uint32_t*>(fresh_.scanLine(y)), screen_width, 0xFF000000u);
  compose_rows(slots_, visible_, sink_of(fresh_), ColourColumn::screen, band.first, band.end);

  // Only rows whose pixels differ count: a slot may change under another.
  // One pass finds them, narrows the columns and takes them over.
  const auto row_bytes = static_cast<std::size_t>(screen_width) * sizeof(std::uint32_t);
  int top = screen_height, bottom = 0, left = screen_width, right = 0;
  for (int y = band.first; y < band.end; ++y) {
    const auto* now = reinterpret_cast<const std::uint32_t*>(fresh_.constScanLine(y));
    auto* was = reinterpret_cast<std::uint32_t*>(composed_.scanLine(y));
    if (std::memcmp(now, was, row_bytes) == 0) continue;
    top = std::min(top, y);
    bottom = y + 1;
    int x0 = 0;
    while (x0 < left && now[x0] == was[x0]) ++x0;
    int x1 = screen_width;
    while (x1 > std::max(right, x0) && now[x1 - 1] == was[x1 - 1]) --x1;
    left = std::min(left, x0);
    right = std::max(right, x1);
    std::memcpy(was, now, row_bytes);
  }
  if (top >= bottom) return {};
  band = RowBand{top, bottom};
  changed_ = QRect(left, top, right - left, bottom - top);
  rescale(band);
  return band;
}

void ScreenPicture::set_scale(int scale, QSize size) {
  scale_ = std::max(scale, 0);
  const QSize want = scale_ >= 1 ? QSize(screen_width * scale_, screen_height * scale_) : size;
  if (scale_ == 1 || want.isEmpty()) {
    scaled_ = QImage();
    return;
  }
  if (scaled_.size() != want) scaled_ = QImage(want, QImage::Format_RGB32);
  rescale(RowBand{0, screen_height});
}

void ScreenPicture::rescale(RowBand band) {
  if (scale_ == 1 || scaled_.isNull()) return;  // 1x shows the composed picture itself
  if (scale_ >= 1) {
    replicate_rows(composed_, scaled_, scale_, band);
    return;
  }
  // A smooth scaler reads neighbouring rows, so the whole is done again.
  scaled_ = composed_.scaled(scaled_.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                .convertToFormat(QImage::Format_RGB32);
}

QRect ScreenPicture::scaled_rect(RowBand band) const {
  if (band.empty() || scaled().isNull()) return {};
  if (scale_ >= 1) return QRect(0, band.first * scale_, scaled().width(), (band.end - band.first) * scale_);
  // Smoothing spreads a row into its neighbours.
  const int h = scaled().height();
  const int top = std::max(0, band.first * h / screen_height - 2);
  const int bottom = std::min(h, (band.end * h + screen_height - 1) / screen_height + 2);
  return QRect(0, top, scaled().width(), bottom - top);
}

QRect ScreenPicture::scaled_area(QRect area) const {
  if (area.isEmpty() || scaled().isNull()) return {};
  if (scale_ >= 1) return QRect(area.x() * scale_, area.y() * scale_, area.width() * scale_, area.height() * scale_);
  return scaled_rect(RowBand{area.top(), area.bottom() + 1});
}

}  // namespace vr
