// Injected faults, as the link meets them on the wire.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "link/clock.h"
#include "sim/emulator.h"
#include "sim/panel.h"
#include "tests/sim/frame_helper.h"

namespace vr::sim {
namespace {

// Puts faults into an emulator that runs on virtual time and checks what a caller of its transport
// sees: byte counts, header and trailer fields, and how far the clock moved. Faults come from
// set(), with or without a count, or from a plan that follows the clock. Most exchanges go through
// Rig, which numbers its requests so that an answer can be compared with the number just sent; raw
// write and read calls are used where a single call or its time-out matters.
constexpr std::uint8_t sync = 0xE1;
constexpr std::uint8_t poll = 0xD2;

// The clock is declared before the emulator because the emulator is built from it. `sequence` goes
// up before the request is sent, so after send() it still holds the number that a good answer must
// repeat.
struct Rig {
  VirtualClock clock{5000};
  EmulatedInstrument sim{clock};
  std::uint16_t sequence = 0;
  test::Response send(std::uint8_t command, std::uint8_t key = 0, int* written = nullptr) {
    return test::exchange(sim, command, key, ++sequence, written);
  }
};

TEST(Faults, UnpluggedFailsEveryCallAtOnce) {
  Rig rig;
  rig.sim.faults().set(Fault::unplugged);
  // The command XOR 0x88 is the form these tests use when the key byte is meant to reach the
  // panel; the menu page then shows whether the request was taken.
  std::vector<std::uint8_t> request = test::request_frame(sync ^ 0x88, key::measure, 1);
  std::uint8_t buffer[128];
  EXPECT_EQ(rig.sim.write(pipe_out, request.data(), 128, 1000), 0);
  EXPECT_EQ(rig.sim.read(pipe_in, buffer, 128, 1000), 0);
  EXPECT_EQ(rig.clock.now_ms(), 5000u);
  EXPECT_EQ(rig.sim.panel().state.menu_page, page::ch1) << "an unplugged instrument sees no key";
  rig.sim.faults().clear();
  EXPECT_TRUE(rig.send(sync).well_formed());
}

TEST(Faults, SilentCallsWaitForTheirTimeOut) {
  Rig rig;
  rig.sim.faults().set(Fault::silent);
  std::vector<std::uint8_t> request = test::request_frame(sync ^ 0x88, key::measure, 1);
  std::uint8_t buffer[128];
  EXPECT_EQ(rig.sim.write(pipe_out, request.data(), 128, 1000), 0);
  // The failed write uses up its whole time-out, 5000 + 1000; the read below adds its own 700.
  EXPECT_EQ(rig.clock.now_ms(), 6000u);
  EXPECT_EQ(rig.sim.read(pipe_in, buffer, 128, 700), 0);
  EXPECT_EQ(rig.clock.now_ms(), 6700u);
  EXPECT_EQ(rig.sim.panel().state.menu_page, page::ch1) << "a silent instrument sees no key";
}

// The damaging faults: the request is taken and answered, the answer is
// spoilt in one way. `check` looks at what the link would read.
TEST(Faults, DamagedAnswersFailTheLinksChecksOneWayEach) {
  struct Case {
    Fault fault;
    std::uint8_t command;
    std::function<void(const test::Response&, const Rig&)> check;
  } cases[] = {
      {Fault::bad_marker, poll,
       [](const test::Response& r, const Rig&) {
         EXPECT_EQ(r.first_read, 128);
         EXPECT_NE(r.marker(), 266);
       }},
      {Fault::oversized_length, sync,
       [](const test::Response& r, const Rig&) {
         EXPECT_EQ(r.marker(), 266);
         // With such a length the helper makes no second read, so just the first block is there to
         // look at.
         EXPECT_GT(r.length() + 12, 8192);
       }},
      {Fault::bad_trailer, sync,
       [](const test::Response& r, const Rig&) {
         EXPECT_EQ(r.marker(), 266);
         // The helper rounds the rest of the frame up to whole blocks: a sync answer is one block
         // and 48 more, 6272 bytes in all. The full count shows that the trailer is wrong, not
         // missing.
         EXPECT_EQ(r.continuation_read, 48 * 128);
         EXPECT_NE(r.trailer(), 0x55AA5AA5u);
       }},
      {Fault::bad_trailer, poll,
       [](const test::Response& r, const Rig&) { EXPECT_NE(r.trailer(), 0x55AA5AA5u); }},
      {Fault::stale_sequence, poll,
       [](const test::Response& r, const Rig& rig) {
         EXPECT_EQ(r.trailer(), 0x55AA5AA5u);
         // Marker, length and trailer are all good here, so well_formed() would accept this
         // answer; comparing sequence numbers is what exposes it.
         EXPECT_EQ(r.sequence(), rig.sequence - 1);
       }},
      {Fault::truncated_continuation, sync,
       [](const test::Response& r, const Rig&) {
         EXPECT_EQ(r.first_read, 128);
         EXPECT_GT(r.continuation_read, 0);
         EXPECT_LT(r.continuation_read, 48 * 128);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.fault));
    Rig rig;
    // A good exchange comes first, so the damaged one is request 2 and a stale answer carries 1,
    // the number of a request that was really sent.
    rig.send(sync);
    rig.sim.faults().set(c.fault, 1);
    int written = 0;
    const std::uint32_t before = rig.clock.now_ms();
    const test::Response damaged = rig.send(static_cast<std::uint8_t>(c.command ^ 0x88), key::acquire, &written);
    EXPECT_EQ(written, 128);
    c.check(damaged, rig);
    EXPECT_EQ(rig.sim.panel().state.menu_page, page::acquire) << "the request was taken";
    // The 1000 ms are the time-out that the helper passes to its continuation read, which gets
    // fewer bytes than it asked for.
    if (c.fault == Fault::truncated_continuation)
      EXPECT_EQ(rig.clock.now_ms() - before, 1000u) << "the cut-off read waits for its time-out";
    else
      EXPECT_EQ(rig.clock.now_ms(), before) << "a whole answer needs no waiting";
    // One exchange only: the next answers are whole again.
    EXPECT_TRUE(rig.send(sync).well_formed());
    // The count of 1 was used up by the damaged answer, so the fault ends without a call to
    // clear().
    EXPECT_EQ(rig.sim.faults().active(), Fault::none);
  }
}

TEST(Faults, ADrainReadTakesTheRestOfABadFrameAndTheNextExchangeIsClean) {
  Rig rig;
  rig.sim.faults().set(Fault::bad_marker, 1);
  std::vector<std::uint8_t> request = test::request_frame(sync, 0, ++rig.sequence);
  std::vector<std::uint8_t> buffer(8192);
  rig.sim.write(pipe_out, request.data(), 128, 1000);
  EXPECT_EQ(rig.sim.read(pipe_in, buffer.data(), 128, 1000), 128);
  // The link drains a bad header with one read of up to 8192 bytes.
  EXPECT_EQ(rig.sim.read(pipe_in, buffer.data(), 8192, 1000), 48 * 128);
  // The drain asks for 8192 bytes and gets the 6144 that are left. A short read that ends a frame
  // returns at once, unlike the cut-off one, so the clock stands still.
  EXPECT_EQ(rig.clock.now_ms(), 5000u);
  const test::Response next = rig.send(poll);
  EXPECT_TRUE(next.well_formed());
  EXPECT_EQ(next.sequence(), rig.sequence);
}

TEST(Faults, ATruncationWaitsForAnAnswerLongerThanOneBlock) {
  Rig rig;
  rig.send(sync);
  rig.send(poll ^ 0x88, key::run_stop);  // stopped: polls get the one-block type 30
  rig.sim.faults().set(Fault::truncated_continuation, 1);
  // A one-block answer has no continuation to cut. It passes whole and does not use up the count,
  // so the fault is still active for the longer sync answer.
  EXPECT_TRUE(rig.send(poll).well_formed());
  EXPECT_EQ(rig.sim.faults().active(), Fault::truncated_continuation);
  EXPECT_FALSE(rig.send(sync).well_formed());
  EXPECT_EQ(rig.sim.faults().active(), Fault::none);
}

TEST(Faults, LastUntilClearedOrForTheirCount) {
  Rig rig;
  rig.sim.faults().set(Fault::stale_sequence, 3);
  for (int i = 0; i < 3; ++i) EXPECT_NE(rig.send(sync).sequence(), rig.sequence) << i;
  EXPECT_EQ(rig.send(sync).sequence(), rig.sequence);

  // Set without a count, the fault outlasts ten exchanges and stops at clear().
  rig.sim.faults().set(Fault::bad_trailer);
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(rig.send(poll).well_formed()) << i;
  rig.sim.faults().clear();
  EXPECT_TRUE(rig.send(poll).well_formed());
}

TEST(Faults, ScheduledFaultsParse) {
  struct Case {
    std::string_view text;
    std::optional<ScheduledFault> expected;
  };
  // The form is name, then optionally @start, then optionally +duration. A missing start reads as
  // 0 and a missing duration stays empty, which is not the same as the accepted duration of 0. An
  // empty expectation means the text must be refused.
  const Case cases[] = {
      {"unplugged", ScheduledFault{Fault::unplugged, 0, std::nullopt}},
      {"bad-marker@1500", ScheduledFault{Fault::bad_marker, 1500, std::nullopt}},
      {"truncated-continuation@200+1000", ScheduledFault{Fault::truncated_continuation, 200, 1000}},
      {"silent@0+0", ScheduledFault{Fault::silent, 0, 0}},
      {"none", std::nullopt},
      {"bad_marker", std::nullopt},
      {"silent@", std::nullopt},
      {"silent@-1", std::nullopt},
      {"silent@10+", std::nullopt},
      {"silent@10+5x", std::nullopt},
      {"silent@99999999999", std::nullopt},
  };
  for (const Case& c : cases) {
    const Result<ScheduledFault> parsed = parse_scheduled_fault(c.text);
    EXPECT_EQ(parsed.ok(), c.expected.has_value()) << c.text << ": " << parsed.cause();
    // Both sides are tested before they are dereferenced, so a wrong verdict is reported by the
    // check above and the loop goes on.
    if (parsed && c.expected) {
      EXPECT_EQ(*parsed, *c.expected) << c.text;
    }
    EXPECT_EQ(parsed.cause().empty(), parsed.ok()) << c.text;
  }
}

// The plan follows the instrument's own time: a fault from 1000 ms for
// 500 ms, then one from 2000 ms for good.
TEST(Faults, APlanSwitchesFaultsOnAndOffInTime) {
  Rig rig;
  // The rig's clock already reads 5000, yet the first poll is answered whole: the plan's times are
  // not absolute clock readings.
  rig.sim.schedule(FaultPlan({{Fault::bad_trailer, 1000, 500}, {Fault::unplugged, 2000, std::nullopt}}));
  EXPECT_TRUE(rig.send(poll).well_formed());
  rig.clock.advance(1000);
  EXPECT_FALSE(rig.send(poll).well_formed());
  // The plan is now at 1499 ms, the last millisecond of the first fault. One more makes 1500 and
  // the fault is off, so the end is exclusive; the start is inclusive, as the poll at exactly 1000
  // showed.
  rig.clock.advance(499);
  EXPECT_FALSE(rig.send(poll).well_formed());
  rig.clock.advance(1);
  EXPECT_TRUE(rig.send(poll).well_formed());
  rig.clock.advance(500);
  std::vector<std::uint8_t> request = test::request_frame(poll, 0, 99);
  EXPECT_EQ(rig.sim.write(pipe_out, request.data(), 128, 1000), 0);
  rig.clock.advance(100000);
  EXPECT_EQ(rig.sim.write(pipe_out, request.data(), 128, 1000), 0);
}

}  // namespace
}  // namespace vr::sim
