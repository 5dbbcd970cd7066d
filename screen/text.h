// Glyph and text primitives over the canvas and the readout strips.
//
// Positions are a byte column (pixel x = 8 * col) and a pixel row. Every
// primitive overwrites whole bytes, ink and background alike; it never ORs.
// Whatever the arguments, nothing is written outside the plane or strip:
// each byte whose column or row falls outside is dropped on its own, so a
// glyph half off the edge keeps its visible rows. A glyph index, digit or
// marker entry outside its table draws nothing; a menu code outside the
// font counts as code 3 (nothing, no advance). A number field given a value
// above its range shows the value's low decimal digits (each position's
// digit modulo 10, so 1234 in a three-digit field reads "234"): the field
// keeps its width and still overwrites what was there.
#pragma once

#include <array>
#include <cstdint>

#include "screen/canvas.h"

namespace vr {

// Ten menu_font codes: one English menu label.
using MenuLabel = std::array<std::uint8_t, 10>;

// small_font glyph, 9 rows at (col, row..row+8).
void draw_glyph(Plane& canvas, int col, int row, int index);
// A solid byte, the glyph inverted in rows row+1..row+9, a solid byte: 11 rows.
void draw_glyph_inverse(Plane& canvas, int col, int row, int index);
// wide_font glyph, 16 rows over columns col and col+1.
void draw_wide_glyph(Plane& canvas, int col, int row, int index);
// Both halves inverted, then a solid line below: 17 rows.
void draw_wide_glyph_inverse(Plane& canvas, int col, int row, int index);
// The 6-byte by 11-row label field at col..col+5, row..row+10; mask 0x00
// draws normally, 0xFF inverts the bytes that hold text.
void draw_menu_text(Plane& canvas, int col, int row, const MenuLabel& codes, std::uint8_t mask);
// trigger_marker_glyphs entry in rows 13..17 of columns col and col+1.
void draw_trigger_marker(Plane& canvas, int col, int entry);

// 9-row glyphs into a readout strip, col 33..39.
void strip_put_narrow_digit(Strip& strip, int col, int row, int digit);
void strip_put_point_digit(Strip& strip, int col, int row, int digit);
void strip_put_glyph(Strip& strip, int col, int row, int index);

// Number fields, one digit per byte column, 9 rows high.
void draw_number_ddd(Plane& canvas, int col, int row, unsigned value);    // "100"
void draw_number_dd_d(Plane& canvas, int col, int row, unsigned value);   // "62.5"
void draw_number_d_dd(Plane& canvas, int col, int row, unsigned value);   // "2.50"
void draw_number_d_ddd(Plane& canvas, int col, unsigned value);           // row 3, "2.500"
int draw_number_dd_dd(Plane& canvas, int col, unsigned value);            // row 3, "25.00"
int draw_number_ddd_d(Plane& canvas, unsigned value);                     // row 3, col 13, "100.0"
int draw_level_number(Plane& canvas, unsigned value);                     // row 124, col 34, "7"

}  // namespace vr
