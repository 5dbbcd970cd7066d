/*
 * Draws the status layer of a channel from a prepared instrument state and compares byte areas of
 * the resulting slot with a plane built from the expected glyphs. Each test looks at the part of
 * the layer it is about: the markers at the left edge, the trigger marker in byte column 32, the
 * label strip at the bottom, or the reference traces with their letters. Because both sides use
 * the same glyph and number drawing, the tests pin down the choice and place of a glyph, not its
 * artwork.
 */
#include "render/status_layers.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "render/traces.h"
#include "screen/text.h"

namespace vr {
namespace {

struct Glyph { int col, row, index; };

Plane glyphs(std::initializer_list<Glyph> list) {
  Plane p{};
  for (const Glyph& g : list) draw_glyph(p, g.col, g.row, g.index);
  return p;
}

// Compares byte columns col0..col1 of rows row0..row1.
void expect_area(const Plane& got, const Plane& want, int col0, int col1, int row0, int row1, const std::string& what) {
  // The assertion ends this helper at the first differing byte, but the calling test carries on
  // with its next case.
  for (int row = row0; row <= row1; ++row)
    for (int col = col0; col <= col1; ++col)
      ASSERT_EQ(got[row * 40 + col], want[row * 40 + col]) << what << ": byte (" << col << ", " << row << ")";
}

struct Layer {
  std::unique_ptr<ScreenStore> screen = std::make_unique<ScreenStore>();
  std::unique_ptr<Mirror> mirror = std::make_unique<Mirror>();
  // Written by the draw calls when the range has a number format; the negative start value differs
  // from the results expected here.
  float volts = -1.0f;

  Layer() {
    // A non-zero byte 248 marks a reference as empty. Without this loop the zeroed buffers would
    // count as filled.
    for (RefBuffer& r : mirror->ref_buffers) r[248] = 1;
  }
  // The returned plane belongs to screen, so the reference is valid only while this Layer lives.
  const Plane& draw(int channel, bool fft_active = false) {
    if (channel == 1) {
      draw_ch1_status_layer(*screen, *mirror, fft_active, volts);
      return screen->layer_slots[ch1_status_slot];
    }
    draw_ch2_status_layer(*screen, *mirror, fft_active, volts);
    return screen->layer_slots[ch2_status_slot];
  }
};

// A marker's top row is the position minus 13 while the position is within 32 to 222. Outside that
// it stays at row 19 or 209 and changes its glyph, which keeps its nine rows inside the trace
// area, rows 19 to 217.
TEST(StatusLayer, GroundMarkerRows) {
  struct Case { int channel; std::uint8_t position; Plane want; };
  const Case cases[] = {
      {1, 31, glyphs({{0, 19, 76}, {1, 19, 78}})},     // raised, rows 19..27
      {1, 32, glyphs({{0, 19, 74}, {1, 19, 73}})},     // in the window, top row p - 13
      {1, 222, glyphs({{0, 209, 74}, {1, 209, 73}})},
      {1, 223, glyphs({{0, 209, 79}, {1, 209, 81}})},  // lowered, rows 209..217
      {2, 31, glyphs({{0, 19, 77}, {1, 19, 78}})},
      {2, 127, glyphs({{0, 114, 75}, {1, 114, 73}})},
      {2, 223, glyphs({{0, 209, 80}, {1, 209, 81}})},
  };
  for (const Case& c : cases) {
    Layer l;
    l.mirror->state.ch1_position = c.position;
    l.mirror->state.ch2_position = c.position;
    l.mirror->state.ch2_display_on = 1;
    expect_area(l.draw(c.channel), c.want, 0, 1, 0, 219, "CH" + std::to_string(c.channel) + " at " + std::to_string(c.position));
  }
}

TEST(StatusLayer, LabelVoltsPerDivisionAndUnit) {
  struct Case {
    std::uint8_t range, decade_down;
    std::uint16_t digits;
    // In millivolts even when the text is in volts: digits 250 in range 11 read "2.50V/Div" and
    // give 2500.
    float want_volts;
    void (*number)(Plane&, int, int, unsigned);
    bool millivolts;
  };
  const Case cases[] = {
      {3, 1, 500, 5.0f, draw_number_d_dd, true},     // "5.00mV/Div"
      {3, 0, 500, 50.0f, draw_number_dd_d, true},    // "50.0mV/Div"
      {1, 0, 200, 2.0f, draw_number_d_dd, true},
      {6, 0, 500, 500.0f, draw_number_ddd, true},
      {6, 1, 500, 50.0f, draw_number_dd_d, true},
      {9, 1, 500, 500.0f, draw_number_ddd, true},
      {9, 0, 500, 5000.0f, draw_number_d_dd, false},  // "5.00V/Div"
      {11, 0, 250, 2500.0f, draw_number_d_dd, false},
  };
  for (const Case& c : cases) {
    Layer l;
    l.mirror->state.ch1_vdiv_index = c.range;
    l.mirror->state.ch1_vdiv_decade_down = c.decade_down;
    l.mirror->state.ch1_vdiv_mantissa = c.digits;
    const Plane& got = l.draw(1);
    Plane want = glyphs({{1, 220, 13}, {2, 220, 18}, {3, 220, 1}, {4, 220, 45}});
    c.number(want, 5, 220, c.digits);
    // The number fills columns 5 to 7. Glyph 43 is added for millivolts alone and moves the rest
    // of the unit one column to the right.
    int col = 8;
    if (c.millivolts) draw_glyph(want, col++, 220, 43);
    for (int g : {32, 37, 14, 44}) draw_glyph(want, col++, 220, g);
    const std::string what = "range " + std::to_string(c.range) + " flag " + std::to_string(c.decade_down);
    // Comparing the full width of the strip also catches glyphs left behind or drawn too far
    // right.
    expect_area(got, want, 0, 39, 219, 239, what);
    EXPECT_EQ(l.volts, c.want_volts) << what;
  }
}

// These indices lie outside the ranges 1 to 11 used above. The channel label still appears, but
// number and unit are left out and the caller's earlier value survives.
TEST(StatusLayer, RangeWithoutFormatDrawsNoNumberAndKeepsTheFloat) {
  for (int range : {0, 12, 255}) {
    Layer l;
    l.volts = 123.5f;
    l.mirror->state.ch2_vdiv_index = static_cast<std::uint8_t>(range);
    const Plane& got = l.draw(2);
    expect_area(got, glyphs({{1, 231, 13}, {2, 231, 18}, {3, 231, 2}, {4, 231, 45}}), 0, 39, 219, 239,
                "range " + std::to_string(range));
    EXPECT_EQ(l.volts, 123.5f);
  }
}

// Bit 7 of the setting switches the math marker off. In the spectrum view the marker takes its row
// from the spectrum position instead, 100 - 13 = 87, and its limits are rows 22 and 211 rather
// than the ground marker's 19 and 209.
TEST(StatusLayer, MathAndSpectrumMarkers) {
  struct Case { const char* what; std::uint8_t math; bool fft; std::int16_t vpos; Plane want; };
  const Case cases[] = {
      {"math sum at 127", 0x00, false, 0, glyphs({{0, 114, 74}, {1, 114, 73}, {0, 114, 93}, {1, 114, 73}})},
      {"bit 6 ignored", 0x40, false, 0, glyphs({{0, 114, 74}, {1, 114, 73}, {0, 114, 93}, {1, 114, 73}})},
      {"math off", 0x80, false, 0, glyphs({{0, 114, 74}, {1, 114, 73}})},
      {"spectrum: no ground marker, M follows the position", 3, true, 100, glyphs({{0, 87, 93}, {1, 87, 73}})},
      {"spectrum above the window", 3, true, -5, glyphs({{0, 22, 95}, {1, 22, 78}})},
      {"spectrum below the window", 3, true, 300, glyphs({{0, 211, 94}, {1, 211, 81}})},
  };
  for (const Case& c : cases) {
    Layer l;
    l.mirror->state.math_setting = c.math;
    l.mirror->state.fft_vertical_position = c.vpos;
    expect_area(l.draw(1, c.fft), c.want, 0, 1, 0, 219, c.what);
  }
  Layer l;
  l.mirror->state.ch2_display_on = 1;
  expect_area(l.draw(2, true), Plane{}, 0, 1, 0, 219, "no CH2 ground marker in the spectrum view");
}

// The marker needs a matching source (0 for CH1, 1 for CH2), a display flag of 1, a timebase index
// of at most 21, and neither the XY nor the spectrum view. Inside the window its row is the level
// minus 13, so 117 gives 104.
TEST(StatusLayer, TriggerLevelMarker) {
  struct Case {
    const char* what;
    int channel;
    std::uint8_t level, source, display, xy, timebase;
    bool fft;
    Plane want;
  };
  const Case cases[] = {
      {"above the window", 1, 31, 0, 1, 0, 2, false, glyphs({{32, 19, 84}})},
      {"inside", 1, 32, 0, 1, 0, 21, false, glyphs({{32, 19, 82}})},
      {"below the window", 1, 223, 0, 1, 0, 2, false, glyphs({{32, 209, 83}})},
      {"CH2 source", 2, 117, 1, 1, 0, 2, false, glyphs({{32, 104, 82}})},
      {"other source", 1, 117, 1, 1, 0, 2, false, Plane{}},
      {"slow sweep", 1, 117, 0, 1, 0, 22, false, Plane{}},
      {"XY view", 2, 117, 1, 1, 1, 2, false, Plane{}},
      {"display flag must be exactly 1", 1, 117, 0, 2, 0, 2, false, Plane{}},
      {"spectrum view, CH1", 1, 117, 0, 1, 0, 2, true, Plane{}},
      {"spectrum view, CH2", 2, 117, 1, 1, 0, 2, true, Plane{}},
  };
  for (const Case& c : cases) {
    Layer l;
    InstrumentState& s = l.mirror->state;
    // Both channels get the same level and display flag, so the source decides which layer shows
    // the marker.
    s.ch1_trigger_level = s.ch2_trigger_level = c.level;
    s.trigger_source = c.source;
    s.ch1_display_on = s.ch2_display_on = c.display;
    s.xy_mode = c.xy;
    s.timebase_index = c.timebase;
    expect_area(l.draw(c.channel, c.fft), c.want, 32, 32, 0, 239, c.what);
  }
}

// Buffers 0 to 2 hold A to C of CH1, and 10 and 11 hold A and B of CH2. The shown flags are shared
// by both channels, so B appears for CH2 although CH1's B is empty.
TEST(StatusLayer, References) {
  Layer l;
  InstrumentState& s = l.mirror->state;
  s.ch1_display_on = 0;
  s.ch2_display_on = 0;
  s.ref_shown[0] = 1;  // A: shown, filled
  s.ref_shown[1] = 1;  // B: shown, but empty
  s.ref_shown[2] = 0;  // C: filled, not shown
  for (int b : {0, 1, 2, 10, 11}) {
    l.mirror->ref_buffers[b].fill(100);
    // This must follow the fill, which also writes 100 into the empty flag. Byte 247 keeps its 100
    // and places the letter at row 100 - 14 = 86.
    l.mirror->ref_buffers[b][248] = 0;
  }
  l.mirror->ref_buffers[1][248] = 1;
  l.mirror->ref_buffers[2].fill(60);
  l.mirror->ref_buffers[2][248] = 0;
  l.mirror->ref_buffers[10][247] = 10;   // letter raised to row 32 - 14
  l.mirror->ref_buffers[11][247] = 250;  // lowered to 220 - 14

  Plane want = glyphs({{0, 86, 11}, {1, 86, 45}});
  RefBuffer a{};
  a.fill(100);
  plot_reference_trace(want, a);
  expect_area(l.draw(1), want, 0, 39, 0, 218, "CH1: A only");

  want = glyphs({{0, 18, 11}, {1, 18, 45}, {0, 206, 12}, {1, 206, 45}});
  RefBuffer ch2a = l.mirror->ref_buffers[10];
  RefBuffer ch2b = l.mirror->ref_buffers[11];
  plot_reference_trace(want, ch2a);
  plot_reference_trace(want, ch2b);
  expect_area(l.draw(2), want, 0, 39, 0, 218, "CH2: A and B, letters limited");
}

}  // namespace
}  // namespace vr
