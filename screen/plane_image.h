// Writes a plane or a readout strip as a binary PBM ("P4") image, so the
// glyphs and layers can be looked at on a PC (convert x.pbm x.png).
//
// P4 stores eight pixels per byte, most significant bit leftmost, a set
// bit black: exactly the plane's own layout, so lit pixels come out black.
#pragma once

#include <string>

#include "screen/canvas.h"

namespace vr {

// 320 x 240. Returns false if the file cannot be written completely.
bool write_pbm(const std::string& path, const Plane& plane);
// 56 x 240, the strip's seven byte columns side by side.
bool write_pbm(const std::string& path, const Strip& strip);

}  // namespace vr
