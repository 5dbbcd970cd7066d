// Digit layouts, signs, units and padding of the readout lines.
#include "readouts/digits.h"

#include <gtest/gtest.h>

#include "strip_text.h"

namespace vr {
namespace {

constexpr int row = 48;

// Each expectation decodes drawn cells back into text, which needs drawn glyphs, so SetUp skips
// the test body while the font tables are blank.
class DigitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::fonts_drawn()) GTEST_SKIP() << "glyph tables are still blank";
  }
  Strip strip{};
};

// The decimal point shares a cell with the digit before it, so text length and column count
// differ: "9.99" is four characters but fills columns 34 to 36 and returns 37.
TEST_F(DigitsTest, LayoutsPlaceThePointAndDropLeadingZeros) {
  struct Case {
    Layout layout;
    std::uint16_t v;
    const char* text;  // columns 34.. up to the returned column
    int end;
  } cases[] = {
      {Layout::d_ddd, 0, "0.000", 38},   {Layout::d_ddd, 1234, "1.234", 38},
      {Layout::d_ddd, 5, "0.005", 38},   {Layout::dd_dd, 0, "0.00", 37},
      {Layout::dd_dd, 999, "9.99", 37},  {Layout::dd_dd, 1000, "10.00", 38},
      {Layout::dd_dd, 1234, "12.34", 38}, {Layout::dd_dd, 5, "0.05", 37},
      {Layout::ddd_d, 0, "0.0", 36},     {Layout::ddd_d, 56, "5.6", 36},
      {Layout::ddd_d, 999, "99.9", 37},  {Layout::ddd_d, 1000, "100.0", 38},
      {Layout::ddd_d, 1005, "100.5", 38}, {Layout::ddd_d, 9999, "999.9", 38},
  };
  for (const Case& c : cases) {
    // A zeroed strip for each case lets column 33 prove that it was left alone.
    Strip s{};
    int end = 0;
    switch (c.layout) {
      case Layout::d_ddd: end = put_d_ddd(s, row, c.v); break;
      case Layout::dd_dd: end = put_dd_dd(s, row, c.v); break;
      case Layout::ddd_d: end = put_ddd_d(s, row, c.v); break;
    }
    std::string text;
    for (int col = 34; col < end; ++col) text += test::cell_text(s, col, row);
    EXPECT_EQ(text, c.text) << "v=" << c.v << " layout=" << static_cast<int>(c.layout);
    EXPECT_EQ(end, c.end) << "v=" << c.v;
    EXPECT_EQ(test::strip_cell(s, 33, row), SmallGlyph{}) << "unsigned layouts leave column 33";
  }
}

// Column 33 depends on the sign argument: Sign::Minus draws it, Sign::Blank erases it, and
// Sign::None leaves the earlier "-" standing, which is why those expected lines still begin with
// one. The 65535 case therefore reads "----": the old sign followed by the three-dash mark.
TEST_F(DigitsTest, WholeLinesCarrySignUnitAndPadding) {
  struct Case {
    Layout layout;
    std::uint32_t v;
    Unit unit;
    Sign sign;
    const char* line;  // columns 33..39 over an earlier "-8.888kHz"
  } cases[] = {
      {Layout::ddd_d, 1000, Unit::mV, Sign::Blank, " 100.0mV"},
      {Layout::d_ddd, 1000, Unit::V, Sign::Minus, "-1.000V "},
      {Layout::dd_dd, 100, Unit::kV, Sign::Blank, " 1.00kV "},
      {Layout::d_ddd, 5000, Unit::kHz, Sign::None, "-5.000kHz"},
      {Layout::ddd_d, 99, Unit::Hz, Sign::None, "-9.9Hz  "},
      {Layout::dd_dd, 1234, Unit::MHz, Sign::None, "-12.34MHz"},
      {Layout::ddd_d, 15, Unit::ns, Sign::None, "-1.5ns  "},
      {Layout::dd_dd, 150, Unit::us, Sign::None, "-1.50us "},
      {Layout::d_ddd, 200, Unit::ms, Sign::None, "-0.200ms"},
      // Nothing fits 10000 or more: the mark, and no stale sign before it.
      {Layout::ddd_d, 10000, Unit::mV, Sign::Minus, " ---   "},
      {Layout::dd_dd, 65535, Unit::kHz, Sign::None, "----   "},
  };
  for (const Case& c : cases) {
    Strip s{};
    // The earlier line fills columns 33 to 39, so a cell the second call fails to overwrite or pad
    // shows up in the comparison.
    put_readout(s, row, Layout::d_ddd, 8888, Unit::kHz, Sign::Minus);  // a full earlier line
    put_readout(s, row, c.layout, c.v, c.unit, c.sign);
    EXPECT_EQ(test::row_text(s, row), c.line) << "v=" << c.v;
  }
}

TEST_F(DigitsTest, BlankSignErasesAnEarlierMinus) {
  put_signed_dd_dd(strip, row, 1234, true);
  ASSERT_EQ(test::cell_text(strip, 33, row), "-");
  // 987 prints as "9.87", one column shorter than 12.34, so the returned column drops from 38 to
  // 37.
  EXPECT_EQ(put_signed_dd_dd(strip, row, 987, false), 37);
  EXPECT_EQ(test::cell_text(strip, 33, row), " ");
  EXPECT_EQ(put_signed_d_ddd(strip, row, 1, false), 38);
  EXPECT_EQ(put_signed_ddd_d(strip, row, 1, false), 36);
}

// Padding covers the given column through 39. Starting at 40 must write nothing, and starting at
// 39 must change that one cell and leave 38 untouched.
TEST_F(DigitsTest, PadToEndStopsAtTheLastColumn) {
  Strip s{};
  pad_to_end(s, row, 40);
  EXPECT_EQ(s, Strip{});
  pad_to_end(s, row, 39);
  EXPECT_EQ(test::strip_cell(s, 39, row), small_font[glyph::blank]);
  EXPECT_EQ(test::strip_cell(s, 38, row), SmallGlyph{});
}

}  // namespace
}  // namespace vr
