// Screen frame and graticule. Both pictures are drawn by lighting pixels
// over a cleared canvas; overlapping rules of the grid simply coincide.
#include "render/frame.h"

#include "render/plane_ops.h"
#include "screen/text.h"

namespace vr {
namespace {

using plane_ops::column_pixels;
using plane_ops::put_byte;
using plane_ops::row_pixels;

constexpr int screen_right = 319;
constexpr int status_word_col = 16;
constexpr int status_word_row = 220;
constexpr int descender_row = 222;  // "p" and "y" sit lower

void fill_rows(Plane& canvas, int row0, int row1) {
  for (int row = row0; row <= row1; ++row)
    for (int col = 0; col < plane_stride; ++col) put_byte(canvas, col, row, 0xFF);
}

}  // namespace

std::array<StatusGlyph, 6> status_word_glyphs(std::uint8_t acquisition_status) {
  constexpr int r = status_word_row;
  constexpr int d = descender_row;
  switch (acquisition_status) {
    case 1: return {{{29, r}, {65, r}, {60, r}, {61, d}, {-1, r}, {-1, r}}};             // Stop
    case 4: return {{{24, r}, {60, r}, {63, r}, {58, r}, {46, r}, {57, r}}};             // Normal
    case 7: return {{{28, r}, {50, r}, {46, r}, {49, r}, {70, d}, {-1, r}}};             // Ready
    case 8: return {{{16, r}, {54, r}, {59, r}, {54, r}, {64, r}, {53, r}}};             // Finish
    default: return {{{11, r}, {66, r}, {65, r}, {60, r}, {-1, r}, {-1, r}}};            // Auto
  }
}

void draw_screen_frame(ScreenStore& screen) {
  clear_canvas(screen);
  for (std::uint8_t slot = 0; slot < 12; ++slot) publish_layer(screen, slot);

  Plane& canvas = screen.canvas;
  fill_rows(canvas, 0, 17);
  for (int row = 18; row <= 219; ++row) {
    put_byte(canvas, 0, row, 0xFF);
    put_byte(canvas, 1, row, 0xF8);  // x 8..12 lit, 13..15 belong to the window
    for (int col = 33; col <= 39; ++col) put_byte(canvas, col, row, 0xFF);
  }
  fill_rows(canvas, 219, 239);
  publish_layer(screen, frame_slot);
}

void draw_graticule(ScreenStore& screen, std::uint8_t acquisition_status_shown) {
  clear_canvas(screen);
  Plane& canvas = screen.canvas;

  // Border; the top and bottom lines run on through the soft-key column.
  row_pixels(canvas, waveform_top, waveform_left, screen_right);
  row_pixels(canvas, waveform_bottom, waveform_left, screen_right);
  column_pixels(canvas, waveform_left, waveform_top, waveform_bottom);
  column_pixels(canvas, waveform_right, waveform_top, waveform_bottom);

  for (int row : {58, 98, 138, 178}) row_pixels(canvas, row, 261, screen_right);

  // Border ticks.
  for (int row = 23; row <= 213; row += 5) {
    row_pixels(canvas, row, 13, 15);
    row_pixels(canvas, row, 261, 263);
  }
  for (int x = waveform_left; x <= waveform_right; x += 5)
    for (int row : {19, 20, 216, 217}) plane_ops::set_pixel(canvas, x, row);

  // Dotted division lines.
  for (int row = 43; row <= 193; row += 25) row_pixels(canvas, row, 18, 258, 5);
  for (int x = 38; x <= 238; x += 25) column_pixels(canvas, x, 23, 213, 5);

  // Ticks either side of the centre axes.
  for (int row : {117, 119}) row_pixels(canvas, row, waveform_left, waveform_right, 5);
  for (int x : {137, 139}) column_pixels(canvas, x, 23, 213, 5);

  const auto word = status_word_glyphs(acquisition_status_shown);
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (word[i].index < 0) break;
    draw_glyph(canvas, status_word_col + static_cast<int>(i), word[i].row, word[i].index);
  }
  publish_layer(screen, graticule_slot);
}

}  // namespace vr
