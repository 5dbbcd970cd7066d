/*
 * Composes the layer slots into a 32-bit pixel buffer and checks which slot's colour each pixel
 * receives. Small hand-lit cases fix the rules: the lowest visible slot wins, a slot takes part
 * only with a flag of exactly 1, and pixels that no slot lights keep what the sink held. Random
 * slots are then compared with the slow per-pixel reference, and the partial composition is
 * compared with the full one.
 */
#include "screen/compose.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <random>
#include <vector>

#include "tests/screen/compose_reference.h"

namespace vr {
namespace {

constexpr std::uint32_t marker = 0x12345678;  // a colour no slot has

// The sink points into this object's own vector, so the Picture must outlive the composition that
// writes to it.
struct Picture {
  std::vector<std::uint32_t> pixels = std::vector<std::uint32_t>(320 * 240, marker);
  PixelSink sink() { return {pixels.data(), 320}; }
  std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y * 320 + x)]; }
};

// The highest bit is the leftmost pixel: x 59 is byte 7 of its row with mask 0x80 >> 3 = 0x10.
// Pixels already lit stay lit.
void light(Plane& plane, int x, int y) {
  plane[static_cast<std::size_t>(y * 40 + x / 8)] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
}

TEST(ComposeScreen, NoVisibleSlotLeavesSinkUntouched) {
  auto screen = std::make_unique<ScreenStore>();
  // The slot has content but its visible flag is still unset, so the flag alone must keep it out.
  screen->layer_slots[4].fill(0xFF);  // never published: ignored
  Picture pic;
  compose_screen(*screen, pic.sink(), ColourColumn::screen);
  for (std::uint32_t p : pic.pixels) ASSERT_EQ(p, marker);
}

TEST(ComposeScreen, LowestSlotWinsInBothColumns) {
  struct Case {
    int upper, lower;
    ColourColumn column;
    std::uint32_t expected;  // 0x00BBGGRR of the winner
  };
  const Case cases[] = {
      {1, 6, ColourColumn::screen, 0x0000FFFF},   // yellow over light blue
      {10, 11, ColourColumn::screen, 0x00FFFFFF},  // white over red
      {10, 11, ColourColumn::print, 0x00DEDEDE},   // the graticule prints grey
      {11, 12, ColourColumn::print, 0x001C2ECE},
      {5, 10, ColourColumn::print, 0x00FFDE6F},
      {0, 15, ColourColumn::screen, 0x0000FFFF},
  };
  for (const Case& c : cases) {
    auto screen = std::make_unique<ScreenStore>();
    const int x = 8 * 7 + 3, y = 100;  // one pixel inside a byte
    light(screen->layer_slots[c.upper], x, y);
    light(screen->layer_slots[c.lower], x, y);
    // The neighbouring pixel is lit in the lower slot alone, so its colour must show there
    // although the upper slot owns the pixel to the left in the same byte.
    light(screen->layer_slots[c.lower], x + 1, y);
    screen->layer_visible[c.upper] = 1;
    screen->layer_visible[c.lower] = 1;
    Picture pic;
    compose_screen(*screen, pic.sink(), c.column);
    EXPECT_EQ(pic.at(x, y), sink_pixel(c.expected)) << "slots " << c.upper << "/" << c.lower;
    const LayerColour& lc = layer_colours[c.lower];
    EXPECT_EQ(pic.at(x + 1, y),
              sink_pixel(c.column == ColourColumn::screen ? lc.screen_colour : lc.print_colour))
        << "slots " << c.upper << "/" << c.lower;
    EXPECT_EQ(pic.at(x - 1, y), marker);
  }
}

TEST(ComposeScreen, VisibleFlagOtherThanOneIsIgnored) {
  auto screen = std::make_unique<ScreenStore>();
  screen->layer_slots[0].fill(0xFF);
  screen->layer_visible[0] = 2;
  Picture pic;
  compose_screen(*screen, pic.sink(), ColourColumn::screen);
  EXPECT_EQ(pic.at(0, 0), marker);
}

// The fast composition against a plain per-pixel scan of the sixteen slots.
TEST(ComposeScreen, MatchesPerPixelReferenceOnRandomSlots) {
  // The fixed seed makes the rounds repeat exactly, so a reported round and pixel can be
  // reproduced.
  std::mt19937 rng(520);
  for (int round = 0; round < 24; ++round) {
    auto screen = std::make_unique<ScreenStore>();
    const int density = round % 4;  // sparse to full
    for (int s = 0; s < layer_count; ++s) {
      // About one slot in three is hidden, so its random content must not leak into the picture.
      screen->layer_visible[s] = static_cast<std::uint8_t>(rng() % 3 == 0 ? 0 : 1);
      for (std::uint8_t& b : screen->layer_slots[s]) {
        std::uint8_t v = static_cast<std::uint8_t>(rng());
        // Each extra AND halves the share of lit bits: density 0 combines four draws and lights
        // about 1 in 16, density 3 uses one draw and lights about half.
        for (int d = 0; d < 3 - density; ++d) v &= static_cast<std::uint8_t>(rng());
        b = v;
      }
    }
    for (ColourColumn column : {ColourColumn::screen, ColourColumn::print}) {
      Picture fast, slow;
      compose_screen(*screen, fast.sink(), column);
      compose_reference(*screen, slow.sink(), column);
      for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x)
          ASSERT_EQ(fast.at(x, y), slow.at(x, y))
              << "round " << round << " column " << static_cast<int>(column) << " at " << x
              << "," << y;
    }
  }
}

TEST(ComposeRows, OnlyTheBytesAskedForAreComposed) {
  std::mt19937 rng(8);
  auto screen = std::make_unique<ScreenStore>();
  for (int s = 0; s < layer_count; ++s) {
    screen->layer_visible[s] = 1;
    // About a quarter of the bits are lit, so with all slots visible nearly every pixel has a
    // winner and a byte composed by mistake would change the marker.
    for (std::uint8_t& b : screen->layer_slots[s]) b = static_cast<std::uint8_t>(rng() & rng());
  }
  Picture all, part;
  compose_screen(*screen, all.sink(), ColourColumn::screen);
  // Row 16: bytes 0, 7 and 8 (either side of a word boundary), 21 and 39
  // (the last); row 17: byte 3; rows 18 to 23 none. Rows outside 16..23 are
  // not asked for, whatever their masks say.
  std::array<std::uint64_t, screen_height> bytes{};
  bytes[16] = (1ull << 0) | (1ull << 7) | (1ull << 8) | (1ull << 21) | (1ull << 39);
  bytes[17] = 1ull << 3;
  bytes[30] = ~0ull;
  // The row range is half open: 16 is included and 24 is not. Row 30 has a full mask but lies
  // outside the range.
  compose_rows(screen->layer_slots, screen->layer_visible, part.sink(), ColourColumn::screen, 16, 24, &bytes);
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) {
      // Bit n of a row's mask stands for byte column n, so bit 8 covers x 64 to 71.
      const bool asked = y >= 16 && y < 24 && ((bytes[static_cast<std::size_t>(y)] >> (x / 8)) & 1u) != 0;
      // Where no slot lights a pixel the sink keeps its marker.
      const std::uint32_t want = !asked ? marker : all.at(x, y);
      ASSERT_EQ(part.at(x, y), want) << x << "," << y;
    }
}

// The stride counts pixels, not bytes. The last screen pixel is at 239 * 400 + 319 = 95919, and
// the next entry is padding that must stay untouched.
TEST(ComposeScreen, HonoursStride) {
  auto screen = std::make_unique<ScreenStore>();
  light(screen->layer_slots[12], 319, 239);
  screen->layer_visible[12] = 1;
  std::vector<std::uint32_t> wide(400 * 240, marker);
  compose_screen(*screen, {wide.data(), 400}, ColourColumn::screen);
  EXPECT_EQ(wide[239 * 400 + 319], sink_pixel(0x009C6330));
  EXPECT_EQ(wide[239 * 400 + 320], marker);
}

}  // namespace
}  // namespace vr
