// The link state machine in virtual time: steps, sleeps, connection states
// and what reaches the mirror, against a scripted instrument.
#include <gtest/gtest.h>

// GCC 12 warns falsely about the table of rows in an optimised build (its bugs
// 105651 and 105562); Clang and the sanitizer builds do not.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "link/link_thread.h"
#include "tests/link/link_fakes.h"

namespace vr {
namespace {

using testing::Bytes;
using testing::FrameSpec;
using testing::ScriptedTransport;
using testing::numbered;
using testing::response_frame;

// The tests run a LinkThread over ScriptedTransport and check its step, the connection state, the
// mirror and the requests sent. In Bench a complete write calls on_write, which queues the next
// reply, so the read that follows finds it. Step 0 sends a sync request and step 1 a poll. The
// write leads to 2 when done, 7 on a time-out and 8 when the instrument is absent; the read leads
// to 3 for a time-out, 4 for stale, 5 for bad and 6 for ready. Two helper clocks let a test act
// during the link's sleeps.
std::uint16_t sequence_of(const Bytes& request) {
  return static_cast<std::uint16_t>(request[6] | (request[7] << 8));
}

// An instrument that answers each request written with the next scripted
// reply, echoing its sequence number unless told otherwise.
struct Reply {
  FrameSpec frame;
  int sequence_offset = 0;  // 0 echoes the request
  bool silent = false;
};

const Reply silence{FrameSpec(), 0, true};

// Link and transport share one clock, so sleeps and transfer times add up on it. The on_write
// callback captures this, so a Bench must stay where it was built: a copy's transport would still
// answer with the first one's reply.
struct Bench {
  VirtualClock clock{1000};
  ScriptedTransport transport{clock};
  LinkControl control;
  SharedMirror mirror;
  LinkThread link{control, mirror, transport, clock};
  Reply next = silence;

  Bench() {
    transport.on_write = [this](const Bytes& request) {
      if (next.silent) return;
      FrameSpec f = next.frame;
      f.sequence(static_cast<std::uint16_t>(sequence_of(request) + next.sequence_offset));
      transport.arrive(response_frame(f));
    };
  }

  // Flags stay raised until cleared, so without this a row would see those of the row before.
  void clear_flags() {
    ChangeFlags& f = mirror.data.flags;
    f.payload_arrived = f.trace_clear_pending = f.settings_changed = f.trace_data_changed = 0;
  }
};

FrameSpec frame(std::uint8_t code, std::uint8_t type, std::size_t length = 0) {
  return FrameSpec().code(code).type(type).payload(numbered(length, type));
}

// One Bench runs through all the rows, so a row starts in the state and step the last one left.
// Step 0 at the end of a row makes the next request a sync, step 1 a poll. Before synchronisation
// a '<' frame is read whole but not decoded; a 'K' frame is decoded in the same step that raises
// the state to 2.
TEST(LinkThread, ConnectionStatesOverASession) {
  using W = ScriptedTransport::WriteResult;
  const W ok{128, 0};
  struct Row {
    const char* what;
    Reply reply;
    W write;
    bool unplugged;
    std::vector<int> steps;  // link_step after each step run
    std::int32_t state;      // connection_state afterwards
    bool decoded;            // the mirror's versions moved
    std::uint8_t arrived;    // payload_arrived afterwards
    bool told = false;       // a channel record: the readers are told
  };
  // After a write time-out the link still reads, and because on_write is not called for an
  // incomplete write, the row's reply is never queued and the read times out: 7, 3, 0. Unplugged,
  // the write fails at once and no read follows, so four steps make two attempts: 8, 0, 8, 0.
  const Row rows[] = {
      {"'<' before sync is ignored", {frame(0x3C, 6, 1024)}, ok, false, {2, 6, 0}, 1, false, 0},
      {"'K' synchronises and decodes", {frame(0x4B, 31, 6242)}, ok, false, {2, 6, 1}, 2, true, 1},
      {"'<' while synchronised", {frame(0x3C, 4, 512)}, ok, false, {2, 6, 1}, 2, true, 1, true},
      {"another code changes nothing", {frame(0x00, 4, 512)}, ok, false, {2, 6, 1}, 2, false, 0},
      {"'K' while synchronised", {frame(0x4B, 5, 512)}, ok, false, {2, 6, 1}, 2, true, 1, true},
      {"type 32 only raises the flags", {frame(0x3C, 32, 10)}, ok, false, {2, 6, 1}, 2, false, 1},
      {"type 3 only raises the flags", {frame(0x4B, 3)}, ok, false, {2, 6, 1}, 2, false, 1},
      {"silence", silence, ok, false, {2, 3, 0}, 2, false, 0},
      {"stale answer", {frame(0x3C, 4, 512), -1}, ok, false, {2, 4, 0}, 2, false, 0},
      {"malformed answer", {FrameSpec().marker(7)}, ok, false, {2, 5, 0}, 2, false, 0},
      {"write times out", {frame(0x3C, 4, 512)}, W{0, 1000}, false, {7, 3, 0}, 2, false, 0},
      {"'K' after time-outs", {frame(0x4B, 9, 96)}, ok, false, {2, 6, 1}, 2, true, 1},
      {"unplugged", silence, ok, true, {8, 0, 8, 0}, 0, false, 0},
      {"plugged back: linked first", {frame(0x3C, 9, 96)}, ok, false, {2, 6, 0}, 1, false, 0},
      {"then synchronised", {frame(0x4B, 8, 1024)}, ok, false, {2, 6, 1}, 2, true, 1},
  };
  Bench b;
  for (const Row& row : rows) {
    b.next = row.reply;
    b.transport.unplug(row.unplugged);
    if (row.write.written != ok.written) b.transport.script_write(row.write);
    b.clear_flags();
    MirrorVersions before = b.mirror.data.versions;
    // told() is a running total, so the row is judged by the difference.
    const std::uint64_t told_before = b.control.records.told();
    std::vector<int> steps;
    for (std::size_t i = 0; i < row.steps.size(); ++i) {
      b.link.step();
      steps.push_back(b.link.link_step());
    }
    EXPECT_EQ(steps, row.steps) << row.what;
    EXPECT_EQ(b.control.connection_state.load(), row.state) << row.what;
    const MirrorVersions& v = b.mirror.data.versions;
    bool moved = v.state != before.state || v.ch1_trace != before.ch1_trace || v.ch2_trace != before.ch2_trace ||
                 v.fft_record != before.fft_record;
    EXPECT_EQ(moved, row.decoded) << row.what;
    EXPECT_EQ(b.control.records.told() - told_before, row.told ? 1u : 0u) << row.what;
    EXPECT_EQ(b.mirror.data.flags.payload_arrived, row.arrived) << row.what;
    // Both flags are raised together, also by types 3 and 32, which move no version.
    EXPECT_EQ(b.mirror.data.flags.trace_clear_pending, row.arrived) << row.what;
  }
  // Sync requests until the first 'K', polls after it.
  EXPECT_EQ(b.transport.requests[0][0], 0xE1);
  EXPECT_EQ(b.transport.requests[1][0], 0xE1);
  EXPECT_EQ(b.transport.requests[2][0], 0xD2);
}

TEST(LinkThread, LinkedOnlyOnceARequestWasWritten) {
  Bench b;
  b.next = Reply{frame(0x4B, 9, 96)};
  b.link.step();  // sync written
  // The write alone does not change the state; the step that reads does, before the answer has
  // been handled.
  EXPECT_EQ(b.control.connection_state.load(), 0);
  b.link.step();  // reading
  EXPECT_EQ(b.control.connection_state.load(), 1);
  b.link.step();
  EXPECT_EQ(b.control.connection_state.load(), 2);
}

// An answered exchange costs 80 + 30 = 110 ms of sleep, which sets the pace of requests in the key
// tests below. Silence adds the read's full 1000 ms. When the write fails at once, neither sleep
// is made and the offline step sleeps 300 ms instead.
TEST(LinkThread, SleepsOfEachStep) {
  // Virtual time is moved only by the sleeps and by the scripted transfers.
  struct Row {
    const char* what;
    Reply reply;
    bool unplugged;
    std::uint32_t elapsed_ms;  // over one exchange, back to step 0 or 1
    std::size_t steps;
  };
  const Row rows[] = {
      {"answered exchange", {frame(0x4B, 9, 96)}, false, 80 + 30, 3},
      {"silent instrument", silence, false, 80 + 1000 + 30, 3},
      {"no instrument", silence, true, 300, 2},
  };
  for (const Row& row : rows) {
    Bench b;
    b.next = row.reply;
    b.transport.unplug(row.unplugged);
    std::uint32_t start = b.clock.now_ms();
    for (std::size_t i = 0; i < row.steps; ++i) b.link.step();
    EXPECT_EQ(b.clock.now_ms() - start, row.elapsed_ms) << row.what;
  }
}

// Ten steps are five attempts of two steps each. The failed writes take no time, so the 300 ms
// between them is the offline sleep alone. The state starts as synchronised to show that the
// failure resets it.
TEST(LinkThread, OfflineRetriesASyncRequestEvery300ms) {
  Bench b;
  b.control.connection_state = connection_synchronised;
  b.transport.unplug();
  for (int i = 0; i < 10; ++i) b.link.step();
  EXPECT_EQ(b.control.connection_state.load(), 0);
  const std::vector<std::uint32_t>& at = b.transport.write_times;
  ASSERT_EQ(at.size(), 5u);
  for (std::size_t i = 1; i < at.size(); ++i) {
    EXPECT_EQ(at[i] - at[i - 1], 300u) << i;
    EXPECT_EQ(b.transport.requests[i][0], 0xE1) << i;
  }
}

// A clock that lets a test act when the thread sleeps a given time.
class HookClock final : public Clock {
 public:
  std::uint32_t now_ms() override { return inner.now_ms(); }
  // Time moves before the hook runs, so the hook sees the clock as it is at the end of the sleep.
  void sleep_ms(std::uint32_t ms) override {
    inner.sleep_ms(ms);
    if (on_sleep) on_sleep(ms);
  }
  VirtualClock inner;
  std::function<void(std::uint32_t)> on_sleep;
};

TEST(LinkThread, StopDuringTheOfflineSleepEndsWithoutAnotherTransfer) {
  HookClock clock;
  // The transport gets the inner clock, so that transfers cannot set off the hook.
  ScriptedTransport transport(clock.inner);
  transport.unplug();
  LinkControl control;
  SharedMirror mirror;
  LinkThread link(control, mirror, transport, clock);
  // Raises the flag in the sleep after the third failed write. run() is called on the test's own
  // thread and returns because of this flag; it must look at it before a fourth write.
  clock.on_sleep = [&](std::uint32_t ms) {
    if (ms == 300 && transport.requests.size() == 3) control.stop_requested = true;
  };
  link.run();
  EXPECT_EQ(transport.requests.size(), 3u);
  EXPECT_TRUE(transport.reads.empty());
  EXPECT_EQ(link.link_step(), 0);
}

// Presses made at given milliseconds while the link sleeps, as the window
// makes them between two requests.
class PressingClock final : public Clock {
 public:
  PressingClock(VirtualClock& time, LinkControl& control) : time_(time), control_(control) {}
  void press_at(std::uint32_t ms, std::uint8_t code) { presses_.push_back({ms, code}); }
  std::uint32_t now_ms() override { return time_.now_ms(); }
  // Sleeps in steps of 1 ms, so a press falls on its exact millisecond. Time that a transfer
  // spends goes straight to the inner clock and would skip presses due then; the tests here use
  // answers that take no time. A press set for a moment already past is never made.
  void sleep_ms(std::uint32_t ms) override {
    for (std::uint32_t i = 0; i < ms; ++i) {
      time_.advance(1);
      for (const Press& p : presses_)
        if (p.at_ms == time_.now_ms()) accepted += press_key(control_, p.code) ? 1 : 0;
    }
  }
  int accepted = 0;

 private:
  struct Press {
    std::uint32_t at_ms;
    std::uint8_t code;
  };
  VirtualClock& time_;
  LinkControl& control_;
  std::vector<Press> presses_;
};

// The key bytes of the announced requests, and the index of each request.
struct Announced {
  std::vector<int> keys;
  std::vector<std::size_t> at;
};

// Goes by byte 0, because byte 1 keeps repeating the last key in requests that announce nothing.
Announced announced(const std::vector<Bytes>& requests) {
  Announced a;
  for (std::size_t i = 0; i < requests.size(); ++i)
    if (requests[i][0] == (command_poll ^ new_key_xor) || requests[i][0] == (command_sync ^ new_key_xor)) {
      a.keys.push_back(requests[i][1]);
      a.at.push_back(i);
    }
  return a;
}

TEST(LinkThread, QuickPressesEachGetTheirOwnRequest) {
  Bench b;
  b.next = Reply{frame(0x4B, 9, 96)};
  PressingClock clock(b.clock, b.control);
  // A second link on the bench's control, mirror and transport, sleeping on the pressing clock;
  // the bench's own link is never stepped.
  LinkThread link(b.control, b.mirror, b.transport, clock);
  const std::uint8_t keys[] = {18, 18, 18, 12, 0};
  // The five presses span 80 ms, less than one exchange of 110 ms, so they have to wait in the
  // queue. By 1200 ms the first exchange is over and presses are accepted.
  for (std::uint32_t i = 0; i < 5; ++i) clock.press_at(1200 + 20 * i, keys[i]);
  while (b.clock.now_ms() < 2500) link.step();

  EXPECT_EQ(clock.accepted, 5);
  const Announced a = announced(b.transport.requests);
  EXPECT_EQ(a.keys, (std::vector<int>{18, 18, 18, 12, 0})) << "five presses, five requests, in order";
  ASSERT_EQ(a.at.size(), 5u);
  for (std::size_t i = 1; i < a.at.size(); ++i) EXPECT_EQ(a.at[i], a.at[i - 1] + 1) << "one per request";
}

// 241 is 32 * 7 + 16 + 1, knob 7 turned by +1; a code carries at most 15 steps. If all 40 steps of
// the fast spin wait together, they go as 15, 15 and 10, that is 255, 255 and 250. What counts is
// that the sum arrives and that far fewer requests than steps are used.
TEST(LinkThread, KnobStepsBetweenRequestsAddUp) {
  struct Case {
    const char* what;
    std::uint32_t every_ms;
    int steps;
  };
  const Case cases[] = {
      {"a dial turned by the wheel", 20, 10},
      {"a fast spin, over 15 a request", 2, 40},
  };
  for (const Case& c : cases) {
    Bench b;
    b.next = Reply{frame(0x4B, 9, 96)};
    PressingClock clock(b.clock, b.control);
    LinkThread link(b.control, b.mirror, b.transport, clock);
    for (int i = 0; i < c.steps; ++i) clock.press_at(1200 + c.every_ms * static_cast<std::uint32_t>(i), 241);  // TIME/DIV +1
    while (b.clock.now_ms() < 3000) link.step();

    EXPECT_EQ(clock.accepted, c.steps) << c.what;
    const Announced a = announced(b.transport.requests);
    int sum = 0;
    for (int key : a.keys) {
      EXPECT_EQ(key >> 5, 7) << c.what;
      const int d = (key & 31) - 16;
      EXPECT_GE(d, 1) << c.what;
      EXPECT_LE(d, 15) << c.what;
      sum += d;
    }
    EXPECT_EQ(sum, c.steps) << c.what << ": every step arrives";
    // A request every 110 ms: the steps of each interval go as one code.
    EXPECT_LE(a.keys.size(), static_cast<std::size_t>(c.steps / 3)) << c.what << ": " << a.keys.size();
  }
}

// Twenty repeats arrive while the link makes about four requests. A new repeat replaces the one
// waiting, so the queue never holds more than one, and the value stops moving soon after the
// release.
TEST(LinkThread, HeldRepeatsDoNotPileUp) {
  // "+" held, its repeat every 20 ms (faster than the link) for 400 ms.
  Bench b;
  b.next = Reply{frame(0x4B, 9, 96)};
  PressingClock clock(b.clock, b.control);
  LinkThread link(b.control, b.mirror, b.transport, clock);
  clock.press_at(1200, 18);
  for (std::uint32_t t = 1220; t <= 1600; t += 20) clock.press_at(t, 25);
  while (b.clock.now_ms() < 2500) link.step();

  const Announced a = announced(b.transport.requests);
  ASSERT_GE(a.keys.size(), 2u);
  EXPECT_EQ(a.keys.front(), 18);
  for (std::size_t i = 1; i < a.keys.size(); ++i) EXPECT_EQ(a.keys[i], 25) << i;
  // After the release at 1600 ms at most one repeat still goes.
  std::size_t after_release = 0;
  // Uses the time of the request itself, which the transport logs before the transfer takes any
  // time.
  for (std::size_t i : a.at)
    if (b.transport.write_times[i] > 1600) ++after_release;
  EXPECT_LE(after_release, 1u);
}

// The failed write has already taken the first press from the queue, and going offline must clear
// the other two. Otherwise they would be sent to whatever instrument is plugged in next.
TEST(LinkThread, PressesAreForgottenWhenTheInstrumentGoesAway) {
  Bench b;
  b.control.connection_state = connection_linked;
  for (int k : {1, 2, 3}) ASSERT_TRUE(press_key(b.control, static_cast<std::uint8_t>(k)));
  b.transport.unplug();
  b.link.step();  // the sync write fails at once: the first press is dropped
  b.link.step();  // offline
  EXPECT_EQ(b.control.connection_state.load(), connection_offline);
  EXPECT_EQ(b.control.keys.size(), 0u) << "nothing waits for the next instrument";
}

TEST(LinkThread, StartAndStopOnAThread) {
  SystemClock clock;
  // The thread sleeps in real time, but the transport has a clock of its own, so scripted
  // transfers cost none.
  VirtualClock transfer_clock;
  ScriptedTransport transport(transfer_clock);
  transport.unplug();
  LinkControl control;
  SharedMirror mirror;
  {
    LinkThread link(control, mirror, transport, clock);
    link.start();
    link.stop_and_join();
    EXPECT_TRUE(control.stop_requested.load());
  }
  // A stop requested before the start: the thread ends before any transfer.
  std::size_t writes = transport.requests.size();
  // Shares the control whose stop flag is still set, and start() must not clear it. How many
  // writes the first thread made depends on timing, so the count is taken after its join and
  // compared with itself.
  LinkThread late(control, mirror, transport, clock);
  late.start();
  late.stop_and_join();
  EXPECT_EQ(transport.requests.size(), writes);
}

}  // namespace
}  // namespace vr
