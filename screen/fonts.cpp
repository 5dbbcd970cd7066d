// Blank glyph tables until the generated ones land.
#include "screen/fonts.h"

namespace vr {

const std::array<SmallGlyph, 96> small_font{};
const std::array<SmallGlyph, 10> narrow_digits{};
const std::array<SmallGlyph, 10> narrow_point_digits{};
const std::array<MenuGlyph, 57> menu_font{};
const std::array<WideGlyph, 119> wide_font{};
const std::array<MarkerGlyph, 10> trigger_marker_glyphs{};

}  // namespace vr
