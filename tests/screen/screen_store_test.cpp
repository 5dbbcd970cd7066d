/*
 * Checks what publishing the canvas into a layer slot does to the stored pixels, the visible flag
 * and the change counter, and what the end of a cycle then tells its listener. Each test fills the
 * canvas of its own store, publishes it and reads the store's fields. The cycle tests attach a
 * recording listener and compare the flags it collected: one per cycle end, however many publishes
 * came before.
 */
#include "screen/screen_store.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace vr {
namespace {

TEST(PublishLayer, SlotSixteenAndAboveChangeNothing) {
  auto screen = std::make_unique<ScreenStore>();
  screen->canvas[0] = 0x80;
  // 16 is the first slot refused and 255 the largest the parameter's type can carry.
  for (int slot : {16, 17, 255}) publish_layer(*screen, static_cast<std::uint8_t>(slot));
  EXPECT_EQ(screen->screen_change_count.load(), 0u);
  for (int s = 0; s < layer_count; ++s) {
    EXPECT_EQ(screen->layer_visible[s], 0) << "slot " << s;
    EXPECT_EQ(screen->layer_slots[s][0], 0) << "slot " << s;
  }
}

TEST(PublishLayer, BlankCanvasErasesAndShowsWithoutCounting) {
  auto screen = std::make_unique<ScreenStore>();
  screen->canvas.fill(0xFF);
  publish_layer(*screen, 3);
  // The counter must stand at 1 before the blank publish, or the same value after it would prove
  // nothing.
  ASSERT_EQ(screen->screen_change_count.load(), 1u);
  clear_canvas(*screen);
  publish_layer(*screen, 3);
  EXPECT_EQ(screen->screen_change_count.load(), 1u);
  EXPECT_EQ(screen->layer_visible[3], 1);
  for (std::uint8_t b : screen->layer_slots[3]) ASSERT_EQ(b, 0);
}

TEST(PublishLayer, EachNonBlankPublishCountsOnceAndLeavesCanvas) {
  auto screen = std::make_unique<ScreenStore>();
  screen->canvas[9599] = 0x01;  // the last pixel of the screen
  publish_layer(*screen, 0);
  EXPECT_EQ(screen->screen_change_count.load(), 1u);
  publish_layer(*screen, 0);
  EXPECT_EQ(screen->screen_change_count.load(), 2u);
  EXPECT_EQ(screen->canvas[9599], 0x01);
  EXPECT_EQ(screen->layer_slots[0][9599], 0x01);
}

TEST(PublishLayer, CounterWraps) {
  auto screen = std::make_unique<ScreenStore>();
  // One counted publish from the largest 32-bit value must come round to 0.
  screen->screen_change_count = 0xFFFFFFFFu;
  screen->canvas[5] = 0x10;
  publish_layer(*screen, 1);
  EXPECT_EQ(screen->screen_change_count.load(), 0u);
}

// Records what each cycle's end told.
struct ToldCycles final : CycleListener {
  std::vector<bool> told;
  void cycle_ended(bool picture_changed) override { told.push_back(picture_changed); }
};

// One cycle: what it publishes into slot 2 (nothing for none), then its end.
struct CycleCase {
  const char* what;
  int fill;  // -1: no publish
  bool changed;
};

TEST(CycleEnd, TellsAChangedPictureOnceAndNotTheSameOneAgain) {
  // The rows run in order on one store, so each expectation depends on the rows above it: the
  // fourth is a counted publish, yet it leaves the picture of the second and so tells false.
  const CycleCase cases[] = {
      {"no publish", -1, false},
      {"a new picture", 0x0F, true},
      {"nothing after it", -1, false},
      {"the same picture again (a held trace redrawn)", 0x0F, false},
      {"a blank publish erasing it: the counter stands", 0x00, false},
  };
  auto screen = std::make_unique<ScreenStore>();
  ToldCycles listener;
  screen->cycle_notice.listen(&listener);
  for (const CycleCase& c : cases) {
    if (c.fill >= 0) {
      screen->canvas.fill(static_cast<std::uint8_t>(c.fill));
      publish_layer(*screen, 2);
    }
    tell_cycle_end(*screen);
  }
  ASSERT_EQ(listener.told.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(listener.told[i], cases[i].changed) << cases[i].what;
}

TEST(CycleEnd, ABlankPublishShowsWithTheNextCountedOne) {
  auto screen = std::make_unique<ScreenStore>();
  ToldCycles listener;
  screen->cycle_notice.listen(&listener);
  screen->canvas.fill(0xFF);
  publish_layer(*screen, 1);
  publish_layer(*screen, 3);
  tell_cycle_end(*screen);
  // Slot 1 erased by a blank publish: nothing counted, nothing told.
  clear_canvas(*screen);
  publish_layer(*screen, 1);
  tell_cycle_end(*screen);
  // Slot 3 again as it was: counted, and the erased slot 1 goes with it.
  screen->canvas.fill(0xFF);
  publish_layer(*screen, 3);
  tell_cycle_end(*screen);
  EXPECT_EQ(listener.told, (std::vector<bool>{true, false, true}));
}

TEST(CycleEnd, OnlyTheListenerItselfIsForgotten) {
  auto screen = std::make_unique<ScreenStore>();
  ToldCycles first, second;
  screen->cycle_notice.listen(&first);
  screen->cycle_notice.listen(&second);
  // The second listener has replaced the first, so forgetting the first must leave the second
  // attached.
  screen->cycle_notice.forget(&first);  // a window gone after another took over
  tell_cycle_end(*screen);
  screen->cycle_notice.forget(&second);
  // With no listener left this cycle end tells nobody, which is why the second still holds a
  // single entry.
  tell_cycle_end(*screen);
  EXPECT_TRUE(first.told.empty());
  EXPECT_EQ(second.told.size(), 1u);
}

}  // namespace
}  // namespace vr
