// The queue of presses between the window and the link: order, knob sums
// and their carry, repeats that replace each other, and its bound.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/key_queue.h"

namespace vr {
namespace {

std::vector<int> drain(KeyQueue& q) {
  std::vector<int> out;
  while (const auto code = q.take()) out.push_back(*code);
  return out;
}

std::string text(const std::vector<int>& v) {
  std::string s;
  for (int c : v) s += std::to_string(c) + " ";
  return s;
}

// Knob codes: 32 n + 16 + d; knob 1 +1 is 49, -1 is 47, +15 is 63.
TEST(KeyQueue, WhatEachRequestTakes) {
  struct Case {
    const char* what;
    std::vector<int> pushed;
    std::vector<int> taken;
  };
  std::vector<int> twenty_steps(20, 49);
  const Case cases[] = {
      {"keys in order, one each", {12, 12, 0, 18}, {12, 12, 0, 18}},
      {"steps of one knob add up", {49, 49, 49}, {51}},
      {"a sum over 15 is carried", twenty_steps, {63, 53}},
      {"steps down add up too", {47, 47, 33}, {33, 46}},  // -1 -1 -15: -15 now, -2 next
      {"steps that cancel send nothing", {49, 47}, {}},
      {"a key between keeps them apart", {49, 0, 49}, {49, 0, 49}},
      {"another knob keeps them apart", {49, 241, 49}, {49, 241, 49}},
      {"a repeat replaces a waiting repeat", {18, 25, 25, 25}, {18, 25}},
      {"a new repeat goes last", {18, 25, 23, 26}, {18, 23, 26}},
      {"presses themselves are all kept", {18, 18, 18}, {18, 18, 18}},
  };
  for (const Case& c : cases) {
    KeyQueue q;
    for (int code : c.pushed) ASSERT_TRUE(q.push(static_cast<std::uint8_t>(code))) << c.what;
    EXPECT_EQ(text(drain(q)), text(c.taken)) << c.what;
  }
}

TEST(KeyQueue, CarryStaysAheadOfLaterPresses) {
  KeyQueue q;
  for (int i = 0; i < 18; ++i) q.push(49);
  EXPECT_EQ(q.take(), 63);
  q.push(5);
  q.push(49);  // after the key: a new entry
  EXPECT_EQ(text(drain(q)), text({51, 5, 49}));
}

TEST(KeyQueue, BoundedAndCleared) {
  KeyQueue q;
  for (std::size_t i = 0; i < KeyQueue::capacity; ++i) ASSERT_TRUE(q.push(static_cast<std::uint8_t>(i % 20)));
  EXPECT_FALSE(q.push(3)) << "full";
  EXPECT_EQ(q.size(), KeyQueue::capacity);
  q.clear();
  EXPECT_EQ(q.take(), std::nullopt);
  // A full queue still adds a step to the knob waiting last, and a knob's
  // sum stops at what a full queue could carry.
  for (std::size_t i = 0; i + 1 < KeyQueue::capacity; ++i) q.push(1);
  ASSERT_TRUE(q.push(63));
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(q.push(63)) << i;
  int sum = 0;
  for (const int code : drain(q))
    if (code >= 32) sum += (code & 31) - 16;
  EXPECT_EQ(sum, KeyQueue::max_knob_sum);
}

}  // namespace
}  // namespace vr
