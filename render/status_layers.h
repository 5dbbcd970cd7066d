// The channel status layers: slot 0 for CH1, slot 5 for CH2. Each carries
// the channel's status line ("CH1:" / "CH2:" and the volts per division),
// its ground marker at the left edge of the waveform window, its
// trigger-level marker at the right edge when it is the trigger source, and
// its reference traces with their letters; the CH1 layer also carries the
// math or spectrum marker. Drawing a layer also yields the volts per
// division as a float (millivolts) for the re-scaling of held records.
#pragma once

#include <cstdint>

#include "link/mirror.h"
#include "screen/screen_store.h"

namespace vr {

inline constexpr std::uint8_t ch1_status_slot = 0;
inline constexpr std::uint8_t ch2_status_slot = 5;

// A two-glyph marker at the left edge: small_font glyphs of byte columns
// 0 and 1 and their top row.
struct EdgeMarker {
  int col0_glyph;
  int col1_glyph;
  int row;
};

// Ground marker of channel 1 or 2 at position p: raised above the window
// below 32, at row p - 13 for 32..222, lowered below it above 222.
EdgeMarker ground_marker(int channel, int position);

// Math or spectrum marker at p, with the same three ranges.
EdgeMarker math_marker(int position);

// Trigger-level marker in byte column 32: its glyph and top row.
struct TriggerLevelMarker {
  int glyph;
  int row;
};
TriggerLevelMarker trigger_level_marker(int level);

enum class VoltsField { none, ddd, dd_d, d_dd };

// How a range index r and digits d are shown: the number field, whether
// the unit is "mV/Div" (else "V/Div"), and the millivolts d * multiplier /
// divisor. Range 0 or above 11 has VoltsField::none.
struct VoltsFormat {
  VoltsField field;
  bool millivolts;
  int multiplier;
  int divisor;
};
VoltsFormat volts_per_div_format(std::uint8_t range, bool decade_down);

// Clear the canvas, draw the layer of the channel from `mirror` (its state
// and reference buffers), publish slot 0 or 5, and set `volts_per_div`
// (left unchanged for a range without a format).
void draw_ch1_status_layer(ScreenStore& screen, const Mirror& mirror, bool fft_active, float& volts_per_div);
void draw_ch2_status_layer(ScreenStore& screen, const Mirror& mirror, bool fft_active, float& volts_per_div);

}  // namespace vr
