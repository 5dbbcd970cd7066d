// Placeholder bodies; the glyph tables and primitives replace them.
#include "screen/text.h"

namespace vr {

void draw_glyph(Plane&, int, int, int) {}
void draw_glyph_inverse(Plane&, int, int, int) {}
void draw_wide_glyph(Plane&, int, int, int) {}
void draw_wide_glyph_inverse(Plane&, int, int, int) {}
void draw_menu_text(Plane&, int, int, const MenuLabel&, std::uint8_t) {}
void draw_trigger_marker(Plane&, int, int) {}
void strip_put_narrow_digit(Strip&, int, int, int) {}
void strip_put_point_digit(Strip&, int, int, int) {}
void strip_put_glyph(Strip&, int, int, int) {}
void draw_number_ddd(Plane&, int, int, unsigned) {}
void draw_number_dd_d(Plane&, int, int, unsigned) {}
void draw_number_d_dd(Plane&, int, int, unsigned) {}
void draw_number_d_ddd(Plane&, int, unsigned) {}
int draw_number_dd_dd(Plane&, int col, unsigned) { return col; }
int draw_number_ddd_d(Plane&, unsigned) { return 13; }
int draw_level_number(Plane&, unsigned) { return 34; }

}  // namespace vr
