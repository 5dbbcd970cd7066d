/*
 * Tests the two static screen layers: the frame, which is lit everywhere outside the waveform
 * window, and the graticule with its status word below the grid. The tests draw into a new
 * heap-allocated store and read its slots back directly, so no render loop, clock or lock takes
 * part. Expected words are built with draw_glyph itself, so they prove which glyph stands where,
 * not what a glyph looks like. Grid and word are compared separately, split at row 219.
 */
#include "render/frame.h"

#include <gtest/gtest.h>

#include <memory>

#include "screen/text.h"

namespace vr {
namespace {

std::unique_ptr<ScreenStore> fresh_screen() { return std::make_unique<ScreenStore>(); }

TEST(ScreenFrame, BlanksSlotsThenLeavesOnlyTheWaveformWindowOpen) {
  auto screen = fresh_screen();
  // Slot 4 is dirtied first, because a slot that was blank from the start would pass the check
  // below without being blanked.
  screen->layer_slots[4].fill(0x55);
  draw_screen_frame(*screen);
  for (int s = 0; s < 12; ++s) {
    EXPECT_EQ(screen->layer_visible[s], 1) << "slot " << s;
    EXPECT_EQ(screen->layer_slots[s], Plane{}) << "slot " << s;
  }
  EXPECT_EQ(screen->layer_visible[13], 0);
  const Plane& f = screen->layer_slots[frame_slot];
  for (int y = 0; y < 240; ++y) {
    for (int x = 0; x < 320; ++x) {
      const bool window = x >= 13 && x <= 263 && y >= 18 && y <= 218;
      // Equality is the failure: a pixel must be lit exactly when it lies outside the window. The
      // first mismatch ends the test, so one shifted edge does not report thousands of pixels.
      if (pixel_lit(f, x, y) == window) {
        ADD_FAILURE() << "frame pixel (" << x << ", " << y << ")";
        return;
      }
    }
  }
  EXPECT_EQ(screen->screen_change_count.load(), 1u);  // the blank publishes do not count
}

TEST(Graticule, NamedPixels) {
  auto screen = fresh_screen();
  draw_graticule(*screen, 3);
  const Plane& g = screen->layer_slots[graticule_slot];
  EXPECT_EQ(screen->layer_visible[graticule_slot], 1);
  struct Case { int x, y; bool lit; const char* why; };
  const Case cases[] = {
      {138, 118, true, "centre"},
      {139, 120, false, "between centre ticks"},
      {139, 123, true, "centre column tick"},
      {13, 18, true, "top-left corner"},
      {263, 218, true, "bottom-right corner"},
      {319, 18, true, "top line runs through the box column"},
      {319, 218, true, "bottom line runs through the box column"},
      {260, 58, false, "box separator starts at x 261"},
      {261, 58, true, "box separator"},
      {319, 178, true, "last box separator"},
      {15, 23, true, "left border tick"},
      {16, 23, false, "left tick is three pixels"},
      {18, 19, true, "top border tick"},
      {18, 21, false, "top tick is two rows"},
      {18, 217, true, "bottom border tick"},
      {18, 43, true, "division dot"},
      {19, 43, false, "dots are five apart"},
      {38, 28, true, "vertical division dot"},
      {38, 29, false, "vertical dots are five apart"},
      {137, 213, true, "centre column tick, bottom"},
      {263, 117, true, "centre row tick at the right border"},
      {264, 117, false, "no tick beyond the grid"},
      {100, 100, false, "empty grid cell"},
  };
  for (const Case& c : cases) EXPECT_EQ(pixel_lit(g, c.x, c.y), c.lit) << c.why << " (" << c.x << ", " << c.y << ")";
}

// The word is the draw_glyph output of its glyphs from byte column 16 on.
Plane expected_word(std::initializer_list<std::pair<int, int>> glyphs) {
  Plane p{};
  // Byte column 16 is pixel x 128, and the next glyph goes one byte, or 8 pixels, further right.
  // The row comes with the glyph because some sit lower, such as the last one of "Stop" at 222.
  int col = 16;
  for (auto [index, row] : glyphs) draw_glyph(p, col++, row, index);
  return p;
}

void expect_word_area(const Plane& g, const Plane& want, const char* what) {
  // Row 219 is the first below the grid, whose bottom line is row 218. A failed ASSERT leaves only
  // this helper, so the caller goes on with its next word.
  for (int row = 219; row < 240; ++row)
    for (int col = 0; col < 40; ++col)
      ASSERT_EQ(g[row * 40 + col], want[row * 40 + col]) << what << " byte (" << col << ", " << row << ")";
}

TEST(Graticule, StatusWords) {
  struct Case { std::uint8_t status; Plane word; const char* what; };
  const Case cases[] = {
      {0, expected_word({{11, 220}, {66, 220}, {65, 220}, {60, 220}}), "Auto (0)"},
      {3, expected_word({{11, 220}, {66, 220}, {65, 220}, {60, 220}}), "Auto (3)"},
      {255, expected_word({{11, 220}, {66, 220}, {65, 220}, {60, 220}}), "Auto (255)"},
      {1, expected_word({{29, 220}, {65, 220}, {60, 220}, {61, 222}}), "Stop"},
      {4, expected_word({{24, 220}, {60, 220}, {63, 220}, {58, 220}, {46, 220}, {57, 220}}), "Normal"},
      {7, expected_word({{28, 220}, {50, 220}, {46, 220}, {49, 220}, {70, 222}}), "Ready"},
      {8, expected_word({{16, 220}, {54, 220}, {59, 220}, {54, 220}, {64, 220}, {53, 220}}), "Finish"},
  };
  for (const Case& c : cases) {
    // A new screen for each status keeps an earlier word from showing through in a later case.
    auto screen = fresh_screen();
    draw_graticule(*screen, c.status);
    expect_word_area(screen->layer_slots[graticule_slot], c.word, c.what);
  }
}

TEST(Graticule, GridIsTheSameForEveryWord) {
  auto ready = fresh_screen();
  auto finish = fresh_screen();
  draw_graticule(*ready, 7);
  draw_graticule(*finish, 8);
  // Covers rows 0 to 218 at 40 bytes a row, just the rows that expect_word_area leaves out.
  for (int i = 0; i < 219 * 40; ++i)
    ASSERT_EQ(ready->layer_slots[graticule_slot][i], finish->layer_slots[graticule_slot][i]) << "byte " << i;
}

}  // namespace
}  // namespace vr
