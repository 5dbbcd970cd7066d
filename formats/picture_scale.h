// Whole-number enlargement of a picture by repeating pixels and rows: the
// window's scaled screen and the saved pictures at 2x to 4x are the same
// pixels.
#pragma once

#include <QImage>
#include <QRect>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace vr {

namespace detail {

// One row of `w` pixels enlarged S times; S fixed, so the inner loop unrolls.
template <int S>
void widen_row(const std::uint32_t* in, std::uint32_t* out, int w) {
  for (int x = 0; x < w; ++x)
    for (int k = 0; k < S; ++k) out[x * S + k] = in[x];
}

inline void widen_row(const std::uint32_t* in, std::uint32_t* out, int w, int scale) {
  switch (scale) {
    case 2: widen_row<2>(in, out, w); return;
    case 3: widen_row<3>(in, out, w); return;
    case 4: widen_row<4>(in, out, w); return;
    default:
      for (int x = 0; x < w; ++x) std::fill_n(out + x * scale, scale, in[x]);
  }
}

}  // namespace detail

// Whether `target` is `source` enlarged `scale` times in size.
inline bool enlarges(const QImage& source, const QImage& target, int scale) {
  return scale >= 1 && target.width() == source.width() * scale && target.height() == source.height() * scale;
}

// Enlarges pieces of rows of an RGB32 `source` into `target` (see enlarges).
// Scan lines through the base pointers: scanLine() checks for sharing on
// every call, which shows when many small pieces are enlarged.
class Enlarger {
 public:
  Enlarger(const QImage& source, QImage& target, int scale)
      : in_base_(source.constBits()),
        out_base_(target.bits()),
        in_stride_(source.bytesPerLine()),
        out_stride_(target.bytesPerLine()),
        scale_(scale) {}

  // Pixels x0 to x0 + w - 1 of row y.
  void row(int y, int x0, int w) const {
    const auto* in = reinterpret_cast<const std::uint32_t*>(in_base_ + y * in_stride_) + x0;
    auto* first = out_base_ + static_cast<qsizetype>(y) * scale_ * out_stride_;
    auto* out = reinterpret_cast<std::uint32_t*>(first) + x0 * scale_;
    const auto row_bytes = static_cast<std::size_t>(w) * scale_ * sizeof(std::uint32_t);
    if (scale_ == 1) {
      std::memcpy(out, in, row_bytes);
      return;
    }
    detail::widen_row(in, out, w, scale_);
    for (int k = 1; k < scale_; ++k)
      std::memcpy(reinterpret_cast<std::uint32_t*>(first + k * out_stride_) + x0 * scale_, out, row_bytes);
  }

 private:
  const uchar* in_base_;
  uchar* out_base_;
  qsizetype in_stride_;
  qsizetype out_stride_;
  int scale_;
};

// Draws `area` of `target` from `source` enlarged `scale` times, its
// top-left pixel at `origin` of `target`: each pixel takes the source pixel
// it falls in, as replicate_area and then a copy would draw it, in one pass
// over the target. What of `area` lies outside the target or the enlarged
// source is left alone. Both images 32 bits a pixel.
void enlarge_into(const QImage& source, int scale, QImage& target, QPoint origin, QRect area);

// `area` of `source` enlarged `scale` times into `target`, which is scale
// times the size of `source`, by repeating pixels and rows.
void replicate_area(const QImage& source, QImage& target, int scale, QRect area);

// `source` enlarged `scale` times (1 gives a copy).
QImage replicated(const QImage& source, int scale);

}  // namespace vr
