#include "app/dial_geometry.h"

#include <cmath>
#include <numbers>

namespace vr {
namespace {

// A point at position p on the ellipse of radii rx * s, ry * s; the
// products keep their order so the truncation lands where the panel's does.
DialPoint on_dial(int p, double rx, double ry, double s, double cx, double cy) {
  const double a = p * 2.0 * std::numbers::pi / dial_positions;
  return {static_cast<int>(std::cos(a) * rx * s + cx), static_cast<int>(std::sin(a) * ry * s + cy)};
}

}  // namespace

DialShape dial_shape(DialRect item, int angle) {
  DialShape shape{};
  shape.ellipse = item;

  const int sixth_w = (item.right - item.left) / 6;
  const int sixth_h = (item.bottom - item.top) / 6;
  const DialRect in{item.left + sixth_w, item.top + sixth_h, item.right - sixth_w,
                    item.bottom - sixth_h};
  const int rx = (in.right - in.left) / 2;
  const int ry = (in.bottom - in.top) / 2;
  const double cx = in.left + rx + 0.5;
  const double cy = in.top + ry + 0.5;

  // % keeps the sign of the angle: a negative position names the same
  // direction as position + 24. Wide arithmetic so no angle overflows.
  const long long c = angle;
  auto position = [c](int offset) { return static_cast<int>((c + offset) % dial_positions); };
  for (int j = 0; j < 4; ++j)
    shape.square[static_cast<std::size_t>(j)] = on_dial(position(6 * j), rx, ry, 1.0, cx, cy);
  for (int i = 0; i < 8; ++i) {
    const double s = i % 2 == 0 ? 1.0 / 1.2 : 0.25;
    shape.star[static_cast<std::size_t>(i)] = on_dial(position(3 * i), rx, ry, s, cx, cy);
  }
  return shape;
}

}  // namespace vr
