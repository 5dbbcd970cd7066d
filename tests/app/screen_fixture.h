// A screen store with a few 16 x 16 blocks published into slots of
// different colours, and the colours a reader must find there.
#pragma once

#include <cstdint>
#include <vector>

#include "screen/screen_store.h"

namespace vr::test {

struct Block {
  int x, y;                 // top-left, in screen pixels
  std::vector<int> layers;  // published into each of these slots
  std::uint32_t rgb;        // what composition shows (lowest slot wins)
  std::uint32_t print_rgb;  // the same in print colours
};

inline const std::vector<Block>& fixture_blocks() {
  static const std::vector<Block> blocks = {
      {16, 16, {1}, 0xFFFF00, 0xFFFF00},          // CH1 trace, yellow
      {48, 16, {10}, 0xFFFFFF, 0xDEDEDE},         // graticule: white, prints light grey
      {80, 16, {11}, 0xCE2E1C, 0xCE2E1C},         // menus, red
      {112, 16, {5}, 0x6FDEFF, 0x6FDEFF},         // CH2 status, light blue
      {144, 16, {12}, 0x30639C, 0x30639C},        // frame, dark blue
      {16, 200, {6, 1}, 0xFFFF00, 0xFFFF00},      // slot 1 lies over slot 6
      {288, 208, {11, 10}, 0xFFFFFF, 0xDEDEDE},   // slot 10 over slot 11
  };
  return blocks;
}

inline void light_block(ScreenStore& screen, int x0, int y0) {
  for (int y = y0; y < y0 + 16; ++y)
    for (int x = x0; x < x0 + 16; ++x)
      screen.canvas[static_cast<std::size_t>(y * plane_stride + x / 8)] |= static_cast<std::uint8_t>(0x80u >> (x % 8));
}

// Publishes every slot once (blank where no block lies), as the render
// thread does at start, then the blocks.
inline void publish_fixture(ScreenStore& screen) {
  for (int slot = 0; slot < 13; ++slot) {
    clear_canvas(screen);
    for (const Block& b : fixture_blocks())
      for (int s : b.layers)
        if (s == slot) light_block(screen, b.x, b.y);
    publish_layer(screen, static_cast<std::uint8_t>(slot));
  }
  clear_canvas(screen);
}

// The expected colour of picture pixel (x, y): a block's, else black.
inline std::uint32_t expected_rgb(int x, int y, bool print = false) {
  for (const Block& b : fixture_blocks())
    if (x >= b.x && x < b.x + 16 && y >= b.y && y < b.y + 16) return print ? b.print_rgb : b.rgb;
  return 0x000000;
}

}  // namespace vr::test
