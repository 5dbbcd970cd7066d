// The soft-key menu column and the status furniture of slot 11.
#pragma once

#include <cstdint>

#include "link/instrument_state.h"
#include "screen/screen_store.h"

namespace vr {

// Numbers derived while the status lines are drawn, read by the render
// engine (re-scaling and spectrum).
struct MenuScales {
  float timebase_scale = 0.0f;     // time per division in units of 5 ns
  std::int16_t fft_bin_step = 0;   // spectrum bins spanned by the screen
  std::int16_t fft_first_bin = 0;  // first spectrum bin on screen
};

// Clears the canvas, draws the menu that state.menu_page selects with the
// status lines, and publishes slot 11 (twice while a store or recall is
// busy, clearing state.menu_busy_item). `fft_active` is the render loop's
// spectrum flag.
void draw_menu_column(ScreenStore& screen, InstrumentState& state, bool fft_active,
                      MenuScales& scales);

}  // namespace vr
