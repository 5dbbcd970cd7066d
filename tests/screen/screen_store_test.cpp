#include "screen/screen_store.h"

#include <gtest/gtest.h>

#include <memory>

namespace vr {
namespace {

TEST(PublishLayer, SlotSixteenAndAboveChangeNothing) {
  auto screen = std::make_unique<ScreenStore>();
  screen->canvas[0] = 0x80;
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
  screen->screen_change_count = 0xFFFFFFFFu;
  screen->canvas[5] = 0x10;
  publish_layer(*screen, 1);
  EXPECT_EQ(screen->screen_change_count.load(), 0u);
}

}  // namespace
}  // namespace vr
