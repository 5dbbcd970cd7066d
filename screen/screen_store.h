// The screen store: the canvas, the sixteen published layer slots, their
// visible flags and colours, the screen lock and the publish counter.
//
// One instance lives in the running program and is passed by reference.
// The canvas belongs to the render thread alone. The slots and the visible
// flags are only touched under `lock`: a slot is always written whole by
// publish_layer and read whole by the composition. screen_change_count has
// one writer (the render thread) and one reader (the window's timer).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

#include "screen/canvas.h"

namespace vr {

inline constexpr int layer_count = 16;

// Colours are 0x00BBGGRR (red in the low byte).
struct LayerColour {
  std::uint32_t screen_colour;
  std::uint32_t print_colour;
};

inline constexpr std::array<LayerColour, layer_count> layer_colours = {{
    {0x0000FFFF, 0x0000FFFF},  // 0  CH1 status, markers, CH1 references
    {0x0000FFFF, 0x0000FFFF},  // 1  CH1 trace and readout strip
    {0x0000FFFF, 0x0000FFFF},  // 2  published blank, never drawn
    {0x0000FFFF, 0x0000FFFF},  // 3  published blank, never drawn
    {0x0000FFFF, 0x0000FFFF},  // 4  math trace or spectrum
    {0x00FFDE6F, 0x00FFDE6F},  // 5  CH2 status, markers, CH2 references
    {0x00FFDE6F, 0x00FFDE6F},  // 6  CH2 trace and readout strip
    {0x00FFDE6F, 0x00FFDE6F},  // 7  XY dots, first group
    {0x00FFDE6F, 0x00FFDE6F},  // 8  XY dots, second group
    {0x00FFDE6F, 0x00FFDE6F},  // 9  XY dots, third group
    {0x00FFFFFF, 0x00DEDEDE},  // 10 graticule and status word
    {0x001C2ECE, 0x001C2ECE},  // 11 menus and status texts
    {0x009C6330, 0x009C6330},  // 12 screen frame
    {0x00A5A5A5, 0x00A5A5A5},  // 13 never published
    {0x00000000, 0x00000000},  // 14 never published
    {0x00000000, 0x00000000},  // 15 never published
}};

struct ScreenStore {
  Plane canvas{};
  std::array<Plane, layer_count> layer_slots{};
  std::array<std::uint8_t, layer_count> layer_visible{};  // only 1 counts
  std::mutex lock;
  std::atomic<std::uint32_t> screen_change_count{0};
};

// Copies the canvas into `slot` under the lock and marks it visible; moves
// screen_change_count by one when the canvas had a lit pixel. A slot of 16
// or above changes nothing. The canvas is left as it is.
void publish_layer(ScreenStore& screen, std::uint8_t slot);

// Clears the canvas to background.
inline void clear_canvas(ScreenStore& screen) { screen.canvas.fill(0); }

}  // namespace vr
