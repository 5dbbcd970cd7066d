// The window's lay-out arithmetic. The template is the panel's at 96 dpi
// with no window frame: a 972 x 506 window, the picture's panel at
// {10, 54, 478, 410} (468 x 356) and the screen's group box at
// {9, 54, 486, 450}, whose last column is 485 and last row 449. Expected
// places are worked by hand from the rules in window_layout.h.
#include <gtest/gtest.h>

#include <array>
#include <ostream>

#include "app/window_layout.h"

namespace vr {

void PrintTo(const PixelRect& r, std::ostream* os) {
  *os << "{" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << "}";
}
void PrintTo(const PixelSize& s, std::ostream* os) { *os << s.width << " x " << s.height; }

namespace {

constexpr WindowTemplate at_96_dpi{{972, 506}, {10, 54, 478, 410}};

struct Named {
  const char* name;
  LayoutItem item;
};
const std::array<Named, 9> items = {{
    {"screen frame", {{9, 54, 486, 450}, LayoutRole::screen_frame}},
    {"frame around all", {{0, 0, 972, 504}, LayoutRole::frame}},
    {"MENUS frame", {{558, 36, 819, 144}, LayoutRole::frame}},
    {"F1", {{495, 108, 540, 144}, LayoutRole::soft_key}},
    {"Exit", {{27, 18, 99, 45}, LayoutRole::control}},
    {"text below", {{18, 468, 251, 486}, LayoutRole::control}},
    {"at the last column", {{485, 300, 500, 448}, LayoutRole::control}},
    {"at the last row", {{484, 449, 500, 460}, LayoutRole::control}},
    {"replay bar", {{258, 453, 555, 501}, LayoutRole::under_panel}},
}};
using Places = std::array<PixelRect, items.size()>;

// F1's rows 108..143 have their centre row at 125 (halves round down), so
// with the panel unchanged its top is 125 - 36 / 2 = 107, a row above the
// template's.
constexpr Places as_template = {{
    {9, 54, 486, 450},
    {0, 0, 972, 504},
    {558, 36, 819, 144},
    {495, 107, 540, 143},
    {27, 18, 99, 45},
    {18, 468, 251, 486},
    {485, 300, 500, 448},
    {484, 449, 500, 460},
    {258, 453, 555, 501},
}};

TEST(WindowLayout, ItemsFollowThePanelAsTheWindowGrows) {
  struct Case {
    PixelSize window;
    PixelRect panel;
    Places places;
  };
  const Case cases[] = {
      {{972, 506}, {10, 54, 478, 410}, as_template},
      // 22 columns short: the panel gives them, k = 446 / 468, 446 x
      // round(339.26) = 339; the controls right of it move 22 left, those
      // below it 17 up, and nothing is centred (the height stays). F1: 54 +
      // 71 k = 121.66, less 18, top 104.
      {{950, 506},
       {10, 54, 456, 393},
       {{
           {9, 54, 464, 433},
           {0, 0, 950, 504},
           {536, 36, 797, 144},
           {473, 104, 518, 140},
           {27, 18, 99, 45},
           {18, 451, 251, 469},
           {463, 300, 478, 448},
           {484, 432, 500, 443},
           {258, 436, 555, 484},
       }}},
      // Below the narrowest window (879 x 506) as at it: the panel keeps
      // 375 of its 468 columns (four fifths, 374.4, rounded up), k =
      // 375 / 468, round(285.26) = 285 rows. F1: 54 + 71 k = 110.89, less
      // 18, top 93.
      {{800, 400},
       {10, 54, 385, 339},
       {{
           {9, 54, 393, 379},
           {0, 0, 879, 504},
           {465, 36, 726, 144},
           {402, 93, 447, 129},
           {27, 18, 99, 45},
           {18, 397, 251, 415},
           {392, 300, 407, 448},
           {484, 378, 500, 389},
           {258, 382, 555, 430},
       }}},
      // 172 x 131 more: k = min(640 / 468, 487 / 356) = 640 / 468, the panel
      // 640 x round(486.84) = 487, so it grows 172 x 131 and nothing is left
      // to centre. F1: 54 + 71 k = 151.09, less 18, top 133.
      {{1144, 637},
       {10, 54, 650, 541},
       {{
           {9, 54, 658, 581},
           {0, 0, 1144, 635},
           {730, 36, 991, 144},
           {667, 133, 712, 169},
           {27, 18, 99, 45},
           {18, 599, 251, 617},
           {657, 300, 672, 448},
           {484, 580, 500, 591},
           {258, 584, 555, 632},
       }}},
      // 273 x 131 more: the height rules (k = 487 / 356, width 640.21 rounds
      // to 640), so the growth is as above and (273 - 172) / 2 = 50 columns
      // are left on each side.
      {{1245, 637},
       {60, 54, 700, 541},
       {{
           {59, 54, 708, 581},
           {50, 0, 1194, 635},
           {780, 36, 1041, 144},
           {717, 133, 762, 169},
           {77, 18, 149, 45},
           {68, 599, 301, 617},
           {707, 300, 722, 448},
           {534, 580, 550, 591},
           {308, 584, 605, 632},
       }}},
      // 28 x 94 more: k = 496 / 468, the panel 496 x round(377.30) = 377,
      // grown 28 x 21, and (94 - 21) / 2 = 36 rows above. F1: 54 + 71 k =
      // 129.25, less 18, 111, then 36 lower.
      {{1000, 600},
       {10, 90, 506, 467},
       {{
           {9, 90, 514, 507},
           {0, 36, 1000, 561},
           {586, 72, 847, 180},
           {523, 147, 568, 183},
           {27, 54, 99, 81},
           {18, 525, 251, 543},
           {513, 336, 528, 484},
           {484, 506, 500, 517},
           {258, 510, 555, 558},
       }}},
  };
  std::array<LayoutItem, items.size()> given{};
  for (std::size_t i = 0; i < items.size(); ++i) given[i] = items[i].item;
  for (const Case& c : cases) {
    const WindowLayout l = lay_out_window(at_96_dpi, c.window, given);
    EXPECT_EQ(l.panel, c.panel) << c.window.width << " x " << c.window.height;
    ASSERT_EQ(l.items.size(), items.size());
    for (std::size_t i = 0; i < items.size(); ++i)
      EXPECT_EQ(l.items[i], c.places[i]) << items[i].name << " at " << c.window.width << " x " << c.window.height;
  }
}

TEST(WindowLayout, WindowSizeForEachZoomHoldsThePicture) {
  // A panel wider than 4 : 3, so that its height rules.
  constexpr WindowTemplate wide{{600, 400}, {0, 0, 400, 240}};
  struct Case {
    const WindowTemplate& at;
    int zoom;
    PixelSize size;
  };
  // At 96 dpi the width rules: 320 z / 468 against 240 z / 356. At 3 x,
  // k = 960 / 468: 492 more columns, 356 (k - 1) = 374.26, so 375 more rows.
  const Case cases[] = {
      {at_96_dpi, 1, {972, 506}},  // 468 x 356 holds 320 x 240 already
      {at_96_dpi, 2, {1144, 637}},
      {at_96_dpi, 3, {1464, 881}},
      {at_96_dpi, 4, {1784, 1124}},
      {wide, 1, {600, 400}},
      {wide, 2, {1000, 640}},  // k = 480 / 240
  };
  for (const Case& c : cases) {
    const PixelSize size = size_for_zoom(c.at, c.zoom);
    EXPECT_EQ(size, c.size) << "zoom " << c.zoom;
    // Laid out at that size, the panel holds the picture at that scale.
    const WindowLayout l = lay_out_window(c.at, size, {});
    EXPECT_GE(l.panel.width(), 320 * c.zoom) << "zoom " << c.zoom;
    EXPECT_GE(l.panel.height(), 240 * c.zoom) << "zoom " << c.zoom;
  }
}

TEST(WindowLayout, SizeInRoomNeverBelowTheTemplate) {
  struct Case {
    PixelSize want, room, size;
  };
  const Case cases[] = {
      {{1464, 881}, {1920, 1150}, {1464, 881}},
      {{1784, 1124}, {1920, 1050}, {1784, 1050}},
      {{1144, 637}, {900, 400}, {972, 506}},  // a screen smaller than the template
  };
  for (const Case& c : cases) EXPECT_EQ(size_in_room(c.want, c.room, at_96_dpi.size), c.size) << c.want.width;
}

// The window on a 1920 x 1200 screen at each scale factor: the room is
// the screen in device-independent pixels less a frame. Where the template
// is too wide the panel gives the columns; where even the narrowest window
// is too big the controls shrink by control_scale.
TEST(WindowLayout, TheMinimumFitsTheScreenAtEveryScaleFactor) {
  const PixelSize frame{8, 30};
  struct Case {
    double factor;
    PixelSize minimum;
    double scale;
  };
  const Case cases[] = {
      {1.0, {972, 506}, 1.0},
      {1.5, {972, 506}, 1.0},
      {2.0, {952, 506}, 1.0},            // 960 - 8 columns: 20 from the panel
      {2.5, {879, 506}, 760.0 / 879.0},  // 768 - 8: the narrowest is too wide
      {3.0, {879, 506}, 632.0 / 879.0},  // 640 - 8, against 400 - 30 rows: the width rules
  };
  for (const Case& c : cases) {
    const PixelSize room{static_cast<int>(1920 / c.factor) - frame.width,
                         static_cast<int>(1200 / c.factor) - frame.height};
    EXPECT_EQ(minimum_window(at_96_dpi, room), c.minimum) << c.factor;
    EXPECT_DOUBLE_EQ(control_scale(at_96_dpi, room), c.scale) << c.factor;
    if (c.scale == 1.0) {
      EXPECT_LE(c.minimum.width, room.width) << c.factor;
      EXPECT_LE(c.minimum.height, room.height) << c.factor;
      // A size saved at a lower factor comes back cut to the room.
      const PixelSize restored = size_in_room({1300, 640}, room, c.minimum);
      EXPECT_LE(restored.width, room.width) << c.factor;
      EXPECT_LE(restored.height, room.height) << c.factor;
    }
  }
  EXPECT_EQ(smallest_window(at_96_dpi), (PixelSize{879, 506}));
}

TEST(WindowLayout, ShownZoomInLogicalPixels) {
  struct Case {
    bool fit;
    int device_scale;
    double dpr;
    int zoom;
  };
  const Case cases[] = {
      {false, 3, 1.0, 3}, {false, 4, 2.0, 2}, {false, 3, 2.0, 1},  // 1.5 logical: shown as 1
      {false, 1, 2.0, 1},                                          // half a logical pixel: still 1
      {false, 0, 1.0, 0},                                          // a fractional scale
      {true, 2, 1.0, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(shown_zoom(c.fit, c.device_scale, c.dpr), c.zoom) << c.device_scale << " at " << c.dpr;
}

}  // namespace
}  // namespace vr
