// The status furniture of the horizontal axis: the "TP" and "T/Div:"
// readouts at the top, the trigger-position marker under them, and the
// "Hz/Div" line of the spectrum view. Drawing them also derives the numbers
// of MenuScales that the render engine reads.
#pragma once

#include <optional>

#include "link/instrument_state.h"
#include "menus/menu_column.h"
#include "screen/canvas.h"

namespace vr {

// Where the trigger-position marker goes: trigger_marker_glyphs entry
// `entry` at byte column `col` (rows 13..17).
struct MarkerPlace {
  int col = 0;
  int entry = 0;
  bool operator==(const MarkerPlace&) const = default;
};

// The marker for time bases 0..21: a triangle whose apex points at the
// trigger time, or the left or right arrow at the window's edge when the
// trigger lies off screen. No marker (nullopt) for time bases above 21.
std::optional<MarkerPlace> place_trigger_marker(const InstrumentState& state);

// The time per division of time base `index` in units of 5 ns, as
// draw_horizontal_status sets timebase_scale; nothing above 30.
std::optional<float> timebase_scale_of(std::uint8_t index);

// Draws "TP" with its signed position and "T/Div:" with the time base in
// row 3, and sets scales.timebase_scale. A time base above 30 leaves the
// value cells blank and timebase_scale as it was.
void draw_horizontal_status(Plane& canvas, const InstrumentState& state, MenuScales& scales);

// What the spectrum's scale line shows and derives, without drawing it:
// the "Hz/Div" value in hertz and the bins on screen, as
// draw_fft_scale_line sets them.
struct FftScale {
  double hz_per_div = 0.0;
  std::int16_t bin_step = 0;
  std::int16_t first_bin = 0;
};
FftScale fft_scale_of(const InstrumentState& state);

// Draws the spectrum's "Hz/Div" line in row 231 and sets fft_bin_step and
// fft_first_bin. fft_zoom 0 counts as 1 in the bin arithmetic (the texts
// show it like 5); a first bin beyond the 16-bit range saturates.
void draw_fft_scale_line(Plane& canvas, const InstrumentState& state, MenuScales& scales);

// The frequency per division that the "Hz/Div" line shows, in hertz, for
// any state (rates above 20 read as the last row of the table).
double fft_hz_per_div(const InstrumentState& state);

}  // namespace vr
