// Packet-multiple reads of a bulk IN endpoint, against a fake endpoint that
// fails the test whenever it is asked for something a real one would
// overflow on.
#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "link/frames.h"
#include "link/packet_reader.h"
#include "tests/link/link_fakes.h"

namespace vr {
namespace {

using testing::Bytes;
using testing::FrameSpec;
using testing::numbered;
using testing::response_frame;

// Each bulk_read takes the next scripted transfer. A transfer with more
// bytes than were asked for, or a length that is not whole packets, is an
// overflow on a real device.
class FakeEndpoint final : public BulkIn {
 public:
  struct Transfer {
    Bytes bytes;
    BulkStatus status = BulkStatus::ok;
    std::uint32_t duration_ms = 0;
  };
  FakeEndpoint(VirtualClock& clock, int packet) : clock_(clock), packet_(packet) {}

  // A device transfer of `bytes`, as the reads of `request` bytes see it:
  // split at every request boundary (full packets continue, the rest is
  // the short end).
  void send(const Bytes& bytes) { stream_.insert(stream_.end(), bytes.begin(), bytes.end()); }
  void script(Transfer t) { script_.push_back(std::move(t)); }

  BulkResult bulk_read(std::uint8_t* buffer, int length, int timeout_ms) override {
    requests.push_back(length);
    timeouts.push_back(timeout_ms);
    EXPECT_EQ(length % packet_, 0) << "not whole packets";
    EXPECT_GE(timeout_ms, 1);
    if (!script_.empty()) {
      Transfer t = script_.front();
      script_.pop_front();
      EXPECT_LE(t.bytes.size(), static_cast<std::size_t>(length)) << "overflow";
      std::copy(t.bytes.begin(), t.bytes.end(), buffer);
      clock_.advance(t.duration_ms);
      return {t.status, static_cast<int>(t.bytes.size())};
    }
    if (stream_.empty()) {
      clock_.advance(static_cast<std::uint32_t>(timeout_ms));
      return {BulkStatus::timed_out, 0};
    }
    std::size_t n = std::min(stream_.size(), static_cast<std::size_t>(length));
    std::copy_n(stream_.begin(), n, buffer);
    stream_.erase(stream_.begin(), stream_.begin() + static_cast<std::ptrdiff_t>(n));
    return {BulkStatus::ok, static_cast<int>(n)};
  }

  std::vector<int> requests;
  std::vector<int> timeouts;

 private:
  VirtualClock& clock_;
  int packet_;
  std::deque<std::uint8_t> stream_;
  std::deque<Transfer> script_;
};

Bytes read_bytes(PacketReader& reader, FakeEndpoint& ep, VirtualClock& clock, int length, int timeout = 1000) {
  Bytes out(static_cast<std::size_t>(length), 0xCC);
  PacketReader::Result r = reader.read(ep, clock, out.data(), length, timeout);
  out.resize(static_cast<std::size_t>(r.bytes));
  return out;
}

Bytes slice(const Bytes& b, std::size_t from, std::size_t n) {
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(from + n));
}

TEST(PacketReader, KeepsWhatAPacketCarriesBeyondARead) {
  struct Case {
    int packet;
    std::vector<int> reads;
    std::vector<int> requests;  // what the endpoint was asked for
  };
  const Case cases[] = {
      {512, {128, 6144}, {512, 6144}},
      {64, {128, 6144}, {128, 6144}},
      {512, {100, 28, 384, 1}, {512, 512}},
      {1024, {128, 128, 128, 128, 128, 128, 128, 128, 128}, {1024, 1024}},
  };
  for (const Case& c : cases) {
    VirtualClock clock;
    FakeEndpoint ep(clock, c.packet);
    PacketReader reader(c.packet);
    Bytes stream = numbered(6272);
    ep.send(stream);
    std::size_t at = 0;
    for (int n : c.reads) {
      Bytes got = read_bytes(reader, ep, clock, n);
      ASSERT_EQ(got, slice(stream, at, static_cast<std::size_t>(n))) << "packet " << c.packet << " at " << at;
      at += static_cast<std::size_t>(n);
    }
    EXPECT_EQ(ep.requests, c.requests) << "packet " << c.packet;
  }
}

TEST(PacketReader, TimedOutTransferKeepsItsBytes) {
  VirtualClock clock;
  FakeEndpoint ep(clock, 512);
  PacketReader reader(512);
  Bytes data = numbered(300);
  ep.script({data, BulkStatus::timed_out, 1000});
  EXPECT_EQ(read_bytes(reader, ep, clock, 64), slice(data, 0, 64));
  EXPECT_EQ(reader.buffered(), 236u);
  // Served from the buffer, without another transfer.
  EXPECT_EQ(read_bytes(reader, ep, clock, 236), slice(data, 64, 236));
  EXPECT_EQ(ep.requests.size(), 1u);
}

TEST(PacketReader, GathersShortTransfersUntilTheTimeOut) {
  VirtualClock clock;
  FakeEndpoint ep(clock, 512);
  PacketReader reader(512);
  Bytes data = numbered(200);
  ep.script({slice(data, 0, 50), BulkStatus::ok, 400});
  ep.script({slice(data, 50, 70), BulkStatus::ok, 500});
  // Then nothing: the rest of the time-out passes.
  EXPECT_EQ(read_bytes(reader, ep, clock, 128), slice(data, 0, 120));
  EXPECT_EQ(ep.timeouts, (std::vector<int>{1000, 600, 100}));
  EXPECT_EQ(clock.now_ms(), 1000u);
}

// What a device sends after a frame that fills its last packet, read by an
// open-ended read (the drain of a bad frame asks for 8192 bytes).
TEST(PacketReader, AZeroLengthPacketEndsAReadWithBytesAndIsSkippedBeforeAny) {
  VirtualClock clock;
  FakeEndpoint ep(clock, 512);
  PacketReader reader(512);
  Bytes frame = numbered(1024);
  // Two full packets, then the zero-length one: the transfer ends short.
  ep.script({frame, BulkStatus::ok, 1});
  EXPECT_EQ(read_bytes(reader, ep, clock, 8192), frame);
  EXPECT_EQ(clock.now_ms(), 1u);  // not the whole time-out
  // A zero-length packet left over from a frame, then the next frame.
  ep.script({{}, BulkStatus::ok, 1});
  ep.script({slice(frame, 0, 128), BulkStatus::ok, 1});
  EXPECT_EQ(read_bytes(reader, ep, clock, 128), slice(frame, 0, 128));
  EXPECT_EQ(ep.requests.size(), 3u);
}

TEST(PacketReader, FailuresEndTheRead) {
  struct Case {
    const char* what;
    BulkStatus status;
    int bytes;   // handed out
    bool gone;
    std::size_t buffered;
  };
  const Case cases[] = {
      {"failed transfer: keep its bytes", BulkStatus::failed, 128, false, 72},
      {"device gone: nothing", BulkStatus::gone, 0, true, 0},
  };
  for (const Case& c : cases) {
    VirtualClock clock;
    FakeEndpoint ep(clock, 512);
    PacketReader reader(512);
    ep.script({numbered(100), BulkStatus::ok, 0});
    ep.script({numbered(100), c.status, 0});
    Bytes out(128);
    PacketReader::Result r = reader.read(ep, clock, out.data(), 128, 1000);
    EXPECT_EQ(r.bytes, c.bytes) << c.what;
    EXPECT_EQ(r.gone, c.gone) << c.what;
    EXPECT_EQ(reader.buffered(), c.buffered) << c.what;
    EXPECT_EQ(ep.requests.size(), 2u) << c.what;
  }
}

TEST(PacketReader, ResetDropsBufferedBytes) {
  VirtualClock clock;
  FakeEndpoint ep(clock, 512);
  PacketReader reader(512);
  ep.send(numbered(512));
  read_bytes(reader, ep, clock, 1);
  EXPECT_EQ(reader.buffered(), 511u);
  reader.reset(64);
  EXPECT_EQ(reader.buffered(), 0u);
  EXPECT_EQ(reader.packet_size(), 64);
  reader.reset(0);
  EXPECT_EQ(reader.packet_size(), 1);
}

// The link's receive over the reader: a high-speed device sends a whole
// dump as one transfer of 512-byte packets; the 128-byte first read must
// neither overflow nor lose the rest.
class PacketTransport final : public Transport {
 public:
  PacketTransport(FakeEndpoint& ep, VirtualClock& clock, int packet) : ep_(ep), clock_(clock), reader_(packet) {}
  int write(int, const std::uint8_t*, int length, int) override { return length; }
  int read(int, std::uint8_t* buffer, int length, int timeout_ms) override {
    return reader_.read(ep_, clock_, buffer, length, timeout_ms).bytes;
  }

 private:
  FakeEndpoint& ep_;
  VirtualClock& clock_;
  PacketReader reader_;
};

TEST(PacketReader, CarriesWholeFramesToTheLink) {
  VirtualClock clock;
  FakeEndpoint ep(clock, 512);
  PacketTransport transport(ep, clock, 512);
  FrameState frames;
  frames.expected_sequence = 3;
  Bytes dump = numbered(6242);
  ep.send(response_frame(FrameSpec().code(0x4B).type(31).sequence(3).payload(dump)));
  ep.send(response_frame(FrameSpec().type(4).sequence(3).payload(numbered(512, 9))));
  ASSERT_EQ(receive_response(frames, transport, clock), Outcome::ready);
  EXPECT_TRUE(std::equal(dump.begin(), dump.end(), frames.receive_buffer.begin() + 8));
  ASSERT_EQ(receive_response(frames, transport, clock), Outcome::ready);
  EXPECT_EQ(frames.receive_buffer[1], 4);
  EXPECT_EQ(frames.payload_length, 512);
}

}  // namespace
}  // namespace vr
