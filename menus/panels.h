// The menu panels of the soft-key column and the trigger status.
//
// Each panel draws its title, labels and values into the canvas from the
// state, in Chinese when menu_language is 0 and in English otherwise; none
// clears the canvas or publishes. A value that a panel does not list draws
// nothing, so every state byte is safe.
#pragma once

#include "link/instrument_state.h"
#include "screen/canvas.h"

namespace vr {

// CH1 menu (channel 1) or CH2 menu (channel 2).
void draw_channel_menu(Plane& canvas, const InstrumentState& state, int channel);
// The FFT window and zoom boxes appear only while fft_active.
void draw_math_menu(Plane& canvas, const InstrumentState& state, bool fft_active);
void draw_display_menu(Plane& canvas, const InstrumentState& state);
// The contrast value of the DISPLAY menu: percent 0..999 from column 34 of
// row 124 without leading zeros, then the percent sign.
void draw_contrast(Plane& canvas, unsigned percent);
void draw_acquire_menu(Plane& canvas, const InstrumentState& state);

void draw_trigger_menu(Plane& canvas, const InstrumentState& state);
// Bottom right, in every menu: the trigger type icon, the trigger source and
// the acquisition mode icon.
void draw_trigger_status(Plane& canvas, const InstrumentState& state);

// MEASURE menu on menu_page 116 (kinds highlighted) and 216 (sources).
void draw_measure_menu(Plane& canvas, const InstrumentState& state);
// busy_item 1..5 shows the busy indicator in that box; 0 (or above 5)
// clears what an indicator left of it.
void draw_ref_menu(Plane& canvas, const InstrumentState& state, int busy_item);
void draw_setups_menu(Plane& canvas, const InstrumentState& state, int busy_item);

}  // namespace vr
