// The menu column: which panel each menu_page opens, the busy second pass,
// the status furniture around the panels, and that no state byte can make
// the drawing fault.
#include "menus/menu_column.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <random>

#include "link/mirror.h"
#include "menu_expect.h"
#include "menus/panels.h"

namespace vr {
namespace {

using test::expect_blank;
using test::expect_glyphs;
using test::expect_menu_text;
using test::expect_wide;

// Each Column starts with a new screen and default scales, so publish counts and kept scale values
// in a test come from its own draw calls.
struct Column {
  std::unique_ptr<ScreenStore> screen = std::make_unique<ScreenStore>();
  MenuScales scales;

  const Plane& slot() const { return screen->layer_slots[11]; }
  void draw(InstrumentState& s, bool fft_active = false) { draw_menu_column(*screen, s, fft_active, scales); }
};

InstrumentState english(std::uint8_t page) {
  InstrumentState s;
  s.menu_page = page;
  s.menu_language = 1;
  return s;
}

// A page is recognised by its title alone. Pages 4, 117 and 215 sit right beside handled values
// and must fall back to the trigger panel, so a range test in place of exact matches fails here.
TEST(MenuColumn, DispatchesEveryPage) {
  struct Case {
    std::uint8_t page;
    int col, row;
    const char* title;
    bool menu_font;  // else small_font
  } cases[] = {
      {5, 35, 6, "CH1", false},       {6, 34, 8, "MATH", false},     {7, 35, 6, "CH2", false},
      {15, 34, 6, "_DISPLAY", true},  {17, 34, 6, "ACQUIRE", true},  {21, 34, 6, "Waveform", true},
      {22, 34, 6, "_SETUPS", true},   {116, 34, 6, "Measure", true}, {216, 34, 6, "Measure", true},
      {0, 34, 6, "_TRIGGER", true},   {8, 34, 6, "_TRIGGER", true},  {255, 34, 6, "_TRIGGER", true},
      {4, 34, 6, "_TRIGGER", true},   {117, 34, 6, "_TRIGGER", true}, {215, 34, 6, "_TRIGGER", true},
  };
  for (const Case& c : cases) {
    Column col;
    InstrumentState s = english(c.page);
    col.draw(s);
    EXPECT_TRUE(c.menu_font ? expect_menu_text(col.slot(), c.col, c.row, c.title)
                            : expect_glyphs(col.slot(), c.col, c.row, c.title))
        << "menu_page " << int{c.page};
    EXPECT_EQ(col.screen->layer_visible[11], 1);
  }
}

// No menu_page is set, so the default page has to open channel 1. The Chinese title takes two wide
// glyphs, columns 34 to 37, which puts the digit in column 38; the English one starts at 35.
TEST(MenuColumn, ChannelTitleByLanguageWithProbeInPlace) {
  Column zh;
  InstrumentState s;
  s.menu_language = 0;
  s.ch1_probe = 1;
  zh.draw(s);
  EXPECT_TRUE(expect_wide(zh.slot(), 34, 1, {test::zh::tong, test::zh::dao}));
  EXPECT_TRUE(expect_glyphs(zh.slot(), 38, 7, "1"));
  EXPECT_TRUE(expect_glyphs(zh.slot(), 35, 164, "10x"));

  Column en;
  s.menu_language = 1;
  en.draw(s);
  EXPECT_TRUE(expect_glyphs(en.slot(), 35, 6, "CH1"));
  EXPECT_TRUE(expect_blank(en.slot(), 38, 2, 0, 6));
  EXPECT_TRUE(expect_glyphs(en.slot(), 35, 164, "10x"));
}

TEST(MenuColumn, BusyItemIsPublishedOnceThenReplaced) {
  Column col;
  InstrumentState s = english(21);
  s.ref_shown[2] = 1;
  s.menu_busy_item = 3;
  col.draw(s);
  // The count starts at 0 on a new screen: one step for the pass with the busy indicator, one for
  // the pass with the value. The idle column below needs only the second.
  EXPECT_EQ(col.screen->screen_change_count.load(), 2u);
  EXPECT_EQ(s.menu_busy_item, 0);
  EXPECT_TRUE(expect_menu_text(col.slot(), 34, 122, " _On"));  // box 3, value back
  EXPECT_TRUE(expect_glyphs(col.slot(), 20, 3, "T/Div:"));     // status kept

  Column idle;
  InstrumentState t = english(21);
  t.ref_shown[2] = 1;
  idle.draw(t);
  EXPECT_EQ(idle.screen->screen_change_count.load(), 1u);
  EXPECT_TRUE(idle.slot() == col.slot()) << "the second pass must leave no trace of the first";
}

TEST(MenuColumn, ChineseSetupsBusyPasses) {
  InstrumentState s;
  s.menu_language = 0;
  s.menu_page = 22;
  s.menu_busy_item = 2;

  // What the first publish shows: the indicator in box 2.
  const auto first = std::make_unique<Plane>();
  // draw() replaces the indicator before it returns, so the first pass is checked by drawing the
  // panel directly, with 2 as the busy box.
  draw_setups_menu(*first, s, 2);
  EXPECT_TRUE(expect_wide(*first, 34, 80, {test::zh::jin, test::zh::xing, test::zh::zhong}));

  Column col;
  col.draw(s);
  EXPECT_TRUE(expect_wide(col.slot(), 34, 80, {test::zh::tiao, test::zh::chu}));
  // The indicator has three wide glyphs and reaches columns 38 and 39; the value has two and ends
  // at 37, so leftovers of the first pass would show here.
  EXPECT_TRUE(expect_blank(col.slot(), 38, 2, 80, 16));
}

TEST(MenuColumn, MarkerOnlyForShortTimeBasesOutsideXy) {
  struct Case {
    std::uint8_t timebase;
    std::uint8_t xy;
    bool marker;
  } cases[] = {{21, 0, true}, {22, 0, false}, {2, 1, false}, {40, 0, false}};
  for (const Case& c : cases) {
    Column col;
    InstrumentState s = english(0);
    s.timebase_index = c.timebase;
    s.xy_mode = c.xy;
    s.hpos_coarse_sign = 0;
    col.draw(s);
    // Any set byte in rows 13 to 17 counts as a marker. Index 21 is the last time base that has
    // one and 22 the first without.
    EXPECT_EQ(!expect_blank(col.slot(), 0, 34, 13, 5), c.marker) << "time base " << int{c.timebase};
    EXPECT_TRUE(expect_glyphs(col.slot(), 20, 3, "T/Div:")) << "time base " << int{c.timebase};
  }
}

TEST(MenuColumn, ScaleLineOnlyWhileTheSpectrumShows) {
  Column off;
  InstrumentState s = english(0);
  s.fft_rate = 6;
  s.fft_zoom = 5;
  // A value placed beforehand must survive, since with the spectrum off the bin numbers are not
  // written.
  off.scales.fft_bin_step = 7;
  off.draw(s, false);
  EXPECT_TRUE(expect_blank(off.slot(), 14, 10, 231, 9));
  EXPECT_EQ(off.scales.fft_bin_step, 7);

  Column on;
  on.draw(s, true);
  EXPECT_TRUE(expect_glyphs(on.slot(), 14, 231, "500KHz/Div"));
  // 512 / zoom 5 * 0.8 = 81.92, rounded to 82.
  EXPECT_EQ(on.scales.fft_bin_step, 82);
  EXPECT_EQ(on.scales.timebase_scale, 5.0f);
}

// Every value of every state byte draws without fault on every page in
// both languages (run under ASan/UBSan), and no busy item is left. Fields
// are read independently, so a block with every byte at v gives each field
// the value v; random blocks add mixed multi-byte values.
TEST(MenuColumn, AnyStateByteIsSafe) {
  constexpr std::array<std::uint8_t, 10> pages = {5, 6, 7, 15, 17, 21, 22, 116, 216, 0};
  constexpr std::size_t page_offset = 0;
  constexpr std::size_t language_offset = 26;
  auto screen = std::make_unique<ScreenStore>();
  auto mirror = std::make_unique<Mirror>();
  MenuScales scales;
  std::array<std::uint8_t, state_block_bytes> block{};

  for (std::uint8_t page : pages) {
    for (std::uint8_t language : {std::uint8_t{0}, std::uint8_t{1}}) {
      // v is an int because an 8-bit counter would wrap before reaching 256 and the loop would not
      // end. Page and language are written after the fill, so they stay fixed while the other
      // bytes take v.
      for (int v = 0; v < 256; ++v) {
        block.fill(static_cast<std::uint8_t>(v));
        block[page_offset] = page;
        block[language_offset] = language;
        decode_state_block(*mirror, block);
        draw_menu_column(*screen, mirror->state, (v & 1) != 0, scales);
        ASSERT_EQ(mirror->state.menu_busy_item, 0) << "page " << int{page} << " value " << v;
      }
    }
  }

  // The fixed seed repeats the same blocks on every run with the same standard library.
  std::mt19937 rng(520);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int n = 0; n < 2000; ++n) {
    for (auto& b : block) b = static_cast<std::uint8_t>(byte(rng));
    // Three blocks in four get a page from the list, because a random byte would mostly land on
    // the trigger fallback. The language byte stays random.
    if (n % 4 != 0) block[page_offset] = pages[static_cast<std::size_t>(n) % pages.size()];
    decode_state_block(*mirror, block);
    draw_menu_column(*screen, mirror->state, (n & 2) != 0, scales);
    ASSERT_EQ(mirror->state.menu_busy_item, 0) << "random block " << n;
  }
}

}  // namespace
}  // namespace vr
