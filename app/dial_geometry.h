// The drawing of a knob dial: an ellipse filling the control, a square and
// an eight-point star turned by the knob's position. 24 positions of 15
// degrees; window y grows downwards, so a positive position turns clockwise.
#pragma once

#include <array>

namespace vr {

// left and top inclusive, right and bottom exclusive.
struct DialRect {
  int left, top, right, bottom;
};

struct DialPoint {
  int x, y;
  friend bool operator==(const DialPoint&, const DialPoint&) = default;
};

struct DialShape {
  DialRect ellipse;                 // the whole item rectangle
  std::array<DialPoint, 4> square;  // closed polygon, drawn first
  std::array<DialPoint, 8> star;    // closed polygon, drawn over it
};

inline constexpr int dial_positions = 24;

// `angle` is dial_angle, any value: positions repeat every 24 steps. The
// square and star lie in the item shrunk by a sixth on every side; every
// coordinate is truncated toward zero.
DialShape dial_shape(DialRect item, int angle);

}  // namespace vr
