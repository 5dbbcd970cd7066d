// Channel status layers and their markers. Glyphs are small_font glyphs
// drawn with draw_glyph, which overwrites 9 rows of one byte column and
// drops whatever falls outside the canvas.
#include "render/status_layers.h"

#include <algorithm>

#include "render/traces.h"
#include "screen/text.h"

namespace vr {
namespace {

// Each status layer is built on the one shared canvas and then published to its slot, so one layer
// must be finished before another drawing starts there. The two entry points at the end copy a
// channel's settings out of the mirrored state into a common record, and a single routine draws
// either channel from it. Small pure functions turn positions and range indexes into glyphs, rows
// and number formats. The same format also gives the millivolts per division handed back to the
// caller.
constexpr int ch1_line_row = 220;
constexpr int ch2_line_row = 231;
constexpr int volts_col = 5;
constexpr int unit_col = 8;
constexpr int trigger_col = 32;

constexpr int glyph_colon = 45;
constexpr int glyph_m = 43;
constexpr int glyph_v = 32;
constexpr int glyph_slash = 37;
constexpr int glyph_d = 14;
constexpr int glyph_iv = 44;

// Filled by position in the two entry points. Several neighbouring fields share a type, so a
// changed field order would still compile there and mix up values.
struct Channel {
  int number;  // 1 or 2
  std::uint8_t slot;
  int line_row;
  std::uint8_t display_on;
  std::uint8_t position;
  std::uint8_t vdiv_index;
  std::uint16_t vdiv_mantissa;
  std::uint8_t vdiv_decade_down;
  std::uint8_t trigger_level;
  int first_reference;  // 0 or 10
};

void draw_edge_marker(Plane& canvas, EdgeMarker m) {
  draw_glyph(canvas, 0, m.row, m.col0_glyph);
  draw_glyph(canvas, 1, m.row, m.col1_glyph);
}

// The mantissa serves both as the printed digits and as the value: 500 in the d_dd volts format
// prints 5.00 and yields 500 * 10 / 1 = 5000 mV. The product is a double, so dividing by 10 or 100
// keeps the fraction.
void draw_volts_per_div(Plane& canvas, const Channel& ch, float& volts_per_div) {
  const VoltsFormat f = volts_per_div_format(ch.vdiv_index, ch.vdiv_decade_down != 0);
  switch (f.field) {
    case VoltsField::none: return;
    case VoltsField::ddd: draw_number_ddd(canvas, volts_col, ch.line_row, ch.vdiv_mantissa); break;
    case VoltsField::dd_d: draw_number_dd_d(canvas, volts_col, ch.line_row, ch.vdiv_mantissa); break;
    case VoltsField::d_dd: draw_number_d_dd(canvas, volts_col, ch.line_row, ch.vdiv_mantissa); break;
  }
  int col = unit_col;
  // Without the m the unit starts one byte column earlier, directly at unit_col.
  if (f.millivolts) draw_glyph(canvas, col++, ch.line_row, glyph_m);
  for (int g : {glyph_v, glyph_slash, glyph_d, glyph_iv}) draw_glyph(canvas, col++, ch.line_row, g);
  volts_per_div = static_cast<float>(static_cast<double>(ch.vdiv_mantissa) * f.multiplier / f.divisor);
}

// The shown flags are indexed by letter alone and so apply to both channels; only the buffers are
// offset by `first`. A buffer also needs a 0 in byte 248 to be drawn.
void draw_references(Plane& canvas, const Mirror& mirror, int first) {
  auto shown = [&](int j) {
    return mirror.state.ref_shown[static_cast<std::size_t>(j)] != 0 &&
           mirror.ref_buffers[static_cast<std::size_t>(first + j)][248] == 0;
  };
  for (int j = 0; j < 10; ++j) {
    if (!shown(j)) continue;
    // Byte 247 is the last, leftmost plotted point, so the letter stands beside the trace's left
    // end. The clamp keeps its top row within 18..206.
    const int v = std::clamp<int>(mirror.ref_buffers[static_cast<std::size_t>(first + j)][247], 32, 220);
    draw_glyph(canvas, 0, v - 14, 11 + j);  // "A".."J"
    draw_glyph(canvas, 1, v - 14, glyph_colon);
  }
  for (int j = 0; j < 10; ++j)
    if (shown(j)) plot_reference_trace(canvas, mirror.ref_buffers[static_cast<std::size_t>(first + j)]);
}

bool trigger_marker_shown(const InstrumentState& s, const Channel& ch) {
  return s.xy_mode == 0 && s.timebase_index <= 21 && s.trigger_source == ch.number - 1 && ch.display_on == 1;
}

// Reference traces come last because they are ORed in: a glyph overwrites its whole byte column,
// so a trigger marker drawn after them would cut a gap into the traces.
void draw_layer(ScreenStore& screen, const Mirror& mirror, const Channel& ch, bool fft_active,
                float& volts_per_div) {
  const InstrumentState& s = mirror.state;
  clear_canvas(screen);
  Plane& canvas = screen.canvas;

  const int label[] = {13, 18, ch.number, glyph_colon};  // "CH1:" / "CH2:"
  for (int i = 0; i < 4; ++i) draw_glyph(canvas, 1 + i, ch.line_row, label[i]);

  if (ch.display_on != 0 && !fft_active) draw_edge_marker(canvas, ground_marker(ch.number, ch.position));

  draw_volts_per_div(canvas, ch, volts_per_div);

  if (ch.number == 1) {
    // The spectrum marker takes precedence over the math marker. The mask ignores bit 6 of the
    // setting, so 0x41 counts as operation 1, while a remainder of 3 or more draws no marker.
    if (fft_active) {
      draw_edge_marker(canvas, math_marker(s.fft_vertical_position));
    } else if ((s.math_setting & 0xBF) < 3) {
      draw_edge_marker(canvas, math_marker(math_point(s.math_setting & 0xBF, s.ch1_position, s.ch2_position)));
    }
  }
  if (!fft_active && trigger_marker_shown(s, ch)) {
    const TriggerLevelMarker m = trigger_level_marker(ch.trigger_level);
    draw_glyph(canvas, trigger_col, m.row, m.glyph);
  }

  draw_references(canvas, mirror, ch.first_reference);
  publish_layer(screen, ch.slot);
}

}  // namespace

// The fixed rows 19 and 209 equal position - 13 at 32 and 222, so the nine-row glyphs stay within
// rows 19..217.
EdgeMarker ground_marker(int channel, int position) {
  const bool two = channel == 2;
  if (position < 32) return {two ? 77 : 76, 78, 19};
  if (position <= 222) return {two ? 75 : 74, 73, position - 13};
  return {two ? 80 : 79, 81, 209};
}

EdgeMarker math_marker(int position) {
  if (position < 32) return {95, 78, 22};
  if (position <= 222) return {93, 73, position - 13};
  return {94, 81, 211};
}

TriggerLevelMarker trigger_level_marker(int level) {
  if (level < 32) return {84, 19};
  if (level <= 222) return {82, level - 13};
  return {83, 209};
}

// The decade flag matters only for ranges 3, 6 and 9, where it selects the format ten times
// smaller: digits 200 in range 9 read 2.00V, or 200mV with the flag set.
VoltsFormat volts_per_div_format(std::uint8_t range, bool decade_down) {
  constexpr VoltsFormat hundredths{VoltsField::d_dd, true, 1, 100};  // "5.00mV/Div"
  constexpr VoltsFormat tenths{VoltsField::dd_d, true, 1, 10};       // "50.0mV/Div"
  constexpr VoltsFormat units{VoltsField::ddd, true, 1, 1};          // "500mV/Div"
  constexpr VoltsFormat volts{VoltsField::d_dd, false, 10, 1};       // "5.00V/Div"
  switch (range) {
    case 1:
    case 2: return hundredths;
    case 3: return decade_down ? hundredths : tenths;
    case 4:
    case 5: return tenths;
    case 6: return decade_down ? tenths : units;
    case 7:
    case 8: return units;
    case 9: return decade_down ? units : volts;
    case 10:
    case 11: return volts;
    default: return {VoltsField::none, true, 1, 1};
  }
}

void draw_ch1_status_layer(ScreenStore& screen, const Mirror& mirror, bool fft_active, float& volts_per_div) {
  const InstrumentState& s = mirror.state;
  const Channel ch{1, ch1_status_slot, ch1_line_row, s.ch1_display_on, s.ch1_position, s.ch1_vdiv_index,
                   s.ch1_vdiv_mantissa, s.ch1_vdiv_decade_down, s.ch1_trigger_level, 0};
  draw_layer(screen, mirror, ch, fft_active, volts_per_div);
}

// Uses reference buffers 10..19, and its trigger marker needs trigger source 1.
void draw_ch2_status_layer(ScreenStore& screen, const Mirror& mirror, bool fft_active, float& volts_per_div) {
  const InstrumentState& s = mirror.state;
  const Channel ch{2, ch2_status_slot, ch2_line_row, s.ch2_display_on, s.ch2_position, s.ch2_vdiv_index,
                   s.ch2_vdiv_mantissa, s.ch2_vdiv_decade_down, s.ch2_trigger_level, 10};
  draw_layer(screen, mirror, ch, fft_active, volts_per_div);
}

}  // namespace vr
