// Dial drawing points and the panel's geometry. Expected points are worked
// by hand for the 45 x 45 pixel dial of a 96 dpi screen: the shrunken
// square is 7..38, radius 15, centre 22.5.
#include <gtest/gtest.h>

#include <set>

#include "app/dial_geometry.h"
#include "app/dialog_layout.h"

namespace vr {
namespace {

constexpr DialRect dial_item{0, 0, 45, 45};

TEST(DialShape, SquareAndStarAtRest) {
  const DialShape s = dial_shape(dial_item, 0);
  const std::array<DialPoint, 4> square = {{{37, 22}, {22, 37}, {7, 22}, {22, 7}}};
  EXPECT_EQ(s.square, square);
  // Outer points at 15 / 1.2 = 12.5 from the centre, inner ones at 15 / 4.
  EXPECT_EQ(s.star[0], (DialPoint{35, 22}));
  EXPECT_EQ(s.star[1], (DialPoint{25, 25}));
  EXPECT_EQ(s.star[2], (DialPoint{22, 35}));
  EXPECT_EQ(s.star[5], (DialPoint{19, 19}));
}

TEST(DialShape, NegativeAnglesNameTheSameDirections) {
  // Position 23 is 345 degrees: cos 0.966 * 15 + 22.5 = 36.99, sin -0.259 * 15 + 22.5 = 18.62.
  const DialShape minus_one = dial_shape(dial_item, -1);
  EXPECT_EQ(minus_one.square[0], (DialPoint{36, 18}));
  EXPECT_EQ(minus_one.square, dial_shape(dial_item, 23).square);
  EXPECT_EQ(minus_one.star, dial_shape(dial_item, 23).star);
  EXPECT_EQ(dial_shape(dial_item, 24).square, dial_shape(dial_item, 0).square);
}

TEST(DialogLayout, DialogUnitsAtTwoResolutions) {
  EXPECT_EQ(map_dialog_rect({6, 36, 318, 264}, base_units_for_dpi(96)), (PixelRect{9, 54, 486, 450}));
  EXPECT_EQ(map_dialog_rect(panel_size, base_units_for_dpi(96)), (PixelRect{0, 0, 972, 506}));
  // 150 %: 2.25 pixels a unit; edges round on their own, halves up.
  EXPECT_EQ(map_dialog_rect({6, 36, 318, 264}, base_units_for_dpi(144)), (PixelRect{14, 81, 729, 675}));
}

TEST(DialogLayout, PanelRectangleFollowsTheFrameOffsets) {
  EXPECT_EQ(panel_rect_for({9, 54, 486, 450}, 0, 0), (PixelRect{10, 54, 478, 410}));
  EXPECT_EQ(panel_rect_for({9, 54, 486, 450}, 4, 26), (PixelRect{14, 80, 482, 436}));
}

TEST(DialogLayout, ControlsNeitherOverlapNorLeaveThePanel) {
  std::set<int> ids;
  for (std::size_t i = 0; i < panel_controls.size(); ++i) {
    const ControlTemplate& a = panel_controls[i];
    EXPECT_GT(a.rect.width, 0) << "entry " << i;
    EXPECT_GE(a.rect.x, 0);
    EXPECT_LE(a.rect.x + a.rect.width, panel_size.width) << a.text;
    EXPECT_LE(a.rect.y + a.rect.height, panel_size.height) << a.text;
    if (a.id != no_id) {
      EXPECT_TRUE(ids.insert(a.id).second) << "id " << a.id << " twice";
    }
    if (a.kind == ControlKind::group_box) continue;
    for (std::size_t j = i + 1; j < panel_controls.size(); ++j) {
      const ControlTemplate& b = panel_controls[j];
      if (b.kind == ControlKind::group_box) continue;
      const bool apart = a.rect.x + a.rect.width <= b.rect.x || b.rect.x + b.rect.width <= a.rect.x ||
                         a.rect.y + a.rect.height <= b.rect.y || b.rect.y + b.rect.height <= a.rect.y;
      EXPECT_TRUE(apart) << "controls " << a.id << " and " << b.id << " overlap";
    }
  }
}

}  // namespace
}  // namespace vr
