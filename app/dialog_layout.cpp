/*
 * Maps template rectangles to pixels and derives the picture's place from a group box's pixel
 * rectangle, keeping no state.
 */
#include "app/dialog_layout.h"

#include <cmath>

namespace vr {
namespace {

// Rounded to the nearest pixel, halves away from zero.
int map_units(int units, double base, int per_base) {
  return static_cast<int>(std::lround(units * base / per_base));
}

}  // namespace

PixelRect map_dialog_rect(DialogRect r, DialogBaseUnits base) {
  // With base.x 6, x 1 and width 1 give edges 2 and 3; a width rounded alone would end at 4.
  return {map_units(r.x, base.x, 4), map_units(r.y, base.y, 8), map_units(r.x + r.width, base.x, 4),
          map_units(r.y + r.height, base.y, 8)};
}

PixelRect panel_rect_for(PixelRect group_box, int frame_left, int frame_top) {
  // The frame offsets cancel in the size: 9 pixels narrower and 40 shorter than the group box.
  return {group_box.left + frame_left + 1, group_box.top + frame_top,
          group_box.right + frame_left - 8, group_box.bottom + frame_top - 40};
}

}  // namespace vr
