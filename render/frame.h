// The two fixed background pictures of the instrument screen: the screen
// frame (slot 12), solid everywhere except the waveform window, and the
// graticule (slot 10), the grid of the waveform window with the box
// separators of the soft-key column and the acquisition status word.
#pragma once

#include <array>
#include <cstdint>

#include "screen/screen_store.h"

namespace vr {

inline constexpr std::uint8_t frame_slot = 12;
inline constexpr std::uint8_t graticule_slot = 10;

// The waveform window's edges: the columns and rows of the graticule's
// border lines, which belong to the window.
inline constexpr int waveform_left = 13;
inline constexpr int waveform_right = 263;
inline constexpr int waveform_top = 18;
inline constexpr int waveform_bottom = 218;

// One glyph of the status word: its small_font index and its top row.
struct StatusGlyph {
  int index;
  int row;
};

// The status word under the grid, from byte column 16 on: "Stop" (1),
// "Normal" (4), "Ready" (7), "Finish" (8), "Auto" for every other value.
// Unused trailing entries have index -1.
std::array<StatusGlyph, 6> status_word_glyphs(std::uint8_t acquisition_status);

// Clears the canvas, publishes it to slots 0..11 (visible and blank), then
// draws the frame and publishes slot 12.
void draw_screen_frame(ScreenStore& screen);

// Draws the grid into the canvas (cleared first) with the status word of
// `acquisition_status_shown` and publishes slot 10.
void draw_graticule(ScreenStore& screen, std::uint8_t acquisition_status_shown);

}  // namespace vr
