// The render side's hand-over: what take_mirror and start_mirror copy,
// which flags they move, and what they leave alone.
#include <gtest/gtest.h>

#include <vector>

#include "link/mirror.h"

namespace vr {
namespace {

TEST(TakeMirror, NothingArrivedChangesNothing) {
  SharedMirror shared;
  shared.data.flags.payload_arrived = 0;
  shared.data.flags.settings_changed = 1;
  shared.data.ch1_trace.fill(9);
  ++shared.data.versions.ch1_trace;
  Mirror local;
  local.flags.payload_arrived = 0;
  EXPECT_FALSE(take_mirror(shared, local));
  EXPECT_EQ(local.ch1_trace[0], 0);
  EXPECT_EQ(local.flags.settings_changed, 0);
  EXPECT_EQ(shared.data.flags.settings_changed, 1);
}

TEST(TakeMirror, CopiesOnlyPartsWhoseVersionMoved) {
  SharedMirror shared;
  Mirror local;
  start_mirror(shared, local);

  std::vector<std::uint8_t> p(1024, 0x42);
  decode_payload(shared.data, 4, p);   // ch1 moves
  decode_payload(shared.data, 12, p);  // ref 2 moves
  // Parts the decoder did not announce are not copied, even if they differ.
  shared.data.ch2_trace.fill(0x99);
  shared.data.ref_buffers[3].fill(0x99);
  shared.data.state.contrast = 1;

  ASSERT_TRUE(take_mirror(shared, local));
  EXPECT_EQ(local.ch1_trace, shared.data.ch1_trace);
  EXPECT_EQ(local.ref_buffers[2], shared.data.ref_buffers[2]);
  EXPECT_EQ(local.ch2_trace[0], 0);
  EXPECT_EQ(local.ref_buffers[3][0], 0);
  EXPECT_EQ(local.state.contrast, 75);

  // The next hand-over copies the state once the decoder moves it.
  decode_payload(shared.data, 9, std::vector<std::uint8_t>(96, 3));
  ASSERT_TRUE(take_mirror(shared, local));
  EXPECT_EQ(local.state.contrast, 3);
  EXPECT_EQ(local.ch2_trace[0], 0);
}

TEST(TakeMirror, EdgeFlagsOredInAndClearedStatusCopied) {
  SharedMirror shared;
  Mirror local;
  start_mirror(shared, local);
  // The render side has not yet acted on an earlier settings change.
  local.flags.settings_changed = 1;
  local.flags.trace_data_changed = 0;
  local.flags.state_changed_5 = {0, 1, 0, 0, 0};
  local.flags.ch1_trace_status = 0x55;

  std::vector<std::uint8_t> p(1024, 0);
  decode_payload(shared.data, 6, p);
  shared.data.flags.state_changed_5 = {0, 0, 0, 1, 0};

  ASSERT_TRUE(take_mirror(shared, local));
  EXPECT_EQ(local.flags.payload_arrived, 1);
  EXPECT_EQ(local.flags.trace_clear_pending, 1);
  EXPECT_EQ(local.flags.settings_changed, 1);
  EXPECT_EQ(local.flags.trace_data_changed, 1);
  EXPECT_EQ(local.flags.state_changed_5, (std::array<std::uint8_t, 5>{0, 1, 0, 1, 0}));
  EXPECT_EQ(local.flags.ch1_trace_status, 0x00);
  EXPECT_EQ(local.flags.ch2_trace_status, 0x00);
  EXPECT_EQ(local.flags.fft_record_status, 0xF0);

  const ChangeFlags& s = shared.data.flags;
  EXPECT_EQ(s.payload_arrived + s.trace_clear_pending + s.settings_changed + s.trace_data_changed, 0);
  EXPECT_EQ(s.state_changed_5, (std::array<std::uint8_t, 5>{}));
  // Levels stay with the decoder: a later type 9 ORs into them.
  EXPECT_EQ(s.ch1_trace_status, 0x00);
  EXPECT_FALSE(take_mirror(shared, local));
}

TEST(StartMirror, MarksReferencesEmptyAndHandsOverEverything) {
  SharedMirror shared;
  shared.data.ch1_trace.fill(5);
  shared.data.state.menu_page = 17;
  Mirror local;
  start_mirror(shared, local);
  EXPECT_EQ(local.ch1_trace, ChannelRecord{});
  EXPECT_EQ(local.state.menu_page, 17);
  for (int i = 0; i < ref_buffer_count; ++i) {
    EXPECT_EQ(local.ref_buffers[i][248], 1) << i;
    EXPECT_EQ(shared.data.ref_buffers[i][248], 1) << i;
  }
  EXPECT_EQ(local.flags.payload_arrived, 0);
  EXPECT_EQ(local.flags.trace_clear_pending, 1);
  // A reference payload overwrites the empty mark with its own byte 248.
  decode_payload(shared.data, 10, std::vector<std::uint8_t>(249, 0));
  ASSERT_TRUE(take_mirror(shared, local));
  EXPECT_EQ(local.ref_buffers[0][248], 0);
  EXPECT_EQ(local.ref_buffers[1][248], 1);
}

}  // namespace
}  // namespace vr
