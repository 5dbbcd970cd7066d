// Glyph and text primitives.
//
// What always holds: bit 7 of a byte is its leftmost pixel; a primitive
// overwrites whole bytes; every byte goes through put(), which drops bytes
// outside the plane or strip, so no argument can write out of bounds.
// Positions are widened to 64 bits before any offset is added, so even
// INT_MAX rows cannot overflow.
#include "screen/text.h"

#include <climits>
#include <cstddef>

#include "screen/fonts.h"

namespace vr {
namespace {

using Pos = long long;

void put(Plane& plane, Pos col, Pos row, std::uint8_t byte) {
  if (col < 0 || col >= plane_stride || row < 0 || row >= screen_height) return;
  plane[static_cast<std::size_t>(row * plane_stride + col)] = byte;
}

void put(Strip& strip, Pos col, Pos row, std::uint8_t byte) {
  if (col < strip_first_column || col >= strip_first_column + strip_columns) return;
  if (row < 0 || row >= screen_height) return;
  strip[static_cast<std::size_t>(col - strip_first_column + strip_columns * row)] = byte;
}

template <typename Table>
bool in_table(const Table& table, int index) {
  return index >= 0 && static_cast<std::size_t>(index) < table.size();
}

template <typename Target>
void put_small(Target& target, Pos col, Pos row, const SmallGlyph& glyph) {
  for (std::size_t r = 0; r < small_glyph_rows; ++r) put(target, col, row + static_cast<Pos>(r), glyph[r]);
}

// Column after a field that ends n columns right of col, saturated so a
// huge col cannot overflow.
int after(int col, int n) { return col > INT_MAX - n ? INT_MAX : col + n; }

// Decimal digit `place` (0 = units) of value: always 0..9, so a value above
// a field's range shows its low digits rather than indexing past a table.
int digit(unsigned value, int place) {
  for (int i = 0; i < place; ++i) value /= 10;
  return static_cast<int>(value % 10);
}

void plain_digit(Plane& canvas, Pos col, Pos row, int d) { put_small(canvas, col, row, small_font[d]); }
void narrow_digit(Plane& canvas, Pos col, Pos row, int d) { put_small(canvas, col, row, narrow_digits[d]); }
void point_digit(Plane& canvas, Pos col, Pos row, int d) { put_small(canvas, col, row, narrow_point_digits[d]); }

constexpr int number_row = 3;
constexpr int ddd_d_col = 13;
constexpr int level_row = 124;
constexpr int level_col = 34;

}  // namespace

void draw_glyph(Plane& canvas, int col, int row, int index) {
  if (!in_table(small_font, index)) return;
  put_small(canvas, col, row, small_font[index]);
}

void draw_glyph_inverse(Plane& canvas, int col, int row, int index) {
  if (!in_table(small_font, index)) return;
  const Pos top = row;
  put(canvas, col, top, 0xFF);
  for (std::size_t r = 0; r < small_glyph_rows; ++r) {
    put(canvas, col, top + 1 + static_cast<Pos>(r), static_cast<std::uint8_t>(~small_font[index][r]));
  }
  put(canvas, col, top + 1 + static_cast<Pos>(small_glyph_rows), 0xFF);
}

void draw_wide_glyph(Plane& canvas, int col, int row, int index) {
  if (!in_table(wide_font, index)) return;
  const WideGlyph& g = wide_font[index];
  for (std::size_t r = 0; r < wide_glyph_rows; ++r) {
    put(canvas, col, Pos{row} + static_cast<Pos>(r), g[r]);
    put(canvas, Pos{col} + 1, Pos{row} + static_cast<Pos>(r), g[wide_glyph_rows + r]);
  }
}

void draw_wide_glyph_inverse(Plane& canvas, int col, int row, int index) {
  if (!in_table(wide_font, index)) return;
  const WideGlyph& g = wide_font[index];
  for (std::size_t r = 0; r < wide_glyph_rows; ++r) {
    put(canvas, col, Pos{row} + static_cast<Pos>(r), static_cast<std::uint8_t>(~g[r]));
    put(canvas, Pos{col} + 1, Pos{row} + static_cast<Pos>(r), static_cast<std::uint8_t>(~g[wide_glyph_rows + r]));
  }
  const Pos below = Pos{row} + static_cast<Pos>(wide_glyph_rows);
  put(canvas, col, below, 0xFF);
  put(canvas, Pos{col} + 1, below, 0xFF);
}

// The label is shifted pixel by pixel through ten 16-bit row accumulators:
// a glyph's rows enter the low byte, and each time eight pixels have left
// it the high bytes form one finished output byte. The bit counter starts
// at 1 for the blank column at the left of every label. Codes outside the
// font count as code 3 (nothing, no advance); bytes past the sixth are
// dropped, so an over-long label is cut at the field's edge.
void draw_menu_text(Plane& canvas, int col, int row, const MenuLabel& codes, std::uint8_t mask) {
  constexpr std::size_t field_bytes = 6;
  std::array<std::uint16_t, menu_glyph_rows> acc{};
  std::array<std::array<std::uint8_t, menu_glyph_rows>, field_bytes> body{};
  std::array<std::uint8_t, field_bytes> header{};
  unsigned counter = 1;

  auto shift = [&] {
    for (auto& a : acc) a = static_cast<std::uint16_t>(a << 1);
    ++counter;
    if (counter % 8 != 0) return;
    const unsigned k = counter / 8 - 1;
    if (k >= field_bytes) return;
    header[k] = mask;
    for (std::size_t r = 0; r < menu_glyph_rows; ++r) {
      body[k][r] = static_cast<std::uint8_t>((acc[r] >> 8) ^ mask);
    }
  };

  for (std::uint8_t code : codes) {
    if (code >= menu_font.size()) continue;
    const MenuGlyph& g = menu_font[code];
    for (std::size_t r = 0; r < menu_glyph_rows; ++r) acc[r] = static_cast<std::uint16_t>(acc[r] + g[r]);
    for (unsigned w = 0; w < g[menu_glyph_rows]; ++w) shift();
  }
  while (counter % 8 != 0) shift();

  for (std::size_t k = 0; k < field_bytes; ++k) {
    const Pos c = Pos{col} + static_cast<Pos>(k);
    put(canvas, c, row, header[k]);
    for (std::size_t r = 0; r < menu_glyph_rows; ++r) put(canvas, c, Pos{row} + 1 + static_cast<Pos>(r), body[k][r]);
  }
}

void draw_trigger_marker(Plane& canvas, int col, int entry) {
  if (!in_table(trigger_marker_glyphs, entry)) return;
  constexpr Pos top = 13;
  const MarkerGlyph& g = trigger_marker_glyphs[entry];
  for (std::size_t r = 0; r < marker_glyph_rows; ++r) {
    put(canvas, col, top + static_cast<Pos>(r), g[r]);
    put(canvas, Pos{col} + 1, top + static_cast<Pos>(r), g[marker_glyph_rows + r]);
  }
}

void strip_put_narrow_digit(Strip& strip, int col, int row, int digit_value) {
  if (!in_table(narrow_digits, digit_value)) return;
  put_small(strip, col, row, narrow_digits[digit_value]);
}

void strip_put_point_digit(Strip& strip, int col, int row, int digit_value) {
  if (!in_table(narrow_point_digits, digit_value)) return;
  put_small(strip, col, row, narrow_point_digits[digit_value]);
}

void strip_put_glyph(Strip& strip, int col, int row, int index) {
  if (!in_table(small_font, index)) return;
  put_small(strip, col, row, small_font[index]);
}

void draw_number_ddd(Plane& canvas, int col, int row, unsigned value) {
  plain_digit(canvas, col, row, digit(value, 2));
  plain_digit(canvas, Pos{col} + 1, row, digit(value, 1));
  plain_digit(canvas, Pos{col} + 2, row, digit(value, 0));
}

void draw_number_dd_d(Plane& canvas, int col, int row, unsigned value) {
  narrow_digit(canvas, col, row, digit(value, 2));
  point_digit(canvas, Pos{col} + 1, row, digit(value, 1));
  plain_digit(canvas, Pos{col} + 2, row, digit(value, 0));
}

void draw_number_d_dd(Plane& canvas, int col, int row, unsigned value) {
  point_digit(canvas, col, row, digit(value, 2));
  plain_digit(canvas, Pos{col} + 1, row, digit(value, 1));
  plain_digit(canvas, Pos{col} + 2, row, digit(value, 0));
}

void draw_number_d_ddd(Plane& canvas, int col, unsigned value) {
  point_digit(canvas, col, number_row, digit(value, 3));
  plain_digit(canvas, Pos{col} + 1, number_row, digit(value, 2));
  plain_digit(canvas, Pos{col} + 2, number_row, digit(value, 1));
  plain_digit(canvas, Pos{col} + 3, number_row, digit(value, 0));
}

int draw_number_dd_dd(Plane& canvas, int col, unsigned value) {
  int n = 0;
  if (const int thousands = digit(value, 3); thousands != 0) narrow_digit(canvas, Pos{col} + n++, number_row, thousands);
  point_digit(canvas, Pos{col} + n++, number_row, digit(value, 2));
  plain_digit(canvas, Pos{col} + n++, number_row, digit(value, 1));
  plain_digit(canvas, Pos{col} + n++, number_row, digit(value, 0));
  return after(col, n);
}

int draw_number_ddd_d(Plane& canvas, unsigned value) {
  int col = ddd_d_col;
  const int thousands = digit(value, 3);
  const int hundreds = digit(value, 2);
  if (thousands != 0) narrow_digit(canvas, col++, number_row, thousands);
  if (hundreds != 0 || thousands != 0) narrow_digit(canvas, col++, number_row, hundreds);
  point_digit(canvas, col++, number_row, digit(value, 1));
  plain_digit(canvas, col++, number_row, digit(value, 0));
  return col;
}

int draw_level_number(Plane& canvas, unsigned value) {
  int col = level_col;
  const int hundreds = digit(value, 2);
  const int tens = digit(value, 1);
  if (hundreds != 0) plain_digit(canvas, col++, level_row, hundreds);
  if (hundreds != 0 || tens != 0) plain_digit(canvas, col++, level_row, tens);
  plain_digit(canvas, col++, level_row, digit(value, 0));
  return col;
}

}  // namespace vr
