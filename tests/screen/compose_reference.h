// The composition rule written out pixel by pixel, slot by slot: the
// reference the fast composition is checked and measured against.
#pragma once

#include "screen/compose.h"

namespace vr {

inline void compose_reference(ScreenStore& screen, PixelSink sink, ColourColumn column) {
  std::lock_guard<std::mutex> guard(screen.lock);
  for (int y = 0; y < screen_height; ++y)
    for (int c = 0; c < plane_stride; ++c)
      for (int bit = 0; bit < 8; ++bit) {
        const std::uint8_t mask = static_cast<std::uint8_t>(0x80 >> bit);
        for (int s = 0; s < layer_count; ++s) {
          if (screen.layer_visible[s] != 1) continue;
          if ((screen.layer_slots[s][static_cast<std::size_t>(y * plane_stride + c)] & mask) == 0)
            continue;
          const LayerColour& lc = layer_colours[s];
          sink.pixels[y * sink.stride + 8 * c + bit] = sink_pixel(
              column == ColourColumn::screen ? lc.screen_colour : lc.print_colour);
          break;
        }
      }
}

}  // namespace vr
