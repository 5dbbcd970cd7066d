// Composition of the sixteen layer slots into one colour picture.
//
// Among the visible slots (layer_visible == 1) that light a pixel, the
// lowest slot number wins and gives the pixel its colour; a pixel that no
// visible slot lights keeps whatever the sink held. The screen lock is held
// for the whole picture, so it never mixes two publishes of one slot.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "screen/screen_store.h"

namespace vr {

enum class ColourColumn { screen, print };

// A 32-bit picture 320 pixels wide, rows top to bottom, `stride` pixels
// apart, from screen row `first_row` (0: the whole 240 rows) down as far
// as it is drawn into. Pixels are 0xFFRRGGBB (the layout of QImage's RGB32
// and ARGB32 formats).
struct PixelSink {
  std::uint32_t* pixels;
  std::ptrdiff_t stride;
  int first_row = 0;
};

// 0x00BBGGRR to the sink's 0xFFRRGGBB.
constexpr std::uint32_t sink_pixel(std::uint32_t colour) {
  return 0xFF000000u | ((colour & 0xFFu) << 16) | (colour & 0xFF00u) | ((colour >> 16) & 0xFFu);
}

void compose_screen(ScreenStore& screen, PixelSink sink, ColourColumn column);

// The same for rows first_row to end_row - 1 only (clamped to the screen),
// from copies of the slots and their flags, without the lock: a reader that
// keeps its own copy composes only the rows that changed. With `row_bytes`
// (one mask per screen row), only the plane bytes (8-pixel groups) whose bit
// is set in their row's mask, bit c for byte c; the other pixels of the sink
// are left as they are.
void compose_rows(const std::array<Plane, layer_count>& slots, const std::array<std::uint8_t, layer_count>& visible,
                  PixelSink sink, ColourColumn column, int first_row, int end_row,
                  const std::array<std::uint64_t, screen_height>* row_bytes = nullptr);

}  // namespace vr
