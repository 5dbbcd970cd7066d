// Request building, key announcement, and response reading and checking,
// against a scripted instrument on a virtual clock.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "link/frames.h"
#include "tests/link/link_fakes.h"

namespace vr {
namespace {

using testing::Bytes;
using testing::FrameSpec;
using testing::ScriptedTransport;
using testing::numbered;
using testing::response_frame;

// The tests drive send_request and receive_response against ScriptedTransport, whose virtual clock
// is moved by scripted durations and read time-outs, so outcomes and elapsed times are exact.
// Requests are checked through the bytes the transport recorded, responses through the lengths of
// the reads made and the contents of FrameState. FrameState ties the two halves together: a
// request written in full sets expected_sequence, and a later receive compares the frame's number
// with it. hex() makes a failed comparison of code bytes readable.
std::string hex(std::uint8_t v) {
  char s[8];
  std::snprintf(s, sizeof s, "0x%02X", v);
  return s;
}

TEST(Request, FirstRequestLayout) {
  VirtualClock clock;
  ScriptedTransport t(clock);
  LinkControl control;
  FrameState frames;
  ASSERT_EQ(send_request(frames, control, t, clock, command_sync), Outcome::written);
  ASSERT_EQ(t.requests.size(), 1u);
  EXPECT_EQ(t.write_pipes[0], 3);
  // Comparing all 128 bytes also pins those not set here to zero, among them byte 1, as no key has
  // been pressed. Numbers go low byte first: 266 is 0x010A, sent as 0A 01.
  Bytes want(128, 0);
  want[0] = 0xE1;
  want[4] = 0x0A; want[5] = 0x01;  // 266
  want[6] = 0x01;                  // sequence 1
  want[8] = 0xA5; want[9] = 0x5A; want[10] = 0xAA; want[11] = 0x55;
  EXPECT_EQ(t.requests[0], want);
  EXPECT_EQ(frames.expected_sequence, 1);
}

// The rows share one FrameState and one key queue, so their order matters. A new key is marked by
// XOR of the command with 0x88: 0xD2 becomes 0x5A and 0xE1 becomes 0x69. Byte 1 repeats the last
// key even when it is not new, so byte 0 alone tells a fresh press.
TEST(Request, KeyAnnouncementAndSequenceOverASession) {
  using W = ScriptedTransport::WriteResult;
  constexpr std::uint8_t poll = command_poll, sync = command_sync;
  struct Row {
    const char* what;
    std::vector<std::uint8_t> presses;  // made before this request
    std::uint8_t command;
    W write;
    std::uint8_t code;                  // byte 0 sent
    std::uint8_t key;                   // byte 1 sent
    Outcome outcome;
    std::uint16_t expected_sequence;    // after the request
  };
  // After a write time-out the next request announces the key again, even one like 7 that the
  // timed-out request did not mark as new, and press 8 waits one request longer. After a quick
  // failure, as with 9, the key stays in byte 1 but is not announced again. The time taken decides
  // between the two: 665 ms is absent and 666 ms a time-out, and 64 of 128 bytes after 700 ms is a
  // time-out too.
  const Row rows[] = {
      {"no key yet", {}, poll, {128, 0}, 0xD2, 0, Outcome::written, 1},
      {"two presses: the first", {3, 7}, poll, {128, 0}, 0x5A, 3, Outcome::written, 2},
      {"then the second", {}, poll, {128, 0}, 0x5A, 7, Outcome::written, 3},
      {"same code, not new", {}, poll, {128, 0}, 0xD2, 7, Outcome::written, 4},
      {"write times out", {}, poll, {0, 1000}, 0xD2, 7, Outcome::write_timed_out, 4},
      {"announced again after a time-out", {8}, sync, {128, 0}, 0x69, 7, Outcome::written, 6},
      {"the press queued meanwhile", {}, poll, {128, 0}, 0x5A, 8, Outcome::written, 7},
      {"fast failure drops the press", {9}, poll, {0, 5}, 0x5A, 9, Outcome::absent, 7},
      {"dropped press is not announced", {}, poll, {128, 0}, 0xD2, 9, Outcome::written, 9},
      {"partial write after 700 ms", {4}, sync, {64, 700}, 0x69, 4, Outcome::write_timed_out, 9},
      {"announced after partial write", {}, poll, {128, 0}, 0x5A, 4, Outcome::written, 11},
      {"665 ms is still absent", {}, sync, {100, 665}, 0xE1, 4, Outcome::absent, 11},
      {"666 ms is a time-out", {}, poll, {0, 666}, 0xD2, 4, Outcome::write_timed_out, 11},
  };
  VirtualClock clock;
  ScriptedTransport t(clock);
  LinkControl control;
  // press_key refuses presses while offline, so the state must be set before the first row that
  // presses a key.
  control.connection_state = connection_linked;
  FrameState frames;
  int sequence = 0;
  for (const Row& row : rows) {
    for (std::uint8_t k : row.presses) ASSERT_TRUE(press_key(control, k));
    t.script_write(row.write);
    Outcome out = send_request(frames, control, t, clock, row.command);
    const Bytes& sent = t.requests.back();
    EXPECT_EQ(hex(sent[0]), hex(row.code)) << row.what;
    EXPECT_EQ(sent[1], row.key) << row.what;
    // Counts failed requests too, while expected_sequence stands still for them: request 5 times
    // out and leaves it at 4, then request 6 moves it straight to 6.
    ++sequence;
    EXPECT_EQ(sent[6] | (sent[7] << 8), sequence) << row.what << ": every request takes a number";
    EXPECT_EQ(static_cast<int>(out), static_cast<int>(row.outcome)) << row.what;
    EXPECT_EQ(frames.expected_sequence, row.expected_sequence) << row.what;
  }
}

TEST(Request, KeysAreNotForwardedOffline) {
  LinkControl control;
  // A refused press must leave the count alone, so that no later request announces it.
  EXPECT_FALSE(press_key(control, 12));
  EXPECT_EQ(control.key_press_count.load(), 0u);
  control.connection_state = connection_synchronised;
  EXPECT_TRUE(press_key(control, 12));
  EXPECT_EQ(control.key_press_count.load(), 1u);
  EXPECT_EQ(control.pending_key.load(), 12);
}

TEST(Request, SequenceWraps) {
  VirtualClock clock;
  ScriptedTransport t(clock);
  LinkControl control;
  FrameState frames;
  // One below the wrap: the next number is 0xFFFF + 1, which is 0 in 16 bits. Zero is an ordinary
  // number here, both sent and expected.
  frames.request_sequence = 0xFFFF;
  send_request(frames, control, t, clock, command_poll);
  EXPECT_EQ(t.requests[0][6], 0);
  EXPECT_EQ(t.requests[0][7], 0);
  EXPECT_EQ(frames.expected_sequence, 0);
}

// The trailer takes 4 bytes from the first multiple of 4 at or after L + 8. For L = 244 that is
// 252, so it ends at 256 and two blocks do; L = 245 moves it to 256 and needs a third. L = 8180
// ends at 8192, exactly 64 blocks.
TEST(FrameGeometry, BlocksPerPayloadLength) {
  // L + 12 <= 128 fits one block; the trailer of L = 117 lies at 128.
  const std::pair<std::size_t, std::size_t> cases[] = {
      {0, 1}, {116, 1}, {117, 2}, {244, 2}, {245, 3}, {249, 3}, {512, 5}, {1024, 9}, {6242, 49}, {8180, 64}};
  for (auto [length, blocks] : cases) EXPECT_EQ(response_blocks(length), blocks) << "L = " << length;
  EXPECT_EQ(trailer_offset(117), 128u);
  EXPECT_EQ(trailer_offset(1), 12u);
}

// Runs one receive against a frame delivered in pieces.
struct Received {
  Outcome outcome;
  std::vector<int> read_lengths;
  std::uint32_t elapsed_ms;
  std::size_t left_unread;
};

// Remembers how many reads the transport had logged, so that the result lists those of this call
// alone. Pipe and time-out are checked here for all of them, which leaves outcome, lengths and
// time to the caller.
Received receive(ScriptedTransport& t, VirtualClock& clock, FrameState& frames) {
  std::size_t before = t.reads.size();
  std::uint32_t start = clock.now_ms();
  Outcome out = receive_response(frames, t, clock);
  Received r{out, {}, clock.now_ms() - start, t.pending()};
  for (std::size_t i = before; i < t.reads.size(); ++i) {
    r.read_lengths.push_back(t.reads[i].length);
    EXPECT_EQ(t.reads[i].pipe, 2);
    EXPECT_EQ(t.reads[i].timeout_ms, 1000);
  }
  return r;
}

// Cuts must not change the reads: L = 249 needs three blocks, so it is read as 128 and then 256
// bytes, however it arrives. A one-block frame must not cause a second read, which would wait for
// bytes that never come. Cuts at or past the end of a short stream are skipped by arrive().
TEST(Response, ValidFramesAnyCutReadInTheRightBlocks) {
  const std::size_t lengths[] = {0, 1, 116, 117, 249, 512, 1024, 6242, 8180};
  const std::vector<std::vector<std::size_t>> cuts = {
      {}, {1}, {64}, {127, 128, 129}, {8, 200, 700, 4000}, {128, 256, 384, 512, 640}, {1000, 8191}};
  for (std::size_t length : lengths) {
    Bytes payload = numbered(length, static_cast<unsigned>(length));
    Bytes stream = response_frame(FrameSpec().code(0x4B).type(31).sequence(0x1234).payload(payload));
    std::size_t blocks = response_blocks(length);
    ASSERT_EQ(stream.size(), blocks * 128) << length;
    for (const auto& cut : cuts) {
      VirtualClock clock;
      ScriptedTransport t(clock);
      FrameState frames;
      frames.expected_sequence = 0x1234;
      t.arrive(stream, cut);
      Received r = receive(t, clock, frames);
      std::string row = "L = " + std::to_string(length) + ", " + std::to_string(cut.size()) + " cuts from " +
                        std::to_string(cut.empty() ? 0 : cut[0]);
      ASSERT_EQ(static_cast<int>(r.outcome), 6) << row;
      std::vector<int> want_reads = {128};
      if (blocks > 1) want_reads.push_back(static_cast<int>((blocks - 1) * 128));
      EXPECT_EQ(r.read_lengths, want_reads) << row;
      // The padding after the trailer has to be read as well, or the next receive would start
      // inside this frame.
      EXPECT_EQ(r.left_unread, 0u) << row;
      EXPECT_EQ(frames.payload_length, length) << row;
      EXPECT_TRUE(std::equal(payload.begin(), payload.end(), frames.receive_buffer.begin() + 8)) << row;
      EXPECT_EQ(frames.receive_buffer[0], 0x4B);
      EXPECT_EQ(frames.receive_buffer[1], 31);
    }
  }
}

// A first read that comes back short at once means absent; one that used up its 1000 ms means
// read_timed_out. In the continuation a time-out gives bad instead, since part of a frame has been
// taken, while a quick failure is still absent.
TEST(Response, FailuresAndTheirOutcomes) {
  enum class Then { nothing, gap, unplug };
  struct Case {
    const char* what;
    Bytes stream;
    std::size_t delivered;  // bytes of the stream that arrive
    Then then;
    bool unplugged;
    Outcome outcome;
    std::vector<int> reads;
    std::uint32_t elapsed_ms;
  };
  Bytes good = response_frame(FrameSpec().sequence(5).payload(numbered(512)));
  Bytes bad_marker = response_frame(FrameSpec().sequence(5).payload(numbered(300)).marker(267));
  // One byte over the limit. The built frame takes 65 blocks, 8320 bytes, so after the first 128
  // the drain of 8192 is filled exactly and no time passes. The 384-byte bad_marker frame leaves
  // the drain only 256 bytes, so that one waits out its 1000 ms.
  Bytes too_long = response_frame(FrameSpec().sequence(5).declared_length(8181));
  Bytes longest = response_frame(FrameSpec().sequence(5).payload(numbered(8180)));
  Bytes bad_trailer = response_frame(FrameSpec().sequence(5).payload(numbered(40)).trailer(0x55AA5AA4));
  Bytes stale = response_frame(FrameSpec().sequence(4).payload(numbered(40)));
  const Case cases[] = {
      {"nothing arrives", {}, 0, Then::nothing, false, Outcome::read_timed_out, {128}, 1000},
      {"no instrument", good, 0, Then::nothing, true, Outcome::absent, {128}, 0},
      {"short first block", good, 60, Then::gap, false, Outcome::read_timed_out, {128}, 1000},
      {"gone during the first block", good, 60, Then::unplug, false, Outcome::absent, {128}, 0},
      {"wrong marker is drained", bad_marker, bad_marker.size(), Then::gap, false, Outcome::bad, {128, 8192}, 1000},
      {"L = 8181 is drained", too_long, too_long.size(), Then::gap, false, Outcome::bad, {128, 8192}, 0},
      {"L = 8180 is taken", longest, longest.size(), Then::nothing, false, Outcome::ready, {128, 8064}, 0},
      {"continuation times out", good, 256, Then::gap, false, Outcome::bad, {128, 512}, 1000},
      {"gone during the continuation", good, 256, Then::unplug, false, Outcome::absent, {128, 512}, 0},
      {"bad trailer", bad_trailer, bad_trailer.size(), Then::nothing, false, Outcome::bad, {128}, 0},
      {"stale sequence", stale, stale.size(), Then::nothing, false, Outcome::stale, {128}, 0},
  };
  for (const Case& c : cases) {
    VirtualClock clock(5000);
    ScriptedTransport t(clock);
    FrameState frames;
    frames.expected_sequence = 5;
    if (c.delivered > 0) t.arrive(Bytes(c.stream.begin(), c.stream.begin() + static_cast<std::ptrdiff_t>(c.delivered)));
    // gap() and unplug_here() queue up behind the bytes delivered and act in the middle of a read,
    // whereas unplug() below takes effect before the first one.
    if (c.then == Then::gap) t.gap();
    if (c.then == Then::unplug) t.unplug_here();
    t.unplug(c.unplugged);
    Received r = receive(t, clock, frames);
    EXPECT_EQ(static_cast<int>(r.outcome), static_cast<int>(c.outcome)) << c.what;
    EXPECT_EQ(r.read_lengths, c.reads) << c.what;
    EXPECT_EQ(r.elapsed_ms, c.elapsed_ms) << c.what;
  }
}

TEST(Response, DrainLeavesTheNextExchangeOnAFrameBoundary) {
  VirtualClock clock;
  ScriptedTransport t(clock);
  FrameState frames;
  frames.expected_sequence = 7;
  // A foreign frame of three blocks, then (after the next request) a good one.
  t.arrive(response_frame(FrameSpec().sequence(7).payload(numbered(300)).marker(0x1234)), {128, 200});
  // The gap ends the drain after the 256 bytes left of the foreign frame. Without it the 8192-byte
  // drain would swallow the good frame too.
  t.gap();
  t.arrive(response_frame(FrameSpec().type(4).sequence(7).payload(numbered(512))));
  EXPECT_EQ(receive_response(frames, t, clock), Outcome::bad);
  EXPECT_EQ(receive_response(frames, t, clock), Outcome::ready);
  // Type 4 proves that the second frame was taken, as the foreign one has the default type 9.
  EXPECT_EQ(frames.receive_buffer[1], 4);
}

TEST(Response, OnlyTheLastWrittenRequestIsAnswered) {
  VirtualClock clock;
  ScriptedTransport t(clock);
  LinkControl control;
  FrameState frames;
  auto answer = [&](std::uint16_t sequence) {
    t.arrive(response_frame(FrameSpec().sequence(sequence).payload(numbered(10))));
    return receive_response(frames, t, clock);
  };
  ASSERT_EQ(send_request(frames, control, t, clock, command_sync), Outcome::written);  // 1
  ASSERT_EQ(send_request(frames, control, t, clock, command_sync), Outcome::written);  // 2
  EXPECT_EQ(answer(1), Outcome::stale) << "an earlier request's number";
  EXPECT_EQ(answer(2), Outcome::ready);
  t.script_write({0, 1000});
  ASSERT_EQ(send_request(frames, control, t, clock, command_poll), Outcome::write_timed_out);  // 3
  EXPECT_EQ(answer(3), Outcome::stale) << "the timed-out request's number";
  // Number 2 is accepted a second time: receiving a response does not use up the expected number,
  // and the timed-out request 3 did not replace it.
  EXPECT_EQ(answer(2), Outcome::ready);
}

TEST(ResponseCheck, PureChecks) {
  Bytes f = response_frame(FrameSpec().sequence(9).payload(numbered(117)));
  std::span<const std::uint8_t, 128> first(f.data(), 128);
  HeaderCheck h = check_response_header(first);
  EXPECT_TRUE(h.well_formed);
  EXPECT_EQ(h.length, 117);
  EXPECT_EQ(h.blocks, 2u);
  EXPECT_EQ(check_response_frame(f, h, 9), Outcome::ready);
  // The frame itself is whole, so a wrong number makes it stale rather than bad.
  EXPECT_EQ(check_response_frame(f, h, 8), Outcome::stale);
  // A frame shorter than its header claims is bad, never read past.
  EXPECT_EQ(check_response_frame(std::span<const std::uint8_t>(f.data(), 130), h, 9), Outcome::bad);
}

}  // namespace
}  // namespace vr
