// Persistence on a small fixture: a record is a dot per channel in its
// trace layer, one column further right each time; the ages, the colour
// ramp, the depths, Clear and infinite follow from which dots are kept.
#include <gtest/gtest.h>

#include <vector>

#include "app/persistence.h"
#include "render/frame.h"
#include "screen/compose.h"

namespace vr {
namespace {

struct Record {
  std::array<Plane, layer_count> slots{};
  std::array<std::uint8_t, layer_count> visible{};
};

void light(Plane& plane, int x, int y) {
  plane[static_cast<std::size_t>(y * plane_stride + x / 8)] |= static_cast<std::uint8_t>(0x80u >> (x % 8));
}

// Record n: CH1 lights (20 + n, 50), CH2 (20 + n, 150); both layers shown.
Record dots(int n, bool ch2_on = true) {
  Record r;
  light(r.slots[1], 20 + n, 50);
  light(r.slots[6], 20 + n, 150);
  r.visible[1] = 1;
  r.visible[6] = ch2_on ? 1 : 0;
  return r;
}

void feed(Persistence& p, int first, int end, bool ch2_on = true) {
  for (int n = first; n < end; ++n) {
    const Record r = dots(n, ch2_on);
    p.add(r.slots, r.visible);
  }
}

TEST(Persistence, AgesOfTheLastRecordsAtEachDepth) {
  // Ten records, 0..9; record 9 is age 0.
  const struct {
    int depth;
    int record;  // whose dot is asked about
    int age;     // expected; -1: not kept
  } cases[] = {
      {8, 9, 0},   {8, 2, 7},   {8, 1, -1}, {8, 0, -1},  // the last eight only
      {32, 0, 9},  {32, 9, 0},                           // all ten fit
      {persistence_infinite, 0, 9},
      {persistence_off, 9, -1},
  };
  for (const auto& c : cases) {
    Persistence p;
    p.set_depth(c.depth);
    feed(p, 0, 10);
    EXPECT_EQ(p.age(0, 20 + c.record, 50), c.age) << "depth " << c.depth << " record " << c.record;
    EXPECT_EQ(p.age(1, 20 + c.record, 150), c.age) << "depth " << c.depth << " record " << c.record;
    // Where no trace passed, and outside the waveform window, nothing.
    EXPECT_EQ(p.age(0, 20 + c.record, 150), -1);
    EXPECT_EQ(p.age(0, waveform_right + 1, 50), -1);
  }
}

TEST(Persistence, ALaterPassRenewsAPixelAndAChannelOffOnlyAges) {
  Persistence p;
  p.set_depth(8);
  feed(p, 0, 4);
  const Record again = dots(0);  // record 0's dots once more
  p.add(again.slots, again.visible);
  EXPECT_EQ(p.age(0, 20, 50), 0);
  EXPECT_EQ(p.age(0, 23, 50), 1);
  // CH2 off: its layer not shown adds nothing, and its dots age away.
  feed(p, 10, 18, /*ch2_on=*/false);
  EXPECT_EQ(p.age(1, 30, 150), -1);
  EXPECT_EQ(p.age(1, 20, 150), -1);
  EXPECT_EQ(p.age(0, 17 + 20, 50), 0);
}

TEST(Persistence, RampFromTheChannelColourTowardDark) {
  const std::uint32_t ch1 = layer_colours[1].screen_colour;  // yellow
  const std::uint32_t ch2 = layer_colours[6].screen_colour;
  EXPECT_EQ(persistence_pixel(ch1, 0, 8), sink_pixel(ch1));
  EXPECT_EQ(persistence_pixel(ch2, 0, 128), sink_pixel(ch2));
  // The oldest kept is a quarter of the colour: dark, not black.
  EXPECT_EQ(persistence_pixel(ch1, 7, 8), 0xFF3F3F00u);
  // Darker with every record of age; infinite stays at the dark end past its ramp.
  for (int depth : {8, 32, 128, persistence_infinite}) {
    const int span = depth == persistence_infinite ? persistence_infinite_ramp : depth;
    for (int a = 1; a < span; ++a)
      EXPECT_LT(persistence_pixel(ch1, a, depth) & 0xFF0000u, persistence_pixel(ch1, a - 1, depth) & 0xFF0000u)
          << "depth " << depth << " age " << a;
  }
  EXPECT_EQ(persistence_pixel(ch1, 5000, persistence_infinite), persistence_pixel(ch1, 127, persistence_infinite));
}

TEST(Persistence, PaintsOnlyBackgroundAndTheYoungerChannelWins) {
  Persistence p;
  p.set_depth(8);
  feed(p, 0, 3);
  // CH2 passes where CH1 did two records ago.
  Record both;
  light(both.slots[6], 20, 50);
  both.visible = dots(0).visible;
  p.add(both.slots, both.visible);
  std::vector<std::uint32_t> picture(screen_width * screen_height, 0xFF000000u);
  const int stride = screen_width;
  picture[50 * stride + 21] = 0xFFFFFFFFu;  // an instrument pixel over CH1's record-1 dot
  const int drawn = p.paint(picture.data(), stride);
  EXPECT_EQ(picture[50 * stride + 21], 0xFFFFFFFFu) << "an instrument pixel stays on top";
  EXPECT_EQ(picture[50 * stride + 20], persistence_pixel(layer_colours[6].screen_colour, 0, 8));
  EXPECT_EQ(picture[50 * stride + 22], persistence_pixel(layer_colours[1].screen_colour, 1, 8));
  EXPECT_EQ(picture[150 * stride + 22], persistence_pixel(layer_colours[6].screen_colour, 1, 8));
  // CH1: 20 (under CH2), 21 (covered), 22; CH2: 20 (row 150), 21, 22.
  EXPECT_EQ(drawn, 5);
}

TEST(Persistence, ClearForgetsAndOffStopsTaking) {
  Persistence p;
  p.set_depth(persistence_infinite);
  feed(p, 0, 200);
  EXPECT_EQ(p.age(0, 20, 50), 199);
  p.clear();
  EXPECT_EQ(p.depth(), persistence_infinite);
  EXPECT_EQ(p.age(0, 219, 50), -1);
  std::vector<std::uint32_t> picture(screen_width * screen_height, 0xFF000000u);
  EXPECT_EQ(p.paint(picture.data(), screen_width), 0);
  feed(p, 0, 1);
  EXPECT_EQ(p.age(0, 20, 50), 0);
  p.set_depth(persistence_off);
  feed(p, 1, 5);
  EXPECT_EQ(p.records(), 0u);
  p.set_depth(8);
  EXPECT_EQ(p.age(0, 20, 50), -1) << "turning it off forgot what was kept";
}

TEST(Persistence, TheSameRecordSeenAgainIsTakenOnce) {
  Persistence p;
  p.set_depth(8);
  const Record a = dots(0);
  const Record b = dots(1);
  EXPECT_TRUE(p.add_if_changed(a.slots, a.visible));
  EXPECT_FALSE(p.add_if_changed(a.slots, a.visible));
  EXPECT_TRUE(p.add_if_changed(b.slots, b.visible));
  EXPECT_EQ(p.records(), 2u);
  EXPECT_EQ(p.age(0, 20, 50), 1);
}

}  // namespace
}  // namespace vr
