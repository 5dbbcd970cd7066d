// The drawing engine of the menu texts.
#include "menus/menu_text.h"

namespace vr {

int draw_number(Plane& canvas, NumberField field, int col, int row, unsigned value) {
  switch (field) {
    // The point takes no cell of its own: "62.5" drawn at column 14 returns 17, where the spectrum
    // line puts its prefix.
    case NumberField::ddd: draw_number_ddd(canvas, col, row, value); return col + 3;
    case NumberField::dd_d: draw_number_dd_d(canvas, col, row, value); return col + 3;
    case NumberField::d_dd: draw_number_d_dd(canvas, col, row, value); return col + 3;
    case NumberField::d_ddd: draw_number_d_ddd(canvas, col, value); return col + 4;
    // Here the end column comes from the primitive, so a caller placing a unit must use the
    // returned value, not col plus a constant.
    case NumberField::dd_dd: return draw_number_dd_dd(canvas, col, value);
    case NumberField::ddd_d: return draw_number_ddd_d(canvas, value);
  }
  return col;
}

void draw_text(Plane& canvas, const Text& t) {
  // Keeps a hand-filled count above 10 from reading past codes.
  const std::size_t n = t.count < t.codes.size() ? t.count : t.codes.size();
  switch (t.face) {
    case Face::none: return;
    case Face::small:
      for (std::size_t i = 0; i < n; ++i) {
        const int col = t.col + static_cast<int>(i);
        // The column still advances, since col follows i: "A B" at 0 draws in columns 0 and 2.
        if (t.codes[i] == skip_cell) continue;
        if (t.inverse) {
          draw_glyph_inverse(canvas, col, t.row, t.codes[i]);
        } else {
          draw_glyph(canvas, col, t.row, t.codes[i]);
        }
      }
      return;
    case Face::wide:
      for (std::size_t i = 0; i < n; ++i) {
        // The third glyph of a text at column 34 lands at 38.
        const int col = t.col + 2 * static_cast<int>(i);
        if (t.inverse) {
          draw_wide_glyph_inverse(canvas, col, t.row, t.codes[i]);
        } else {
          draw_wide_glyph(canvas, col, t.row, t.codes[i]);
        }
      }
      return;
    case Face::menu:
      // Passes all ten codes whatever count says; menu_label has padded them with 3.
      draw_menu_text(canvas, t.col, t.row, t.codes, t.inverse ? 0xFF : 0x00);
      return;
  }
}

}  // namespace vr
