/*
 * Plots small hand-made records into blank or patterned planes and checks which pixels end up lit.
 * In a column trace, point i lands at x 263 - i and value v at row v - 9, with rows 19 to 217 as
 * the visible window. The tests cover the ways neighbouring points are joined, what happens to
 * pixels already in the plane, the math and XY views built from two channel records, and the
 * layers published from a trace.
 */
#include "render/traces.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace vr {
namespace {

using Points = std::array<std::uint8_t, spectrum_point_count>;

std::vector<int> lit_rows(const Plane& p, int x) {
  std::vector<int> rows;
  for (int y = 0; y < 240; ++y)
    if (pixel_lit(p, x, y)) rows.push_back(y);
  return rows;
}

// Both ends are included when the step reaches last; step 2 describes a dotted join.
std::vector<int> rows_from_to(int first, int last, int step = 1) {
  std::vector<int> rows;
  for (int y = first; y <= last; y += step) rows.push_back(y);
  return rows;
}

Points points_of(std::uint8_t fill, std::initializer_list<std::pair<int, std::uint8_t>> set = {}) {
  Points p;
  p.fill(fill);
  for (auto [i, v] : set) p[static_cast<std::size_t>(i)] = v;
  return p;
}

// Values 28 to 226 are visible. A join with a point outside them is cut at row 19 or 217, while
// two neighbours beyond the same edge leave the column blank. A join belongs to the later point's
// column, so 50 -> 100 fills rows 41 to 91 at x 262 and leaves x 263 with one pixel.
TEST(PlotTraceColumns, StepsJoinsAndClipping) {
  struct Column { int x; std::vector<int> rows; };
  struct Case {
    const char* what;
    Points points;
    Join join;
    std::vector<Column> columns;
  };
  const Case cases[] = {
      {"equal points: one pixel per column", points_of(127), Join::always,
       {{263, {118}}, {140, {118}}, {16, {118}}, {15, {}}}},
      {"50 -> 100: the step is drawn in the later column", points_of(100, {{0, 50}}), Join::always,
       {{263, {41}}, {262, rows_from_to(41, 91)}, {261, {91}}}},
      {"a zero point with always joins, clipped at the top", points_of(100, {{1, 0}}), Join::always,
       {{263, {91}}, {262, rows_from_to(19, 91)}, {261, rows_from_to(19, 91)}, {260, {91}}}},
      {"a zero point with skip_zero breaks the line", points_of(100, {{1, 0}}), Join::skip_zero,
       {{263, {91}}, {262, {}}, {261, {91}}}},
      {"dotted 50 -> 100", points_of(100, {{0, 50}}), Join::dotted,
       {{263, {41}}, {262, rows_from_to(41, 91, 2)}, {261, {91}}}},
      {"dotted 100 -> 50 steps down from the earlier point", points_of(50, {{0, 100}}), Join::dotted,
       {{262, rows_from_to(41, 91, 2)}}},
      {"dotted never joins to or from 0", points_of(100, {{1, 0}}), Join::dotted,
       {{262, {}}, {261, {91}}}},
      {"invisible low value: join reaches row 19", points_of(100, {{0, 10}}), Join::always,
       {{263, {}}, {262, rows_from_to(19, 91)}}},
      {"invisible high value: join reaches row 217", points_of(100, {{0, 250}}), Join::always,
       {{263, {}}, {262, rows_from_to(91, 217)}}},
      {"a line of 27s is not drawn", points_of(27), Join::always, {{263, {}}, {100, {}}, {16, {}}}},
      {"a line of 227s is not drawn", points_of(227), Join::always, {{263, {}}, {100, {}}, {16, {}}}},
      {"edge values 28 and 226 are drawn", points_of(28, {{5, 226}}), Join::skip_zero,
       {{263, {19}}, {258, rows_from_to(19, 217)}, {257, rows_from_to(19, 217)}}},
  };
  for (const Case& c : cases) {
    auto canvas = std::make_unique<Plane>();
    plot_trace_columns(*canvas, c.points, c.join, Combine::overwrite, false);
    for (const Column& col : c.columns) EXPECT_EQ(lit_rows(*canvas, col.x), col.rows) << c.what << ", x " << col.x;
  }
}

TEST(PlotTraceColumns, OverwriteAndOrTouchOnlyTheTraceArea) {
  for (Combine combine : {Combine::overwrite, Combine::or_into}) {
    auto canvas = std::make_unique<Plane>();
    // 0x81 differs from both a cleared byte and a fully lit one, so untouched, overwritten and
    // combined bytes can be told apart.
    canvas->fill(0x81);
    plot_trace_columns(*canvas, points_of(127), Join::always, combine, false);
    for (int row = 0; row < 240; ++row) {
      for (int col = 0; col < 40; ++col) {
        const std::uint8_t got = (*canvas)[row * 40 + col];
        // Byte columns 2 to 32 are x 16 to 263, which is points 247 down to 0.
        const bool area = row >= 19 && row <= 217 && col >= 2 && col <= 32;
        std::uint8_t want = 0x81;
        if (area && combine == Combine::overwrite) want = row == 118 ? 0xFF : 0x00;
        if (area && combine == Combine::or_into && row == 118) want = 0xFF;
        ASSERT_EQ(got, want) << (combine == Combine::overwrite ? "overwrite" : "or") << " byte (" << col << ", " << row << ")";
      }
    }
  }
}

// Points 248 to 250 land at x 15 to 13, in the low three bits of byte column 1. That byte is
// overwritten in rows 19 to 217 even with or_into, which also clears x 8 to 12.
TEST(PlotTraceColumns, ExtraColumnContinuesFromPoint247) {
  auto canvas = std::make_unique<Plane>();
  canvas->fill(0xFF);
  Points p = points_of(100, {{248, 50}, {249, 60}, {250, 60}});
  plot_trace_columns(*canvas, p, Join::skip_zero, Combine::or_into, true);
  // Rows above and below the window keep their original 0xFF and therefore count as lit.
  std::vector<int> x15 = rows_from_to(0, 18);
  for (int y : rows_from_to(41, 91)) x15.push_back(y);
  for (int y : rows_from_to(218, 239)) x15.push_back(y);
  EXPECT_EQ(lit_rows(*canvas, 15), x15) << "join 100 -> 50 in x 15, rest of the column overwritten";
  EXPECT_TRUE(pixel_lit(*canvas, 14, 41));
  EXPECT_TRUE(pixel_lit(*canvas, 14, 51));
  EXPECT_FALSE(pixel_lit(*canvas, 14, 52));
  EXPECT_TRUE(pixel_lit(*canvas, 13, 51));
  for (int row = 19; row <= 217; ++row) ASSERT_EQ((*canvas)[row * 40 + 1] & 0xF8, 0) << "bits 3..7, row " << row;
  EXPECT_EQ((*canvas)[18 * 40 + 1], 0xFF) << "row 18 untouched";
}

// Operation 0 is a + b - 127, so two centred inputs stay centred. 60 + 70 gives 3, which is kept,
// whereas 0 + 0 gives a negative result and becomes 10. The differences, a - b for 1 and b - a for
// 2, are centred on 129, and another operation gives 0.
TEST(MathPoint, Table) {
  struct Case { int op; std::uint8_t a, b, want; };
  const Case cases[] = {
      {0, 200, 200, 250},  // 273 is limited
      {1, 10, 150, 10},    // raw 116 gives the floor value
      {0, 60, 70, 3},      // results below 10 stay
      {0, 127, 127, 127},
      {1, 100, 100, 129},
      {2, 100, 100, 129},
      {2, 150, 10, 10},
      {2, 10, 150, 250},
      {0, 0, 0, 10},
      {0, 64, 64, 1},
      {3, 100, 100, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(math_point(c.op, c.a, c.b), c.want) << "op " << c.op << " a " << int(c.a) << " b " << int(c.b);
}

// 100 + 100 - 127 = 73 puts the line on row 64. The one raised sample touches two columns, since
// the join back down is drawn in the following one.
TEST(MathTrace, PlotsTheSumOfBothRecords) {
  ChannelRecord ch1{}, ch2{};
  ch1.fill(100);
  ch2.fill(100);
  ch2[1] = 150;  // 250 - 127 = 123, row 114
  auto canvas = std::make_unique<Plane>();
  draw_math_trace(*canvas, ch1, ch2, 0);
  EXPECT_EQ(lit_rows(*canvas, 263), std::vector<int>{64});
  EXPECT_EQ(lit_rows(*canvas, 262), rows_from_to(64, 114));
  EXPECT_EQ(lit_rows(*canvas, 261), rows_from_to(64, 114));
}

// CH1 gives x and CH2 - 10 gives the row. A CH2 value of 5 wraps round to 251 and is dropped like
// other rows from 240 up, rather than being moved to the edge.
TEST(XyDots, PositionsSkipsAndDrops) {
  ChannelRecord ch1{}, ch2{};
  ch1[0] = 128; ch2[0] = 128;  // (128, 118)
  ch1[1] = 0;   ch2[1] = 100;  // no CH1 value: skipped
  ch1[2] = 40;  ch2[2] = 5;    // row 251: dropped
  ch1[3] = 41;  ch2[3] = 250;  // row 240: dropped
  ch1[4] = 42;  ch2[4] = 249;  // row 239
  ch1[5] = 43;  ch2[5] = 10;   // row 0
  ch1[511] = 255; ch2[511] = 20;  // the whole record is used
  auto plane = std::make_unique<Plane>();
  plot_xy_dots(*plane, ch1, ch2);
  int lit = 0;
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) lit += pixel_lit(*plane, x, y);
  // The lit dots come from samples 0, 4, 5 and 511; the count also catches stray pixels elsewhere.
  EXPECT_EQ(lit, 4);
  EXPECT_TRUE(pixel_lit(*plane, 128, 118));
  EXPECT_TRUE(pixel_lit(*plane, 42, 239));
  EXPECT_TRUE(pixel_lit(*plane, 43, 0));
  EXPECT_TRUE(pixel_lit(*plane, 255, 10));
}

TEST(LiveTrace, CopiesTheReadoutStripOnlyWhenAsked) {
  Strip strip;
  // Neighbouring strip bytes differ, so a copy shifted by a column or a row is noticed.
  for (std::size_t i = 0; i < strip.size(); ++i) strip[i] = static_cast<std::uint8_t>(i * 7 + 1);
  ChannelRecord record{};
  record.fill(127);
  for (bool show : {false, true}) {
    auto screen = std::make_unique<ScreenStore>();
    // The lit canvas shows that old content is cleared before the trace is drawn; otherwise the
    // last seven byte columns would stay 0xFF when the strip is not asked for.
    screen->canvas.fill(0xFF);
    draw_live_channel_trace(*screen, 6, record, strip, show);
    const Plane& slot = screen->layer_slots[6];
    EXPECT_EQ(lit_rows(slot, 200), std::vector<int>{118});
    for (int row = 0; row < 240; ++row) {
      for (int c = 0; c < 7; ++c) {
        // The copy reaches row 218, one row below the trace area.
        const bool copied = show && row >= 19 && row <= 218;
        const std::uint8_t want = copied ? strip[c + 7 * row] : 0;
        ASSERT_EQ(slot[row * 40 + 33 + c], want) << "show " << show << " column " << 33 + c << " row " << row;
      }
    }
  }
}

// A record without points still replaces the old slot content and makes the layer visible, so an
// earlier trace does not linger. The change counter stays at 0 after the call.
TEST(GappedTrace, AllZeroRecordPublishesABlankLayer) {
  auto screen = std::make_unique<ScreenStore>();
  screen->layer_slots[1].fill(0xFF);
  screen->canvas.fill(0xFF);
  const Points zero{};
  draw_gapped_trace(*screen, 1, zero);
  EXPECT_EQ(screen->layer_slots[1], Plane{});
  EXPECT_EQ(screen->layer_visible[1], 1);
  EXPECT_EQ(screen->screen_change_count.load(), 0u);
}

}  // namespace
}  // namespace vr
