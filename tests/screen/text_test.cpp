/*
 * Checks the text drawing routines byte for byte against the font tables. The tests fill a plane
 * or strip with a sentinel, draw into it, compare the bytes the drawing should cover, and then
 * require that the rest still holds the sentinel. Menu labels are compared with a second,
 * pixel-by-pixel rendering built here, and number fields with a list of the digit faces expected
 * in each column. The bounds tests drive the same routines with extreme positions, indices and
 * values, between guard bands that must come through unchanged.
 */
#include "screen/text.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "screen/fonts.h"

namespace vr {
namespace {

// The bit pattern is neither blank nor solid, so a stray write of 0x00 or 0xFF always shows
// against it.
constexpr std::uint8_t sentinel = 0xA5;

// The column counts bytes, not pixels: a row is 40 bytes for 320 pixels, so column 5 starts at
// pixel 40.
std::uint8_t at(const Plane& p, int col, int row) { return p[static_cast<std::size_t>(row * 40 + col)]; }

std::unique_ptr<Plane> filled_plane(std::uint8_t v = sentinel) {
  auto p = std::make_unique<Plane>();
  p->fill(v);
  return p;
}

// Every byte outside the listed columns x rows must still hold the sentinel.
void expect_untouched_outside(const Plane& p, int col0, int cols, int row0, int rows, const std::string& what) {
  for (int r = 0; r < 240; ++r) {
    for (int c = 0; c < 40; ++c) {
      const bool inside = c >= col0 && c < col0 + cols && r >= row0 && r < row0 + rows;
      if (!inside && at(p, c, r) != sentinel) {
        ADD_FAILURE() << what << ": byte (" << c << ", " << r << ") written";
        // One stray byte is enough to fail; returning here keeps a bad drawing from reporting
        // thousands of them.
        return;
      }
    }
  }
}

// ---- Glyph primitives --------------------------------------------------

TEST(GlyphPrimitives, PlainAndInverseGlyphRows) {
  auto p = filled_plane();
  draw_glyph(*p, 5, 20, 14);
  for (int r = 0; r < 9; ++r) EXPECT_EQ(at(*p, 5, 20 + r), small_font[14][r]) << "row " << r;
  expect_untouched_outside(*p, 5, 1, 20, 9, "draw_glyph");

  p = filled_plane();
  // The inverse form is two rows taller than the plain one: a solid line at row 30, the nine
  // inverted glyph rows at 31 to 39, and a solid line at row 40.
  draw_glyph_inverse(*p, 7, 30, 14);
  EXPECT_EQ(at(*p, 7, 30), 0xFF);
  for (int r = 0; r < 9; ++r) EXPECT_EQ(at(*p, 7, 31 + r), static_cast<std::uint8_t>(~small_font[14][r])) << "row " << r;
  EXPECT_EQ(at(*p, 7, 40), 0xFF);
  expect_untouched_outside(*p, 7, 1, 30, 11, "draw_glyph_inverse");
}

TEST(GlyphPrimitives, WideGlyphHalvesAndInverseLine) {
  const WideGlyph& g = wide_font[12];
  auto p = filled_plane();
  draw_wide_glyph(*p, 10, 50, 12);
  // A wide glyph is stored as 16 bytes for its left half and then 16 for its right, so both halves
  // of row r are at g[r] and g[16 + r].
  for (int r = 0; r < 16; ++r) {
    EXPECT_EQ(at(*p, 10, 50 + r), g[r]) << "left row " << r;
    EXPECT_EQ(at(*p, 11, 50 + r), g[16 + r]) << "right row " << r;
  }
  expect_untouched_outside(*p, 10, 2, 50, 16, "draw_wide_glyph");

  p = filled_plane();
  draw_wide_glyph_inverse(*p, 10, 50, 12);
  for (int r = 0; r < 16; ++r) {  // the inverted first row is at the given row: no line above
    EXPECT_EQ(at(*p, 10, 50 + r), static_cast<std::uint8_t>(~g[r])) << "left row " << r;
    EXPECT_EQ(at(*p, 11, 50 + r), static_cast<std::uint8_t>(~g[16 + r])) << "right row " << r;
  }
  // The only solid line is below the glyph, at 50 + 16 = 66, which makes the inverse form 17 rows
  // high.
  EXPECT_EQ(at(*p, 10, 66), 0xFF);
  EXPECT_EQ(at(*p, 11, 66), 0xFF);
  expect_untouched_outside(*p, 10, 2, 50, 17, "draw_wide_glyph_inverse");
}

TEST(GlyphPrimitives, TriggerMarkerEntries) {
  // Expected pixels per entry as (row, first pixel, last pixel) runs over the 16-pixel cell.
  struct Run {
    int row, first, last;
  };
  std::vector<std::vector<Run>> expected;
  // The first eight entries are one downward triangle, 7, 5, 3 and 1 pixels wide, moved right by k
  // pixels. For k = 3 the runs are 4 to 10, 5 to 9, 6 to 8 and the single pixel 7.
  for (int k = 0; k < 8; ++k) expected.push_back({{1, k + 1, k + 7}, {2, k + 2, k + 6}, {3, k + 3, k + 5}, {4, k + 4, k + 4}});
  expected.push_back({{0, 7, 7}, {1, 6, 7}, {2, 5, 9}, {3, 6, 7}, {4, 7, 7}});
  expected.push_back({{0, 13, 13}, {1, 13, 14}, {2, 11, 15}, {3, 13, 14}, {4, 13, 13}});

  for (int e = 0; e < 10; ++e) {
    auto p = filled_plane();
    draw_trigger_marker(*p, 20, e);
    for (int row = 0; row < 5; ++row) {
      for (int x = 0; x < 16; ++x) {
        bool lit = false;
        for (const Run& run : expected[e]) lit |= run.row == row && x >= run.first && x <= run.last;
        // Byte column 20 begins at pixel 160 and the marker's top row is 13, so cell pixel (0, 0)
        // is screen pixel (160, 13). Unlit pixels are checked too, so the marker has to overwrite
        // the sentinel across its whole cell.
        EXPECT_EQ(pixel_lit(*p, 160 + x, 13 + row), lit) << "entry " << e << " row " << row << " pixel " << x;
      }
    }
    expect_untouched_outside(*p, 20, 2, 13, 5, "draw_trigger_marker entry " + std::to_string(e));
  }
}

TEST(GlyphPrimitives, StripIndexing) {
  Strip strip;
  strip.fill(sentinel);
  // Strip columns are given as screen columns 33 to 39 and stored as 0 to 6, seven bytes a row.
  // Column 36 at row 100 therefore lands at 7 * 100 + 3 = 703.
  strip_put_narrow_digit(strip, 33, 0, 4);
  strip_put_point_digit(strip, 36, 100, 7);
  strip_put_glyph(strip, 39, 231, 20);  // last rows of the strip's last column
  for (std::size_t i = 0; i < strip.size(); ++i) {
    const std::size_t c = i % 7, r = i / 7;
    std::uint8_t want = sentinel;
    if (c == 0 && r < 9) want = narrow_digits[4][r];
    if (c == 3 && r >= 100 && r < 109) want = narrow_point_digits[7][r - 100];
    if (c == 6 && r >= 231) want = small_font[20][r - 231];
    ASSERT_EQ(strip[i], want) << "column " << 33 + c << " row " << r;
  }
}

// ---- Menu labels -------------------------------------------------------

// Independent reference: place each glyph's pixels at x = 1 + the advances
// before it, and emit whole bytes up to the last pixel column used.
struct Field {
  // The zeros matter: bytes past the end of the text stay 0 in the reference, so the comparison
  // also requires the drawing to clear the unused part of the field, in inverse mode as well.
  std::array<std::array<std::uint8_t, 11>, 6> rows{};  // [byte][row 0 = header]
};

Field reference_label(const MenuLabel& codes, std::uint8_t mask) {
  // The field is 6 bytes, or 48 pixels, wide; pixels that would fall beyond it are dropped instead
  // of being placed.
  std::array<std::array<bool, 48>, 10> pix{};
  int x = 1;
  for (std::uint8_t c : codes) {
    const MenuGlyph& g = menu_font[c];
    for (int r = 0; r < 10; ++r)
      for (int b = 0; b < 8; ++b)
        if ((g[r] & (0x80 >> b)) && x + b < 48) pix[r][x + b] = true;
    // The first ten bytes of a menu glyph are its rows and the eleventh is its advance, the
    // distance in pixels to the next glyph.
    x += g[10];
  }
  // Rounds the end position up to whole bytes: x = 47 gives 54 / 8 = 6 bytes, and x = 1, with
  // nothing advanced, still gives 1. The header and the inversion cover just these bytes.
  const int used = (x + 7) / 8;
  Field f;
  for (int k = 0; k < used && k < 6; ++k) {
    f.rows[k][0] = mask;
    for (int r = 0; r < 10; ++r) {
      std::uint8_t byte = 0;
      for (int b = 0; b < 8; ++b)
        if (pix[r][8 * k + b]) byte = static_cast<std::uint8_t>(byte | (0x80 >> b));
      // XOR with 0xFF inverts the byte and with 0x00 leaves it, so one expression serves both
      // modes. Row 0 is the header, hence r + 1.
      f.rows[k][r + 1] = static_cast<std::uint8_t>(byte ^ mask);
    }
  }
  return f;
}

TEST(MenuText, MatchesPixelPlacementAndClearsField) {
  struct Case {
    const char* name;
    MenuLabel codes;
    int text_bytes;  // bytes that carry the header line in inverse mode
  };
  const Case cases[] = {
      {"\" DC\"", {0, 3, 7, 6, 3, 3, 3, 3, 3, 3}, 3},
      {"empty", {3, 3, 3, 3, 3, 3, 3, 3, 3, 3}, 1},
      {"\"Math\"", {15, 27, 46, 34, 3, 3, 3, 3, 3, 3}, 3},
      {"47 pixels: MMMMM+", {15, 15, 15, 15, 15, 52, 3, 3, 3, 3}, 6},
      {"\"Ch1␣Coupl\"", {6, 34, 1, 54, 6, 41, 47, 42, 38, 3}, 6},
  };
  for (const Case& c : cases) {
    for (std::uint8_t mask : {std::uint8_t{0x00}, std::uint8_t{0xFF}}) {
      auto p = filled_plane();
      draw_menu_text(*p, 30, 100, c.codes, mask);
      const Field want = reference_label(c.codes, mask);
      for (int k = 0; k < 6; ++k) {
        // The header width is also checked against the count written in the case, so a mistake in
        // the reference's own rounding cannot hide one in the drawing.
        EXPECT_EQ(at(*p, 30 + k, 100), k < c.text_bytes ? mask : 0) << c.name << " mask " << int(mask) << " header " << k;
        for (int r = 0; r < 11; ++r)
          EXPECT_EQ(at(*p, 30 + k, 100 + r), want.rows[k][r]) << c.name << " mask " << int(mask) << " byte " << k << " row " << r;
      }
      expect_untouched_outside(*p, 30, 6, 100, 11, c.name);
    }
  }
}

TEST(MenuText, OverlongLabelIsCutAtTheField) {
  const MenuLabel codes{15, 15, 15, 15, 15, 15, 15, 15, 15, 15};  // 80 pixels
  auto p = filled_plane();
  draw_menu_text(*p, 10, 0, codes, 0xFF);
  // The label wants 80 pixels and the field has 48, so the header runs over all six bytes and has
  // to stop there.
  for (int k = 0; k < 6; ++k) EXPECT_EQ(at(*p, 10 + k, 0), 0xFF);
  expect_untouched_outside(*p, 10, 6, 0, 11, "80-pixel label");
}

// ---- Number fields -----------------------------------------------------

enum class Face { plain, narrow, point };

struct Cell {
  Face face;
  int digit;
};

// Picks the table for a digit's face. In the small font the digits are the first ten glyphs, so
// the digit itself is the index.
const SmallGlyph& glyph_of(Cell c) {
  switch (c.face) {
    case Face::narrow: return narrow_digits[c.digit];
    case Face::point: return narrow_point_digits[c.digit];
    case Face::plain: break;
  }
  return small_font[c.digit];
}

TEST(NumberFields, LayoutsAndReturnedColumns) {
  constexpr Face P = Face::plain, N = Face::narrow, D = Face::point;
  struct Case {
    const char* name;
    // Drawing functions that return nothing are wrapped to return a fixed column, so that a single
    // loop can run every case; the others pass on the column they computed.
    std::function<int(Plane&)> draw;  // returns the column after the field
    int col, row;
    std::vector<Cell> cells;
  };
  // The expected cells show where the point goes and which digits are narrow. 625 as dd_d reads
  // 62.5: a narrow 6, a 2 with its point, a plain 5. Leading zeros are dropped where the number of
  // cells varies, but one digit stays before the point: 5 as ddd_d is drawn as 0.5 in two cells.
  const Case cases[] = {
      {"ddd 100", [](Plane& p) { draw_number_ddd(p, 4, 60, 100); return 7; }, 4, 60, {{P, 1}, {P, 0}, {P, 0}}},
      {"ddd 7", [](Plane& p) { draw_number_ddd(p, 4, 60, 7); return 7; }, 4, 60, {{P, 0}, {P, 0}, {P, 7}}},
      {"ddd 1234 keeps low digits", [](Plane& p) { draw_number_ddd(p, 4, 60, 1234); return 7; }, 4, 60, {{P, 2}, {P, 3}, {P, 4}}},
      {"dd_d 625", [](Plane& p) { draw_number_dd_d(p, 8, 9, 625); return 11; }, 8, 9, {{N, 6}, {D, 2}, {P, 5}}},
      {"d_dd 250", [](Plane& p) { draw_number_d_dd(p, 8, 9, 250); return 11; }, 8, 9, {{D, 2}, {P, 5}, {P, 0}}},
      {"d_ddd 2500", [](Plane& p) { draw_number_d_ddd(p, 20, 2500); return 24; }, 20, 3, {{D, 2}, {P, 5}, {P, 0}, {P, 0}}},
      {"dd_dd 2500", [](Plane& p) { return draw_number_dd_dd(p, 20, 2500); }, 20, 3, {{N, 2}, {D, 5}, {P, 0}, {P, 0}}},
      {"dd_dd 999", [](Plane& p) { return draw_number_dd_dd(p, 20, 999); }, 20, 3, {{D, 9}, {P, 9}, {P, 9}}},
      {"dd_dd 1000", [](Plane& p) { return draw_number_dd_dd(p, 20, 1000); }, 20, 3, {{N, 1}, {D, 0}, {P, 0}, {P, 0}}},
      {"ddd_d 1000", [](Plane& p) { return draw_number_ddd_d(p, 1000); }, 13, 3, {{N, 1}, {N, 0}, {D, 0}, {P, 0}}},
      {"ddd_d 1234", [](Plane& p) { return draw_number_ddd_d(p, 1234); }, 13, 3, {{N, 1}, {N, 2}, {D, 3}, {P, 4}}},
      {"ddd_d 250", [](Plane& p) { return draw_number_ddd_d(p, 250); }, 13, 3, {{N, 2}, {D, 5}, {P, 0}}},
      {"ddd_d 50", [](Plane& p) { return draw_number_ddd_d(p, 50); }, 13, 3, {{D, 5}, {P, 0}}},
      {"ddd_d 5", [](Plane& p) { return draw_number_ddd_d(p, 5); }, 13, 3, {{D, 0}, {P, 5}}},
  };
  for (const Case& c : cases) {
    auto p = filled_plane();
    const int next = c.draw(*p);
    // The next free column follows from the cells drawn: 250 as ddd_d starts at column 13, takes
    // three cells and returns 16.
    EXPECT_EQ(next, c.col + static_cast<int>(c.cells.size())) << c.name;
    for (std::size_t i = 0; i < c.cells.size(); ++i)
      for (int r = 0; r < 9; ++r)
        EXPECT_EQ(at(*p, c.col + static_cast<int>(i), c.row + r), glyph_of(c.cells[i])[r]) << c.name << " digit " << i << " row " << r;
    expect_untouched_outside(*p, c.col, static_cast<int>(c.cells.size()), c.row, 9, c.name);
  }
}

TEST(NumberFields, LevelNumberDropsLeadingZeros) {
  struct Case {
    unsigned value;
    std::vector<int> digits;
  };
  const Case cases[] = {{7, {7}}, {0, {0}}, {40, {4, 0}}, {105, {1, 0, 5}}, {999, {9, 9, 9}}};
  for (const Case& c : cases) {
    auto p = filled_plane();
    // The number starts at column 34 and grows to the right, so 105 returns 37, while 0 still
    // takes one digit and returns 35.
    EXPECT_EQ(draw_level_number(*p, c.value), 34 + static_cast<int>(c.digits.size())) << c.value;
    for (std::size_t i = 0; i < c.digits.size(); ++i)
      for (int r = 0; r < 9; ++r) EXPECT_EQ(at(*p, 34 + static_cast<int>(i), 124 + r), small_font[c.digits[i]][r]) << c.value;
    expect_untouched_outside(*p, 34, static_cast<int>(c.digits.size()), 124, 9, "level " + std::to_string(c.value));
  }
}

// ---- Bounds ------------------------------------------------------------

// A plane between guard bands: any write outside the 9600 bytes lands in a guard.
struct Guarded {
  // The three members are byte arrays and lie next to each other, so an index just below or above
  // the plane lands in a guard and not in unrelated memory.
  std::array<std::uint8_t, 8192> before;
  Plane plane;
  std::array<std::uint8_t, 8192> after;
};

TEST(Bounds, NoPrimitiveWritesOutsideCanvasOrStrip) {
  // 33 and 39 are the strip's first and last columns and 39 is also the canvas's last, so their
  // neighbours test both edges. INT_MIN and INT_MAX are there for sums such as col + 1, which
  // would overflow if taken before the range check.
  const int cols[] = {INT_MIN, -100000, -2, -1, 0, 32, 33, 38, 39, 40, 41, 100000, INT_MAX};
  // At -17 even the 17-row inverse wide glyph lies wholly above the plane. An 11-row label fits
  // exactly at 229, ending on row 239, and is one row too low at 230.
  const int rows[] = {INT_MIN, -100000, -17, -1, 0, 229, 230, 239, 240, 100000, INT_MAX};
  const int indices[] = {INT_MIN, -1, 0, 9, 10, 95, 96, 118, 119, 255, INT_MAX};
  const unsigned values[] = {0, 999, 1000, 9999, 10000, 65535, UINT_MAX};
  const MenuLabel long_label{15, 25, 15, 25, 15, 25, 15, 25, 15, 25};
  const MenuLabel bad_codes{57, 200, 255, 15, 3, 3, 3, 3, 3, 3};

  auto g = std::make_unique<Guarded>();
  g->before.fill(sentinel);
  g->after.fill(sentinel);
  struct GuardedStrip {
    std::array<std::uint8_t, 4096> before;
    Strip strip;
    std::array<std::uint8_t, 4096> after;
  };
  auto s = std::make_unique<GuardedStrip>();
  s->before.fill(sentinel);
  s->after.fill(sentinel);

  // ASSERT_EQ leaves only this lambda, so the loops go on after a hit. The guards are not
  // refilled, and a damaged one fails again at each later check: the first message is the one that
  // names the column at fault.
  auto check = [&](const std::string& what) {
    for (std::uint8_t b : g->before) ASSERT_EQ(b, sentinel) << what;
    for (std::uint8_t b : g->after) ASSERT_EQ(b, sentinel) << what;
    for (std::uint8_t b : s->before) ASSERT_EQ(b, sentinel) << what;
    for (std::uint8_t b : s->after) ASSERT_EQ(b, sentinel) << what;
  };

  Plane& p = g->plane;
  for (int col : cols) {
    for (int row : rows) {
      for (int i : indices) {
        draw_glyph(p, col, row, i);
        draw_glyph_inverse(p, col, row, i);
        draw_wide_glyph(p, col, row, i);
        draw_wide_glyph_inverse(p, col, row, i);
        strip_put_narrow_digit(s->strip, col, row, i);
        strip_put_point_digit(s->strip, col, row, i);
        strip_put_glyph(s->strip, col, row, i);
      }
      draw_menu_text(p, col, row, long_label, 0xFF);
      draw_menu_text(p, col, row, bad_codes, 0x00);
      for (unsigned v : values) {
        draw_number_ddd(p, col, row, v);
        draw_number_dd_d(p, col, row, v);
        draw_number_d_dd(p, col, row, v);
      }
    }
    for (int i : indices) draw_trigger_marker(p, col, i);
    for (unsigned v : values) {
      draw_number_d_ddd(p, col, v);
      draw_number_dd_dd(p, col, v);
    }
    check("col " + std::to_string(col));
  }
  for (unsigned v : values) {
    draw_number_ddd_d(p, v);
    draw_level_number(p, v);
  }
  check("fixed-position fields");
  // Adding the four cells to INT_MAX would overflow, so the returned column has to stop at
  // INT_MAX.
  EXPECT_EQ(draw_number_dd_dd(p, INT_MAX, 2500), INT_MAX);
}

TEST(Bounds, ClippingKeepsTheVisibleRows) {
  auto p = filled_plane();
  draw_glyph(*p, 3, 235, 8);  // rows 235..239 visible, 240..243 dropped
  for (int r = 0; r < 5; ++r) EXPECT_EQ(at(*p, 3, 235 + r), small_font[8][r]);
  expect_untouched_outside(*p, 3, 1, 235, 5, "bottom edge");

  p = filled_plane();
  // Glyph row 10 falls on plane row 0, which leaves rows 10 to 15 at 0 to 5 and the solid line at
  // -10 + 16 = 6: seven rows in all.
  draw_wide_glyph_inverse(*p, 39, -10, 4);  // right half and the top 10 rows are off the plane
  for (int r = 0; r < 6; ++r) EXPECT_EQ(at(*p, 39, r), static_cast<std::uint8_t>(~wide_font[4][10 + r]));
  EXPECT_EQ(at(*p, 39, 6), 0xFF);
  expect_untouched_outside(*p, 39, 1, 0, 7, "top-right corner");

  p = filled_plane();
  const MenuLabel dc{0, 3, 7, 6, 3, 3, 3, 3, 3, 3};
  // The text takes the first three bytes, 36 to 38; column 39 belongs to the cleared rest of the
  // field, so its header byte is 0 even in inverse mode.
  draw_menu_text(*p, 36, 0, dc, 0xFF);  // columns 36..39 kept, 40 and 41 dropped
  for (int k = 0; k < 3; ++k) EXPECT_EQ(at(*p, 36 + k, 0), 0xFF);
  EXPECT_EQ(at(*p, 39, 0), 0x00);
  expect_untouched_outside(*p, 36, 4, 0, 11, "right edge");

  Strip strip;
  strip.fill(sentinel);
  // In a row of 7 bytes column 32 would have index -1 and column 40 index 7, the first byte of the
  // next row. Without a column check either would write into a wrong place.
  strip_put_glyph(strip, 32, 0, 8);  // column 32 is left of the strip: dropped, not wrapped
  strip_put_glyph(strip, 40, 0, 8);
  for (std::uint8_t b : strip) ASSERT_EQ(b, sentinel);
}

}  // namespace
}  // namespace vr
