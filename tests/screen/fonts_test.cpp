// The pixels and properties of the glyph tables that the screens rely on;
// the rest of the artwork is free and not restated here.
#include "screen/fonts.h"

#include <gtest/gtest.h>

#include <string>

namespace vr {
namespace {

bool lit(std::uint8_t row, int pixel) { return (row & (0x80 >> pixel)) != 0; }

TEST(SmallFont, FixedPixels) {
  // "." and the minus: exactly the pixels stated, nothing else.
  for (int r = 0; r < 9; ++r) {
    EXPECT_EQ(small_font[42][r], r >= 7 ? 0x01 : 0x00) << "point row " << r;
    EXPECT_EQ(small_font[72][r], r == 4 ? 0x7C : 0x00) << "minus row " << r;
  }
  EXPECT_EQ(small_font[89], small_font[72]);
  EXPECT_EQ(small_font[94], small_font[93]);
  EXPECT_EQ(small_font[95], small_font[93]);
  for (std::uint8_t row : small_font[85]) EXPECT_EQ(row, 0);
}

TEST(SmallFont, LettersAndDigitsLeaveColumnZeroBlank) {
  for (int i = 0; i <= 36; ++i)
    for (int r = 0; r < 9; ++r) EXPECT_FALSE(lit(small_font[i][r], 0)) << "glyph " << i << " row " << r;
  for (int i = 46; i <= 71; ++i)
    for (int r = 0; r < 9; ++r) EXPECT_FALSE(lit(small_font[i][r], 0)) << "glyph " << i << " row " << r;
}

TEST(SmallFont, MarkerPixelsAtTheRightEdge) {
  // Pixels in columns 6..7 that join a marker to its head or its stroke.
  struct Case {
    int index;
    std::uint8_t rows3to5[3];  // pixels 6..7 of rows 3, 4, 5 as 0b(6)(7)
  };
  const Case cases[] = {
      {74, {0, 1, 0}}, {75, {0, 1, 0}}, {93, {0, 1, 0}},  // inside: one pixel at column 7 of row 4
      {76, {1, 3, 0}}, {77, {1, 3, 0}},                   // rising: (7, 3) and (6..7, 4)
      {79, {0, 3, 1}}, {80, {0, 3, 1}},                   // falling: (6..7, 4) and (7, 5)
  };
  for (const Case& c : cases) {
    for (int r = 0; r < 9; ++r) {
      const int want = r >= 3 && r <= 5 ? c.rows3to5[r - 3] : 0;
      EXPECT_EQ(small_font[c.index][r] & 0x03, want) << "glyph " << c.index << " row " << r;
    }
  }
}

TEST(SmallFont, PennantsAndPulses) {
  for (int index : {78, 81}) {
    for (int r = 0; r < 9; ++r) EXPECT_EQ(lit(small_font[index][r], 1), r >= 1 && r <= 7) << "stem of " << index << " row " << r;
  }
  // The flags: to the right of the stem only in rows 1..4 (78) or 4..7 (81).
  for (int r = 0; r < 9; ++r) {
    EXPECT_EQ((small_font[78][r] & 0x3F) != 0, r >= 1 && r <= 4) << "78 row " << r;
    EXPECT_EQ((small_font[81][r] & 0x3F) != 0, r >= 4 && r <= 7) << "81 row " << r;
  }
  // Positive pulse: both sides low on row 8, the middle high on row 1; the negative one mirrored.
  EXPECT_TRUE(lit(small_font[90][8], 0) && lit(small_font[90][8], 7) && !lit(small_font[90][8], 4));
  EXPECT_TRUE(lit(small_font[90][1], 4) && !lit(small_font[90][1], 0));
  EXPECT_TRUE(lit(small_font[91][1], 0) && lit(small_font[91][1], 7) && !lit(small_font[91][1], 4));
  EXPECT_TRUE(lit(small_font[91][8], 4) && !lit(small_font[91][8], 0));
}

TEST(NarrowDigits, SmallDigitsMovedLeftAndThePoint) {
  for (int d = 0; d < 10; ++d) {
    for (int r = 0; r < 9; ++r) {
      const std::string at = "digit " + std::to_string(d) + " row " + std::to_string(r);
      EXPECT_EQ(narrow_digits[d][r], static_cast<std::uint8_t>(small_font[d][r] << 1)) << at;
      EXPECT_EQ(narrow_digits[d][r] & 0x03, 0) << at << ": pixels 6..7 must stay free for the point";
      EXPECT_EQ(narrow_point_digits[d][r], narrow_digits[d][r] | (r >= 7 ? 0x01 : 0x00)) << at;
    }
  }
}

TEST(MenuFont, AdvanceWidthsAndInkInsideThem) {
  // Advance per code, as the labels of the menus are laid out with them.
  const int widths[57] = {8, 4, 5, 0, 6, 5, 6, 6, 5, 5, 6, 6, 2, 4, 5, 8, 6, 6, 5, 6, 6, 5, 6, 6, 6, 8, 6, 5, 5,
                          5, 5, 5, 4, 5, 5, 2, 3, 4, 2, 8, 5, 5, 5, 5, 3, 4, 4, 5, 6, 4, 6, 4, 7, 7, 4, 4, 4};
  for (int i = 0; i < 57; ++i) {
    EXPECT_EQ(menu_font[i][10], widths[i]) << "code " << i;
    // Ink beyond the advance would overlap the next glyph in a label.
    const std::uint8_t outside = static_cast<std::uint8_t>(0xFF >> widths[i]);
    for (int r = 0; r < 10; ++r) EXPECT_EQ(menu_font[i][r] & outside, 0) << "code " << i << " row " << r;
  }
  for (int code : {0, 3, 54})
    for (int r = 0; r < 10; ++r) EXPECT_EQ(menu_font[code][r], 0) << "space code " << code;
}

TEST(MenuFont, VerticalBands) {
  const int descenders[] = {33, 36, 42, 43, 50};  // g j p q y
  for (int i = 0; i < 57; ++i) {
    bool descends = false;
    for (int d : descenders) descends |= d == i;
    const bool below = menu_font[i][8] != 0 || menu_font[i][9] != 0;
    EXPECT_EQ(below, descends) << "code " << i;
  }
  for (int i = 27; i <= 51; ++i) {  // lower case: nothing above row 2 except ascenders and dots
    if (i == 28 || i == 30 || i == 32 || i == 34 || i == 35 || i == 36 || i == 37 || i == 38 || i == 46) continue;
    EXPECT_EQ(menu_font[i][0] | menu_font[i][1], 0) << "code " << i;
    EXPECT_NE(menu_font[i][2], 0) << "code " << i << ": x-height starts at row 2";
  }
  for (int code : {52, 53})  // "+" and "-" in pixel columns 1..5
    for (int r = 0; r < 10; ++r) EXPECT_EQ(menu_font[code][r] & 0x83, 0) << "code " << code;
}

TEST(WideFont, CopiesBlankAndIcons) {
  EXPECT_EQ(wide_font[23], wide_font[74]);
  for (std::uint8_t b : wide_font[96]) EXPECT_EQ(b, 0);
  for (int i = 0; i < 119; ++i) {
    if (i == 96) continue;
    int ink = 0;
    for (std::uint8_t b : wide_font[i]) ink += b != 0;
    EXPECT_GT(ink, 0) << "entry " << i << " is blank";
  }
  // Rising edge: low line on row 10 at the left, high line on row 5 at the right; falling mirrored.
  auto px = [](int entry, int x, int row) {
    const std::uint8_t byte = wide_font[entry][static_cast<std::size_t>(x < 8 ? row : 16 + row)];
    return lit(byte, x % 8);
  };
  EXPECT_TRUE(px(60, 0, 10) && px(60, 15, 5) && !px(60, 0, 5) && !px(60, 15, 10));
  EXPECT_TRUE(px(83, 0, 5) && px(83, 15, 10) && !px(83, 0, 10) && !px(83, 15, 5));
  // Average mode: solid top on row 5 and base on row 13 reaching both cell edges.
  EXPECT_TRUE(px(64, 0, 13) && px(64, 15, 13) && px(64, 8, 5) && px(64, 6, 9) && px(64, 11, 9));
  // Sample mode: the same pulse dotted: the sides solid, the top not.
  bool top_gap = false;
  for (int x = 6; x <= 11; ++x) top_gap |= !px(63, x, 5);
  EXPECT_TRUE(top_gap && px(63, 6, 9) && px(63, 11, 9));
}

TEST(WideFont, UnifontRowsSplitIntoLeftAndRightBytes) {
  // Unifont's 口 (115): a box from pixel 2 to pixel 12, top row 2, bottom row 13.
  for (int r = 3; r <= 12; ++r) {
    EXPECT_EQ(wide_font[115][r], 0x20) << "left byte of row " << r;
    EXPECT_EQ(wide_font[115][16 + r], 0x08) << "right byte of row " << r;
  }
  EXPECT_EQ(wide_font[115][2], 0x3F);
  EXPECT_EQ(wide_font[115][16 + 2], 0xF8);
}

}  // namespace
}  // namespace vr
