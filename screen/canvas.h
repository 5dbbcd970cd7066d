// The one-bit drawing planes of the instrument screen.
//
// A plane is 240 rows of 40 bytes, row 0 at the top. Pixel (x, y) is bit
// 0x80 >> (x % 8) of byte y * 40 + x / 8: bit 7 of a byte is its leftmost
// pixel, a set bit is a lit pixel. The canvas, the sixteen layer slots and
// the XY accumulation all use this layout.
//
// A readout strip is a 56-pixel-wide slice of the same layout standing for
// canvas byte columns 33..39: the byte for column c and row r is at index
// (c - 33) + 7 * r.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vr {

inline constexpr int screen_width = 320;
inline constexpr int screen_height = 240;
inline constexpr int plane_stride = 40;  // bytes per row
inline constexpr std::size_t plane_bytes = 9600;

using Plane = std::array<std::uint8_t, plane_bytes>;

inline constexpr int strip_first_column = 33;
inline constexpr int strip_columns = 7;
inline constexpr std::size_t strip_bytes = 1680;

using Strip = std::array<std::uint8_t, strip_bytes>;

// True when pixel (x, y) of the plane is lit; false outside the plane.
inline bool pixel_lit(const Plane& plane, int x, int y) {
  if (x < 0 || x >= screen_width || y < 0 || y >= screen_height) return false;
  return (plane[static_cast<std::size_t>(y * plane_stride + x / 8)] & (0x80u >> (x % 8))) != 0;
}

}  // namespace vr
