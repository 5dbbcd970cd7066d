#include <gtest/gtest.h>
#include <pcap/pcap.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "link/session/capture.h"
#include "link/session/replay.h"

namespace vr {
namespace {

namespace fs = std::filesystem;

// One scripted answer of the fake instrument: how long the call takes and
// what it moves.
struct Step {
  std::uint32_t ms;
  int result;
  std::vector<std::uint8_t> data;  // for reads
};

class ScriptedTransport final : public Transport {
 public:
  ScriptedTransport(VirtualClock& clock, std::deque<Step> steps) : clock_(clock), steps_(std::move(steps)) {}
  int write(int, const std::uint8_t* buffer, int length, int) override {
    written.emplace_back(buffer, buffer + length);
    return next(nullptr, length);
  }
  int read(int, std::uint8_t* buffer, int length, int) override { return next(buffer, length); }
  std::vector<std::vector<std::uint8_t>> written;

 private:
  int next(std::uint8_t* buffer, int length) {
    Step s = steps_.front();
    steps_.pop_front();
    clock_.advance(s.ms);
    if (buffer) std::copy_n(s.data.begin(), std::min<std::size_t>(s.data.size(), static_cast<std::size_t>(length)), buffer);
    return s.result;
  }
  VirtualClock& clock_;
  std::deque<Step> steps_;
};

std::vector<std::uint8_t> request(std::uint16_t sequence) {
  std::vector<std::uint8_t> r(128, 0);
  r[0] = 0xE1;
  r[4] = 0x0A;
  r[5] = 0x01;
  r[6] = static_cast<std::uint8_t>(sequence);
  r[7] = static_cast<std::uint8_t>(sequence >> 8);
  return r;
}

std::vector<std::uint8_t> response_block(std::uint16_t sequence) {
  std::vector<std::uint8_t> r(128, 0);
  r[0] = 'K';
  r[1] = 30;
  r[4] = 0x0A;
  r[5] = 0x01;
  r[6] = static_cast<std::uint8_t>(sequence);
  r[7] = static_cast<std::uint8_t>(sequence >> 8);
  r[8] = 0xA5;
  r[9] = 0x5A;
  r[10] = 0xAA;
  r[11] = 0x55;
  return r;
}

class PcapFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("vr520-pcap-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { if (!std::getenv("VR_KEEP_TEST_FILES")) fs::remove_all(dir_); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  // A session of four transfers: a good exchange answered with sequence 40
  // (the capture came from another run), a read that timed out, and a write
  // that failed at once.
  std::string record_session(std::vector<std::vector<std::uint8_t>>* written = nullptr) {
    VirtualClock clock(5000);
    ScriptedTransport fake(clock, {{3, 128, {}},
                                   {12, 128, response_block(40)},
                                   {1000, 0, {}},
                                   {1, 0, {}}});
    PcapWriter writer;
    const std::string file = path("session.pcap");
    EXPECT_TRUE(writer.open(file)) << writer.error();
    CaptureTransport capture(fake, clock, writer, 1'700'000'000'000'000);
    std::vector<std::uint8_t> in(8192);
    EXPECT_EQ(capture.write(pipe_out, request(7).data(), 128, 1000), 128);
    EXPECT_EQ(capture.read(pipe_in, in.data(), 128, 1000), 128);
    EXPECT_EQ(capture.read(pipe_in, in.data(), 128, 1000), 0);
    EXPECT_EQ(capture.write(pipe_out, request(8).data(), 128, 1000), 0);
    writer.close();
    EXPECT_FALSE(writer.failed());
    if (written) *written = fake.written;
    return file;
  }

  fs::path dir_;
};

TEST_F(PcapFiles, RecordedSessionLoadsWithResultsAndDurations) {
  const std::string file = record_session();
  RecordedSession session;
  std::string error;
  ASSERT_TRUE(load_capture(file, session, error)) << error;
  EXPECT_EQ(session.skipped, 0u);
  ASSERT_EQ(session.writes.size(), 2u);
  ASSERT_EQ(session.reads.size(), 2u);
  EXPECT_EQ(session.writes[0].result, 128);
  EXPECT_EQ(session.writes[0].duration_ms, 3u);
  EXPECT_EQ(session.writes[1].result, 0);
  EXPECT_EQ(session.writes[1].duration_ms, 1u);
  EXPECT_EQ(session.reads[0].data, response_block(40));
  EXPECT_EQ(session.reads[0].duration_ms, 12u);
  EXPECT_EQ(session.reads[1].result, 0);
  EXPECT_EQ(session.reads[1].duration_ms, 1000u);
  EXPECT_EQ(session.span_ms, 1016u);
}

TEST_F(PcapFiles, ReplayPlaysBackInOrderAndPatchesTheSequence) {
  CaptureReader reader;
  std::string error;
  ASSERT_TRUE(reader.open(record_session(), error)) << error;
  VirtualClock clock;
  ReplayTransport replay(std::move(reader), clock);
  std::vector<std::uint8_t> in(8192, 0xEE);

  EXPECT_EQ(replay.write(pipe_out, request(3).data(), 128, 1000), 128);
  EXPECT_EQ(clock.now_ms(), 3u);
  ASSERT_EQ(replay.read(pipe_in, in.data(), 128, 1000), 128);
  EXPECT_EQ(clock.now_ms(), 15u);
  std::vector<std::uint8_t> expected = response_block(3);  // echoes our request, not 40
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), in.begin()));

  EXPECT_EQ(replay.read(pipe_in, in.data(), 128, 1000), 0);
  EXPECT_EQ(clock.now_ms(), 1015u);
  EXPECT_EQ(replay.write(pipe_out, request(4).data(), 128, 1000), 0);
  EXPECT_TRUE(replay.exhausted());

  // The instrument is gone: every call fails at once.
  const std::uint32_t end = clock.now_ms();
  EXPECT_EQ(replay.write(pipe_out, request(5).data(), 128, 1000), 0);
  EXPECT_EQ(replay.read(pipe_in, in.data(), 128, 1000), 0);
  EXPECT_EQ(clock.now_ms(), end);
}

TEST_F(PcapFiles, ReplayNeverHandsMoreThanAskedFor) {
  PcapWriter writer;
  ASSERT_TRUE(writer.open(path("big.pcap")));
  const std::vector<std::uint8_t> data(9000, 0x11);
  UsbmonHeader h;
  h.type = 'C';
  h.endpoint = endpoint_bulk_in;
  h.length = 9000;
  writer.write_packet(h, data);
  writer.close();
  CaptureReader reader;
  std::string error;
  ASSERT_TRUE(reader.open(path("big.pcap"), error)) << error;
  VirtualClock clock;
  ReplayTransport replay(std::move(reader), clock);
  std::vector<std::uint8_t> in(8192 + 16, 0);
  EXPECT_EQ(replay.read(pipe_in, in.data(), 8192, 1000), 8192);
  EXPECT_EQ(in[8191], 0x11);
  EXPECT_EQ(in[8192], 0);
}

void write_file(const std::string& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary) << bytes;
}

std::string read_file(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(PcapFiles, BadFilesAreRefusedWithTheirFault) {
  write_file(path("empty.pcap"), "");
  write_file(path("text.pcap"), "this is not a capture at all, just some words\n");
  {
    pcap_t* dead = pcap_open_dead(DLT_EN10MB, 65535);
    pcap_dumper_t* d = pcap_dump_open(dead, path("ether.pcap").c_str());
    pcap_dump_close(d);
    pcap_close(dead);
  }
  write_file(path("short.pcap"), read_file(record_session()).substr(0, 20));

  struct Case {
    std::string name;
    std::string fault;  // a word the message must hold
  };
  const Case cases[] = {{"missing.pcap", "No such file"},
                        {"empty.pcap", "empty.pcap"},
                        {"text.pcap", "text.pcap"},
                        {"ether.pcap", "linktype 1"},
                        {"short.pcap", "too short"}};
  for (const Case& c : cases) {
    RecordedSession session;
    std::string error;
    EXPECT_FALSE(load_capture(path(c.name), session, error)) << c.name;
    EXPECT_NE(error.find(path(c.name)), std::string::npos) << c.name << ": " << error;
    EXPECT_NE(error.find(c.fault), std::string::npos) << c.name << ": " << error;
  }
}

TEST_F(PcapFiles, ForeignAndMalformedPacketsAreSkippedAndCounted) {
  PcapWriter writer;
  ASSERT_TRUE(writer.open(path("mixed.pcap")));
  const std::vector<std::uint8_t> data(16, 0x42);
  UsbmonHeader h;
  h.type = 'C';
  h.endpoint = 0x81;  // another endpoint
  h.length = 16;
  writer.write_packet(h, data);
  h.endpoint = endpoint_bulk_in;
  h.transfer_type = 2;  // control: the descriptors, passed over without a count
  writer.write_packet(h, data);
  h.transfer_type = 1;  // isochronous
  writer.write_packet(h, data);
  h.transfer_type = usb_transfer_bulk;
  h.length = 8;  // captures more than the transfer moved
  writer.write_packet(h, data);
  h.length = 16;
  writer.write_packet(h, data);  // the one good read
  writer.close();

  RecordedSession session;
  std::string error;
  ASSERT_TRUE(load_capture(path("mixed.pcap"), session, error)) << error;
  EXPECT_EQ(session.skipped, 3u);
  ASSERT_EQ(session.reads.size(), 1u);
  EXPECT_EQ(session.reads[0].data, data);
}

TEST_F(PcapFiles, UnwritableCaptureIsRefusedWithItsFault) {
  PcapWriter writer;
  EXPECT_FALSE(writer.open(path("no/such/dir/x.pcap")));
  EXPECT_NE(writer.error().find("No such file"), std::string::npos) << writer.error();
  EXPECT_FALSE(writer.refused());
  // A file that opens but takes no data: the full device.
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  EXPECT_FALSE(writer.open("/dev/full"));
  EXPECT_NE(writer.error().find("No space"), std::string::npos) << writer.error();
}

// Wireshark's reader must see bulk transfers on the right endpoints with
// the request bytes.
TEST_F(PcapFiles, TsharkListsTheBulkTransfers) {
  if (std::system("command -v tshark >/dev/null 2>&1") != 0) GTEST_SKIP() << "tshark not installed";
  const std::string file = record_session();
  const std::string out = path("tshark.txt");
  const std::string cmd = "tshark -r '" + file +
                          "' -T fields -e usb.urb_type -e usb.transfer_type -e usb.endpoint_address "
                          "-e usb.capdata > '" + out + "' 2>/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const std::string text = read_file(out);
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  ASSERT_EQ(lines.size(), 8u) << text;
  // The first write's submission carries the request: e1 00 00 00 0a 01 07 00 ...
  EXPECT_NE(lines[0].find("0x03"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("e10000000a010700"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("0x03"), std::string::npos) << lines[0];
  // The first read's completion carries the response from the IN endpoint.
  EXPECT_NE(lines[3].find("0x82"), std::string::npos) << lines[3];
  EXPECT_NE(lines[3].find("4b1e00000a012800"), std::string::npos) << lines[3];
}

}  // namespace
}  // namespace vr
