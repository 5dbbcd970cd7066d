// The horizontal status line, the trigger-position marker and the spectrum
// scale line, with the numbers they hand to the render engine.
#include "menus/horizontal_status.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "menu_expect.h"

namespace vr {
namespace {

using test::expect_blank;
using test::expect_glyphs;

// The drawing functions give two results, pixels and numbers for the render engine, so both are
// kept together for checking.
struct Drawn {
  std::unique_ptr<Plane> canvas = std::make_unique<Plane>();
  MenuScales scales;
};

Drawn horizontal(const InstrumentState& s) {
  Drawn d;
  draw_horizontal_status(*d.canvas, s, d.scales);
  return d;
}

// Sign 1 means left of the centre and gives a readout that starts with ':'; sign 0 means right and
// gives '-'. The coarse and fine parts have separate signs and can work against each other.
InstrumentState hpos(std::uint32_t coarse, std::uint8_t fine, std::uint8_t coarse_sign, std::uint8_t fine_sign) {
  InstrumentState s;
  s.hpos_coarse = coarse;
  s.hpos_fine = fine;
  s.hpos_coarse_sign = coarse_sign;
  s.hpos_fine_sign = fine_sign;
  return s;
}

// A coarse step is 4 ns and a fine step 0.1 ns. Below l = 250 the tenths are kept: 100 * 4 + 0.5 =
// 400.5 ns. From 250 on the value is in whole nanoseconds and the fine part is cut first: 300 * 4
// - 25 / 10 = 1198, shown as 1.198us.
TEST(TpReadout, ValueAndUnitByRange) {
  struct Case {
    std::uint32_t l;
    std::uint8_t f, coarse_sign, fine_sign;
    const char* shown;  // from column 12: sign, value, unit
  } cases[] = {
      {100, 5, 1, 1, ":400.5ns"},       // 4005
      {300, 25, 1, 0, ":1.198us"},      // 1200 - 2
      {30000, 0, 1, 1, ":120.0us"},     // 30000 / 25
      {0, 0, 0, 1, "-0.0ns"},           // trigger right of centre
      {249, 0, 1, 1, ":996.0ns"},
      {250, 9, 1, 1, ":1.000us"},       // f / 10 truncated
      {5000, 0, 1, 1, ":20.00us"},      // 2 * 5000 / 5
      {2000, 0, 1, 1, ":8.000us"},
      {1000000, 0, 1, 1, ":4.000ms"},
      {10000000, 0, 0, 0, "-40.00ms"},
      {100000000, 0, 1, 1, ":400.0ms"},
      {250000000, 0, 1, 1, ":1.000s"},
      // The fine part of opposite sign outweighs the coarse part: the
      // magnitude, with the sign of the result.
      {0, 5, 1, 0, "-0.5ns"},
      {0, 5, 0, 1, ":0.5ns"},
      {1, 45, 1, 0, "-0.5ns"},          // 40 - 45
      {0, 25, 1, 0, "-2.5ns"},
  };
  for (const Case& c : cases) {
    const Drawn d = horizontal(hpos(c.l, c.f, c.coarse_sign, c.fine_sign));
    EXPECT_TRUE(expect_glyphs(*d.canvas, 12, 3, c.shown)) << "l=" << c.l << " f=" << int{c.f};
    EXPECT_TRUE(expect_glyphs(*d.canvas, 10, 3, "TP"));
  }
}

TEST(TpReadout, InverseLabel) {
  InstrumentState s;
  s.tp_inverse = 1;
  const Drawn d = horizontal(s);
  // The inverse label starts at row 2 because of the line it adds above the letters, which
  // themselves stay at row 3.
  EXPECT_TRUE(expect_glyphs(*d.canvas, 10, 2, "TP", true));
}

// The scale is the time per division over 5 ns, the fastest setting: 25 us / 5 ns = 5000. All the
// expected values are exact in a float, so comparing with EXPECT_EQ is sound.
TEST(TimeBase, ShownValueAndScale) {
  struct Case {
    std::uint8_t index;
    const char* shown;  // from column 20
    float scale;
  } cases[] = {
      {0, "T/Div:5.00ns/Div", 1.0f},         {1, "T/Div:10.0ns/Div", 2.0f},
      {4, "T/Div:100ns/Div", 20.0f},         {7, "T/Div:1.00us/Div", 200.0f},
      {11, "T/Div:25.0us/Div", 5000.0f},     {17, "T/Div:2.50ms/Div", 500000.0f},
      {21, "T/Div:50.0ms/Div", 10000000.0f}, {24, "T/Div:500ms/Div", 100000000.0f},
      {25, "T/Div:1.000s/Div", 200000000.0f}, {28, "T/Div:10.00s/Div", 2000000000.0f},
      {30, "T/Div:50.00s/Div", 10000000000.0f},
  };
  for (const Case& c : cases) {
    InstrumentState s;
    s.timebase_index = c.index;
    const Drawn d = horizontal(s);
    EXPECT_TRUE(expect_glyphs(*d.canvas, 20, 3, c.shown)) << "index " << int{c.index};
    EXPECT_EQ(d.scales.timebase_scale, c.scale) << "index " << int{c.index};
  }
}

TEST(TimeBase, UnknownIndexLeavesValueBlankAndScale) {
  InstrumentState s;
  // 31 is one past the last time base. Only the four value cells, columns 25 to 28, go blank; the
  // texts on either side stay, and the scale keeps the number it had before the call.
  s.timebase_index = 31;
  Drawn d;
  d.scales.timebase_scale = 80.0f;
  draw_horizontal_status(*d.canvas, s, d.scales);
  EXPECT_EQ(d.scales.timebase_scale, 80.0f);
  EXPECT_TRUE(expect_glyphs(*d.canvas, 20, 3, "T/Div:"));
  EXPECT_TRUE(expect_blank(*d.canvas, 25, 4, 3, 9));
  EXPECT_TRUE(expect_glyphs(*d.canvas, 29, 3, "s/Div"));
}

// The apex is at pixel 8 * col + entry + 4, so {16, 6} gives 138. Positions up to 125 pixels from
// there are drawn in place and farther ones become an arrow at the edge. At index 0 a coarse step
// is 20 pixels and a fine step half a pixel: l = 6 with f = 10 is 125 and still fits, f = 12 is
// 126 and does not.
TEST(TriggerMarker, PlaceOnAndOffScreen) {
  // Entries 0 to 7 are the triangle shifted by that many pixels within a byte; 8 and 9 are the two
  // arrows.
  constexpr MarkerPlace left_arrow{1, 8};
  constexpr MarkerPlace right_arrow{31, 9};
  struct Case {
    std::uint8_t index;
    std::uint32_t l;
    std::uint8_t f, coarse_sign, fine_sign;
    std::optional<MarkerPlace> place;
  } cases[] = {
      {2, 0, 0, 0, 1, MarkerPlace{16, 6}},    // apex at 138, the centre
      {4, 130, 0, 0, 0, right_arrow},         // l beyond 125
      {4, 130, 0, 1, 1, left_arrow},
      {0, 6, 20, 1, 1, left_arrow},           // 120 + 10 = 130: off screen
      {0, 6, 10, 1, 1, MarkerPlace{1, 1}},    // 120 + 5 = 125: apex at 13
      {0, 6, 12, 0, 0, right_arrow},          // 120 + 6 = 126: just off
      {5, 250, 0, 0, 0, MarkerPlace{32, 3}},  // 125 right: apex at 263
      {5, 251, 0, 0, 0, right_arrow},
      {13, 50000, 0, 0, 0, MarkerPlace{23, 0}},  // 50 right: apex at 188
      {3, 10, 40, 1, 0, MarkerPlace{14, 4}},  // 20 - 2 = 18 left: apex at 120
      {21, 62500000, 0, 1, 1, MarkerPlace{1, 1}},
      {22, 0, 0, 1, 1, std::nullopt},
      {25, 0, 0, 1, 1, std::nullopt},
      {255, 0, 0, 1, 1, std::nullopt},
  };
  for (const Case& c : cases) {
    InstrumentState s = hpos(c.l, c.f, c.coarse_sign, c.fine_sign);
    s.timebase_index = c.index;
    EXPECT_EQ(place_trigger_marker(s), c.place) << "index " << int{c.index} << " l=" << c.l;
  }
}

TEST(TriggerMarker, ApexPixelAtTheCentre) {
  Plane p{};
  const auto place = place_trigger_marker(hpos(0, 0, 0, 1));
  // ASSERT stops the test here, since dereferencing an empty optional below would be undefined.
  ASSERT_TRUE(place.has_value());
  draw_trigger_marker(p, place->col, place->entry);
  // The triangle's bottom row is its one-pixel apex.
  EXPECT_TRUE(pixel_lit(p, 138, 17));
  EXPECT_FALSE(pixel_lit(p, 137, 17));
  EXPECT_FALSE(pixel_lit(p, 139, 17));
}

// The bin step is 512 / zoom and the first bin hpos + 256 - 256 / zoom; rates 5, 6 and 8 multiply
// both by 0.8. The step is rounded and the first bin truncated: rate 5 at zoom 2 gives 204.8 as
// 205 and 102.4 as 102. The first bin is also limited to 16 bits, so 32767 + 128 stays 32767.
TEST(FftScaleLine, TextAndBins) {
  struct Case {
    std::uint8_t rate, zoom;
    std::int16_t hpos;
    const char* shown;  // from column 14 of row 231
    std::int16_t bin_step, first_bin;
  } cases[] = {
      {6, 5, 0, "500KHz/Div", 82, 163},     // 0.8 * 204.8
      {6, 5, -300, "500KHz/Div", 82, -76},  // 0.8 * -95.2, toward zero
      {25, 2, 10, "12.5Hz/Div", 256, 138},  // above 20: the last row
      {0, 1, 40, "250MHz/Div", 512, 40},
      {1, 2, 0, "62.5MHz/Div", 256, 128},
      {8, 1, 7, "500KHz/Div", 410, 5},      // 0.8 * 7
      {5, 2, 0, "2.50MHz/Div", 205, 102},
      {7, 5, 0, "250KHz/Div", 102, 204},
      {15, 5, 0, "500Hz/Div", 102, 204},
      {20, 1, 0, "50.0Hz/Div", 512, 0},
      {3, 0, 9, "5.00MHz/Div", 512, 9},     // zoom 0: texts as 5, bins as 1
      {4, 255, 0, "2.50MHz/Div", 2, 254},
      {0, 2, 32767, "125MHz/Div", 256, 32767},  // saturates
      {0, 1, -32768, "250MHz/Div", 512, -32768},
  };
  for (const Case& c : cases) {
    InstrumentState s;
    s.fft_rate = c.rate;
    s.fft_zoom = c.zoom;
    s.fft_hpos = c.hpos;
    // New scales for each case keep a number left by an earlier one from passing as this one's
    // result.
    Drawn d;
    draw_fft_scale_line(*d.canvas, s, d.scales);
    EXPECT_TRUE(expect_glyphs(*d.canvas, 14, 231, c.shown)) << "rate " << int{c.rate} << " zoom " << int{c.zoom};
    EXPECT_EQ(d.scales.fft_bin_step, c.bin_step) << "rate " << int{c.rate} << " zoom " << int{c.zoom};
    EXPECT_EQ(d.scales.fft_first_bin, c.first_bin) << "rate " << int{c.rate} << " hpos " << c.hpos;
  }
}

}  // namespace
}  // namespace vr
