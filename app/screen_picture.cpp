#include "app/screen_picture.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <bit>
#include <cstring>
#include <mutex>

#include "render/frame.h"
#include "screen/compose.h"

namespace vr {
namespace {

PixelSink sink_of(QImage& image) {
  return PixelSink{reinterpret_cast<std::uint32_t*>(image.bits()), image.bytesPerLine() / 4};
}

const std::uint8_t* row_of(const Plane& plane, int y) { return plane.data() + y * plane_stride; }

using RowMask = std::array<std::uint64_t, screen_height>;  // bit c of [y]: byte c of row y
constexpr std::uint64_t whole_row = (std::uint64_t{1} << plane_stride) - 1;
static_assert(tile_columns == plane_stride, "a tile is one plane byte wide");

// Marks the bytes where `now` differs from `kept`, and copies those rows.
void take_changed_bytes(const Plane& now, Plane& kept, RowMask& touched) {
  if (std::memcmp(now.data(), kept.data(), plane_bytes) == 0) return;
  for (int y = 0; y < screen_height; ++y) {
    const std::uint8_t* a = row_of(now, y);
    std::uint8_t* b = kept.data() + y * plane_stride;
    if (std::memcmp(a, b, plane_stride) == 0) continue;
    std::uint64_t bits = 0;
    for (int c = 0; c < plane_stride; ++c)
      if (a[c] != b[c]) bits |= std::uint64_t{1} << c;
    touched[static_cast<std::size_t>(y)] |= bits;
    std::memcpy(b, a, plane_stride);
  }
}

// `bits` with every gap of at most `gap` clear bits between set ones filled.
std::uint64_t bridge_gaps(std::uint64_t bits, int gap) {
  if (bits == 0 || gap <= 0) return bits;
  const int last = 63 - std::countl_zero(bits);
  std::uint64_t out = bits;
  int x = std::countr_zero(bits);
  while (true) {
    const int run_end = x + std::countr_one(bits >> x);
    if (run_end > last) break;
    const int next = run_end + std::countr_zero(bits >> run_end);
    if (next - run_end <= gap) out |= ((std::uint64_t{1} << (next - run_end)) - 1) << run_end;
    x = next;
  }
  return out;
}

// The runs of set bits in `bits` as [first, end) tile columns.
template <typename F>
void for_each_run(std::uint64_t bits, F&& f) {
  while (bits != 0) {
    const int first = std::countr_zero(bits);
    const int length = std::countr_one(bits >> first);
    f(first, first + length);
    bits &= length >= 64 ? 0 : ~(((std::uint64_t{1} << length) - 1) << first);
  }
}

}  // namespace

namespace {

// About the height of the instrument's own menu font, and without
// anti-aliasing: the legend is part of a picture of hard-edged pixels.
QFont legend_font() {
  QFont font;
  font.setPixelSize(8);
  font.setStyleStrategy(QFont::NoAntialias);
  return font;
}

constexpr int legend_padding = 2;

}  // namespace

QRect legend_rect(const std::vector<std::string>& lines) {
  if (lines.empty()) return {};
  const QFontMetrics metrics(legend_font());
  int width = 0;
  for (const std::string& line : lines)
    width = std::max(width, metrics.horizontalAdvance(QString::fromStdString(line)));
  const int w = width + 2 * legend_padding + 2;
  const int h = static_cast<int>(lines.size()) * metrics.height() + 2 * legend_padding + 2;
  // Inside the waveform window's frame, clear of its right and bottom lines.
  return QRect(waveform_right - w, waveform_bottom - h, w, h);
}

void draw_legend(QImage& picture, const std::vector<std::string>& lines, QColor colour) {
  const QRect box = legend_rect(lines);
  if (box.isEmpty()) return;
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.setRenderHint(QPainter::TextAntialiasing, false);
  painter.fillRect(box, Qt::black);
  painter.setPen(colour);
  painter.drawRect(box.adjusted(0, 0, -1, -1));
  const QFont font = legend_font();
  painter.setFont(font);
  const QFontMetrics metrics(font);
  int y = box.top() + 1 + legend_padding + metrics.ascent();
  for (const std::string& line : lines) {
    painter.drawText(QPoint(box.left() + 1 + legend_padding, y), QString::fromStdString(line));
    y += metrics.height();
  }
}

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


ScreenPicture::ScreenPicture()
    : composed_(screen_width, screen_height, QImage::Format_RGB32),
      fresh_(screen_width, tile_size, QImage::Format_RGB32) {
  composed_.fill(Qt::black);
  set_scale(1, QSize(screen_width, screen_height));
}

RowBand ScreenPicture::update(ScreenStore& screen) {
  RowMask& touched = touched_;
  touched.fill(0);
  differ_.fill(0);
  {
    std::lock_guard<std::mutex> hold(screen.lock);
    if (screen.layer_visible != visible_) {
      visible_ = screen.layer_visible;
      slots_ = screen.layer_slots;
      touched.fill(whole_row);
    } else {
      // A slot that is not shown cannot change the picture; it is copied
      // whole when its flag changes.
      for (std::size_t s = 0; s < slots_.size(); ++s)
        if (visible_[s] == 1) take_changed_bytes(screen.layer_slots[s], slots_[s], touched);
    }
  }
  changed_ = QRect();
  changed_tiles_.clear();

  // Only pixels that differ count: a slot may change under another. The
  // touched bytes of each row are composed again and compared; a tile
  // changed when a byte of one of its rows did.
  int top = screen_height, bottom = 0, left = screen_width, right = 0;
  std::uint64_t band_bits = 0;  // the changed tiles of the band above, while it runs on
  for (int ty = 0; ty < tile_rows; ++ty) {
    const int y0 = ty * tile_size;
    std::uint64_t any = 0;
    for (int y = y0; y < y0 + tile_size; ++y) {
      const std::uint64_t bytes = touched[static_cast<std::size_t>(y)];
      if (bytes == 0) continue;
      any |= bytes;
      auto* row = reinterpret_cast<std::uint32_t*>(fresh_.scanLine(y - y0));
      for_each_run(bytes, [&](int first, int end) {
        std::fill_n(row + first * tile_size, (end - first) * tile_size, 0xFF000000u);
      });
    }
    std::uint64_t changed_bits = 0;
    if (any != 0) {
      PixelSink band = sink_of(fresh_);
      band.first_row = y0;
      compose_rows(slots_, visible_, band, ColourColumn::screen, y0, y0 + tile_size, &touched);
      for (int y = y0; y < y0 + tile_size; ++y) {
        const std::uint64_t bytes = touched[static_cast<std::size_t>(y)];
        if (bytes == 0) continue;
        std::uint64_t& differ = differ_[static_cast<std::size_t>(y)];
        const auto* now_row = reinterpret_cast<const std::uint32_t*>(fresh_.constScanLine(y - y0));
        auto* was_row = reinterpret_cast<std::uint32_t*>(composed_.scanLine(y));
        for_each_run(bytes, [&](int first, int end) {
          for (int c = first; c < end; ++c) {
            const int x0 = c * tile_size;
            const auto* now = now_row + x0;
            auto* was = was_row + x0;
            if (std::memcmp(now, was, tile_size * sizeof(std::uint32_t)) == 0) continue;
            int a = 0;
            while (now[a] == was[a]) ++a;
            int b = tile_size;
            while (now[b - 1] == was[b - 1]) --b;
            left = std::min(left, x0 + a);
            right = std::max(right, x0 + b);
            top = std::min(top, y);
            bottom = std::max(bottom, y + 1);
            std::memcpy(was, now, tile_size * sizeof(std::uint32_t));
            differ |= std::uint64_t{1} << c;
          }
        });
        changed_bits |= differ;
      }
    }
    // Each rectangle costs the repaint a fixed amount besides its pixels:
    // tiles a short gap apart are repainted as one, gap and all.
    changed_bits = bridge_gaps(changed_bits, bridged_gap_);
    // A band whose runs are those of the band above lengthens its rectangles.
    if (changed_bits != 0 && changed_bits == band_bits) {
      for (auto r = changed_tiles_.rbegin(); r != changed_tiles_.rend() && r->bottom() + 1 == ty * tile_size; ++r)
        r->setBottom(r->bottom() + tile_size);
      continue;
    }
    band_bits = changed_bits;
    for_each_run(changed_bits, [&](int first, int end) {
      changed_tiles_.emplace_back(first * tile_size, ty * tile_size, (end - first) * tile_size, tile_size);
    });
  }
  if (top >= bottom) return {};
  changed_ = QRect(left, top, right - left, bottom - top);
  rescale_changed();
  return RowBand{top, bottom};
}

void ScreenPicture::set_scale(int scale, QSize size) {
  scale_ = std::max(scale, 0);
  // A gap is bridged while its pixels are fewer than about 2048 on the
  // device (each repainted rectangle costs about as much as copying that
  // many): up to 31 tiles at 1x, 7 at 2x, 3 at 3x, 1 at 4x.
  const int area = std::max(scale_, 1) * std::max(scale_, 1);
  constexpr int tiles_in_2048 = 2048 / (tile_size * tile_size);
  bridged_gap_ = (tiles_in_2048 + area - 1) / area - 1;
  const QSize want = scale_ >= 1 ? QSize(screen_width * scale_, screen_height * scale_) : size;
  if (scale_ == 1 || want.isEmpty()) {
    scaled_ = QImage();
    return;
  }
  if (scaled_.size() != want) scaled_ = QImage(want, QImage::Format_RGB32);
  stale_all_ = true;
}

void ScreenPicture::rescale_changed() {
  // Enlarged when the scaled picture is next asked for: a window that
  // enlarges the composed picture straight into its own (enlarge_into)
  // never asks, and pays for the pixels once.
  if (scale_ >= 2 && enlarges(composed_, scaled_, scale_)) {
    for (int y = changed_.top(); y <= changed_.bottom(); ++y)
      stale_[static_cast<std::size_t>(y)] |= differ_[static_cast<std::size_t>(y)];
    return;
  }
  stale_all_ = true;
}

const QImage& ScreenPicture::scaled() const {
  if (scale_ == 1) return composed_;
  if (stale_all_) {
    rescale_all();
    stale_all_ = false;
    stale_.fill(0);
  } else if (scale_ >= 2 && enlarges(composed_, scaled_, scale_)) {
    // Just the pieces that differed: the rest of each tile is already as
    // it should be.
    const Enlarger enlarge(composed_, scaled_, scale_);
    for (int y = 0; y < screen_height; ++y) {
      std::uint64_t& stale = stale_[static_cast<std::size_t>(y)];
      if (stale == 0) continue;
      for_each_run(stale, [&](int first, int end) { enlarge.row(y, first * tile_size, (end - first) * tile_size); });
      stale = 0;
    }
  }
  return scaled_;
}

void ScreenPicture::rescale_all() const {
  if (scale_ == 1 || scaled_.isNull()) return;  // 1x shows the composed picture itself
  if (scale_ >= 1) {
    replicate_area(composed_, scaled_, scale_, composed_.rect());
    return;
  }
  // A smooth scaler reads neighbouring rows, so the whole is done again.
  scaled_ = composed_.scaled(scaled_.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                .convertToFormat(QImage::Format_RGB32);
}

QRect ScreenPicture::scaled_rect(RowBand band) const {
  const QSize size = scaled_size();
  if (band.empty() || size.isEmpty()) return {};
  if (scale_ >= 1) return QRect(0, band.first * scale_, size.width(), (band.end - band.first) * scale_);
  // Smoothing spreads a row into its neighbours.
  const int h = size.height();
  const int top = std::max(0, band.first * h / screen_height - 2);
  const int bottom = std::min(h, (band.end * h + screen_height - 1) / screen_height + 2);
  return QRect(0, top, size.width(), bottom - top);
}

QRect ScreenPicture::scaled_area(QRect area) const {
  if (area.isEmpty() || scaled_size().isEmpty()) return {};
  if (scale_ >= 1) return QRect(area.x() * scale_, area.y() * scale_, area.width() * scale_, area.height() * scale_);
  return scaled_rect(RowBand{area.top(), area.bottom() + 1});
}

}  // namespace vr
