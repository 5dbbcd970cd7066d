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
  RecordedSession session;
  std::string error;
  ASSERT_TRUE(load_capture(record_session(), session, error)) << error;
  VirtualClock clock;
  ReplayTransport replay(std::move(session), clock);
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
  RecordedSession session;
  RecordedTransfer big;
  big.data.assign(9000, 0x11);
  big.result = 9000;
  session.reads.push_back(big);
  VirtualClock clock;
  ReplayTransport replay(std::move(session), clock);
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
  const std::string good = read_file(record_session());
  write_file(path("truncated.pcap"), good.substr(0, good.size() - 5));

  struct Case {
    std::string name;
    std::string fault;  // a word the message must hold
  };
  const Case cases[] = {{"missing.pcap", "No such file"},
                        {"empty.pcap", "empty.pcap"},
                        {"text.pcap", "text.pcap"},
                        {"ether.pcap", "linktype 1"},
                        {"truncated.pcap", "truncated"}};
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
  h.transfer_type = 2;  // control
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

TEST_F(PcapFiles, UnwritableCaptureIsReportedOnceAndPassesCallsThrough) {
  PcapWriter writer;
  EXPECT_FALSE(writer.open(path("no/such/dir/x.pcap")));
  EXPECT_FALSE(writer.error().empty());

  // A file that opens but cannot take the data: the full device.
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  ASSERT_TRUE(writer.open("/dev/full"));
  int reports = 0;
  writer.on_error([&](const std::string&) { ++reports; });
  VirtualClock clock;
  std::deque<Step> steps;
  for (int i = 0; i < 40; ++i) steps.push_back({1, 128, {}});
  ScriptedTransport fake(clock, steps);
  CaptureTransport capture(fake, clock, writer, 0);
  for (int i = 0; i < 40; ++i) ASSERT_EQ(capture.write(pipe_out, request(1).data(), 128, 1000), 128);
  EXPECT_TRUE(writer.failed());
  EXPECT_EQ(reports, 1);
}

// Wireshark's reader must see bulk transfers on the right endpoints with
// the request bytes.
TEST_F(PcapFiles, TsharkListsTheBulkTransfers) {
  if (std::system("command -v tshark >/dev/null 2>&1") != 0) GTEST_SKIP() << "tshark not installed";
  const std::string file = record_session();
  const std::string out = path("tshark.txt");
  const std::string cmd = "tshark -r '" + file +
                          "' -Y usb.transfer_type==3 -T fields -e usb.urb_type -e usb.transfer_type -e usb.endpoint_address "
                          "-e usb.capdata -e usb.bInterfaceClass > '" + out + "' 2>/dev/null";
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
  // The descriptors at the start tell Wireshark the interface is the vendor's.
  for (const std::string& line : lines) EXPECT_TRUE(line.ends_with("\t0xff")) << line;
}

// A clock that counts microseconds, reporting both counters wrapped to 32
// bits as a real tick counter does.
class MicrosecondClock final : public Clock {
 public:
  explicit MicrosecondClock(std::uint64_t start_us) : us_(start_us) {}
  std::uint32_t now_ms() override { return static_cast<std::uint32_t>(us_ / 1000); }
  std::uint32_t now_us() override { return static_cast<std::uint32_t>(us_); }
  void sleep_ms(std::uint32_t ms) override { us_ += std::uint64_t{ms} * 1000; }
  std::uint64_t us_;
};

// Each call takes its scripted time in microseconds.
class TimedTransport final : public Transport {
 public:
  TimedTransport(MicrosecondClock& clock, std::deque<std::uint64_t> us) : clock_(clock), us_(std::move(us)) {}
  int write(int, const std::uint8_t*, int length, int) override { return pass(length); }
  int read(int, std::uint8_t* buffer, int length, int) override {
    std::fill_n(buffer, length, std::uint8_t{0x5A});
    return pass(length);
  }

 private:
  int pass(int length) {
    clock_.us_ += us_.front();
    us_.pop_front();
    return length;
  }
  MicrosecondClock& clock_;
  std::deque<std::uint64_t> us_;
};

struct Packet {
  UsbmonHeader header;
  std::int64_t stamp_us;  // the pcap record's own time stamp
  std::vector<std::uint8_t> data;
};

std::vector<Packet> read_packets(const std::string& file) {
  std::vector<Packet> packets;
  char errbuf[PCAP_ERRBUF_SIZE] = {};
  pcap_t* p = pcap_open_offline(file.c_str(), errbuf);
  EXPECT_NE(p, nullptr) << errbuf;
  if (p == nullptr) return packets;
  pcap_pkthdr* record;
  const u_char* bytes;
  while (pcap_next_ex(p, &record, &bytes) == 1) {
    const std::span<const std::uint8_t> all(bytes, record->caplen);
    packets.push_back({*decode_usbmon_header(all),
                       std::int64_t{record->ts.tv_sec} * 1000000 + record->ts.tv_usec,
                       {all.begin() + usbmon_header_bytes, all.end()}});
  }
  pcap_close(p);
  return packets;
}

TEST_F(PcapFiles, CaptureOpensWithTheDescriptorsAsGetDescriptorTransfers) {
  const std::string file = record_session();
  const std::vector<Packet> packets = read_packets(file);
  ASSERT_EQ(packets.size(), 12u);
  const UsbDescriptors descriptors = emulated_usb_descriptors();
  const std::vector<std::uint8_t>* expected[] = {&descriptors.device, &descriptors.configuration};
  for (int i = 0; i < 2; ++i) {
    const Packet& s = packets[2 * i];
    const Packet& c = packets[2 * i + 1];
    const auto type = static_cast<std::uint8_t>(i + 1);  // DEVICE, CONFIGURATION
    const auto n = static_cast<std::uint8_t>(expected[i]->size());
    EXPECT_EQ(s.header.type, 'S');
    EXPECT_EQ(s.header.transfer_type, usb_transfer_control);
    EXPECT_EQ(s.header.endpoint, 0x80);
    EXPECT_EQ(s.header.flag_setup, 0) << "the setup bytes are present";
    EXPECT_EQ(s.header.setup, (std::array<std::uint8_t, 8>{0x80, 0x06, 0x00, type, 0x00, 0x00, n, 0x00}));
    EXPECT_EQ(c.header.type, 'C');
    EXPECT_EQ(c.header.id, s.header.id);
    EXPECT_EQ(c.header.status, 0);
    EXPECT_EQ(c.data, *expected[i]);
  }
  EXPECT_EQ(descriptors.configuration[2], descriptors.configuration.size()) << "wTotalLength";
}

TEST_F(PcapFiles, SubmissionAndCompletionCarryTheirOwnMicroseconds) {
  // Across the wrap of the 32-bit microsecond counter, of the millisecond
  // counter, and across a pause longer than the microsecond counter spans.
  const std::uint64_t starts[] = {5'000, (std::uint64_t{1} << 32) - 100, (std::uint64_t{1} << 32) * 1000 - 300};
  for (std::uint64_t start : starts) {
    MicrosecondClock clock(start);
    TimedTransport inner(clock, {250, 1750, 40});
    PcapWriter writer;
    const std::string file = path("micro.pcap");
    ASSERT_TRUE(writer.open(file));
    CaptureTransport capture(inner, clock, writer, 1'700'000'000'000'000);
    std::vector<std::uint8_t> buffer(128);
    capture.write(pipe_out, request(1).data(), 128, 1000);
    capture.read(pipe_in, buffer.data(), 128, 1000);
    clock.us_ += 5'000'000'000;  // 83 minutes of nothing
    capture.write(pipe_out, request(2).data(), 128, 1000);
    writer.close();

    const std::vector<Packet> packets = read_packets(file);
    ASSERT_EQ(packets.size(), 10u);
    const std::int64_t t0 = 1'700'000'000'000'000;
    const std::int64_t expected[] = {t0, t0, t0, t0,  // the descriptors, at the start
                                     t0, t0 + 250, t0 + 250, t0 + 2000,
                                     t0 + 5'000'002'000, t0 + 5'000'002'040};
    for (std::size_t i = 0; i < packets.size(); ++i) {
      const UsbmonHeader& h = packets[i].header;
      EXPECT_EQ(h.seconds * 1000000 + h.microseconds, expected[i]) << "start " << start << ", packet " << i;
      EXPECT_EQ(packets[i].stamp_us, expected[i]) << "start " << start << ", packet " << i;
    }
  }
}

}  // namespace
}  // namespace vr
