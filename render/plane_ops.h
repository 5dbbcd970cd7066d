// Pixel helpers shared by the render engine's drawing files.
//
// Every helper checks its coordinates, so a caller may pass anything: a
// pixel outside the 320 x 240 plane is dropped.
#pragma once

#include <cstddef>
#include <cstdint>

#include "screen/canvas.h"

namespace vr::plane_ops {

inline void set_pixel(Plane& plane, int x, int y) {
  if (x < 0 || x >= screen_width || y < 0 || y >= screen_height) return;
  plane[static_cast<std::size_t>(y * plane_stride + x / 8)] |= static_cast<std::uint8_t>(0x80u >> (x % 8));
}

// Lights x = x0, x0 + step, ... up to x1 on row y.
inline void row_pixels(Plane& plane, int y, int x0, int x1, int step = 1) {
  for (int x = x0; x <= x1; x += step) set_pixel(plane, x, y);
}

// Lights rows y0, y0 + step, ... up to y1 in pixel column x.
inline void column_pixels(Plane& plane, int x, int y0, int y1, int step = 1) {
  for (int y = y0; y <= y1; y += step) set_pixel(plane, x, y);
}

// Sets the byte at (col, row) when it lies inside the plane.
inline void put_byte(Plane& plane, int col, int row, std::uint8_t value) {
  if (col < 0 || col >= plane_stride || row < 0 || row >= screen_height) return;
  plane[static_cast<std::size_t>(row * plane_stride + col)] = value;
}

}  // namespace vr::plane_ops
