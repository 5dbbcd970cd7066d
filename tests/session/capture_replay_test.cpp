/*
 * Tests recording and replay of USB transfers from end to end. Scripted transports stand in for
 * the instrument, a capturing transport writes their calls to a pcap file, and that file is then
 * loaded, replayed or read by libpcap and tshark, and the outcome compared with the script. Nearly
 * all time is virtual: clocks move when a transport advances them or sleeps, so pauses and
 * time-outs cost nothing and expected times are exact. File faults are real ones, made with FIFOs,
 * folders, a file-size limit and a killed child process.
 */
#include <gtest/gtest.h>
#include <pcap/pcap.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <random>

#include "link/frames.h"
#include "link/session/capture.h"
#include "link/session/replay.h"
#include "tests/session/capture_fixture.h"
#include "tests/file_size_limit.h"
#include "tests/command_output.h"
#include "tests/file_text.h"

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
  // The clock is held by reference and must outlive the transport. Test and transport share it,
  // which is how a scripted duration becomes visible to the code under test.
  ScriptedTransport(VirtualClock& clock, std::deque<Step> steps) : clock_(clock), steps_(std::move(steps)) {}
  int write(int, const std::uint8_t* buffer, int length, int) override {
    written.emplace_back(buffer, buffer + length);
    return next(nullptr, length);
  }
  int read(int, std::uint8_t* buffer, int length, int) override { return next(buffer, length); }
  std::vector<std::vector<std::uint8_t>> written;

 private:
  int next(std::uint8_t* buffer, int length) {
    // Each call uses up one step, and front() on an empty deque is undefined, so a script needs at
    // least as many steps as the test makes calls.
    Step s = steps_.front();
    steps_.pop_front();
    clock_.advance(s.ms);
    // The copy is bounded by both the scripted data and the caller's buffer, while the returned
    // count comes from the script alone. A step of {1000, 0, {}} therefore acts as a read that
    // waits a second and brings nothing.
    if (buffer) std::copy_n(s.data.begin(), std::min<std::size_t>(s.data.size(), static_cast<std::size_t>(length)), buffer);
    return s.result;
  }
  VirtualClock& clock_;
  std::deque<Step> steps_;
};

// A 128-byte request with its sequence number low byte first in bytes 6 and 7, so sequence 7 is
// stored as 07 00.
std::vector<std::uint8_t> request(std::uint16_t sequence) {
  std::vector<std::uint8_t> r(128, 0);
  r[0] = 0xE1;
  r[4] = 0x0A;
  r[5] = 0x01;
  r[6] = static_cast<std::uint8_t>(sequence);
  r[7] = static_cast<std::uint8_t>(sequence >> 8);
  return r;
}

// An answer carries its sequence in the same two bytes as the request. The replay tests rely on
// this to tell a patched answer from the recorded one.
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
    // The process id and the test's name go into the folder name, so tests run side by side do not
    // share files.
    dir_ = fs::temp_directory_path() /
           ("vr520-pcap-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  // Setting VR_KEEP_TEST_FILES leaves the folder in place, so that the captures of a failed test
  // can be looked at.
  void TearDown() override { if (!std::getenv("VR_KEEP_TEST_FILES")) fs::remove_all(dir_); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  // A session of four transfers: a good exchange answered with sequence 40
  // (the capture came from another run), a read that timed out, and a write
  // that failed at once.
  std::string record_session(std::vector<std::vector<std::uint8_t>>* written = nullptr) {
    VirtualClock clock(5000);
    // The clock starts at 5000 and not at 0, so a recorder that stored clock readings as times
    // since the start would be found out.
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
  // An empty cause means that the capture was loaded without a fault.
  ASSERT_EQ(load_capture(file, session).cause(), "");
  EXPECT_EQ(session.skipped, 0u);
  // Writes and reads are kept in two lists, each in the order of the capture, so index 1 is the
  // second of its own kind and not the second transfer.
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
  // The span runs from the first submission to the last completion: 3 + 12 + 1000 + 1 = 1016 ms.
  EXPECT_EQ(session.span_ms, 1016u);
}

TEST_F(PcapFiles, ReplayPlaysBackInOrderAndPatchesTheSequence) {
  CaptureReader reader;
  ASSERT_EQ(reader.open(record_session()).cause(), "");
  VirtualClock clock;
  // The reader is moved into the replay, which goes on reading the file through it; the local one
  // must not be used afterwards.
  ReplayTransport replay(std::move(reader), clock);
  std::vector<std::uint8_t> in(8192, 0xEE);

  EXPECT_EQ(replay.write(pipe_out, request(3).data(), 128, 1000), 128);
  EXPECT_EQ(clock.now_ms(), 3u);
  ASSERT_EQ(replay.read(pipe_in, in.data(), 128, 1000), 128);
  EXPECT_EQ(clock.now_ms(), 15u);
  std::vector<std::uint8_t> expected = response_block(3);  // echoes our request, not 40
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), in.begin()));

  // The recorded time-out is played back as one: the call returns 0, and the clock moves on by the
  // full 1000 ms, from 15 to 1015.
  EXPECT_EQ(replay.read(pipe_in, in.data(), 128, 1000), 0);
  EXPECT_EQ(clock.now_ms(), 1015u);
  EXPECT_EQ(replay.write(pipe_out, request(4).data(), 128, 1000), 0);
  EXPECT_TRUE(replay.exhausted());

  // The instrument is gone: every call fails at once.
  const std::uint32_t end = clock.now_ms();
  // Unlike the recorded time-out, a call after the end takes no time, so the clock must stay where
  // it was.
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
  ASSERT_EQ(reader.open(path("big.pcap")).cause(), "");
  VirtualClock clock;
  ReplayTransport replay(std::move(reader), clock);
  // The 16 bytes beyond the 8192 asked for act as a guard: the recorded transfer holds 9000 bytes,
  // and index 8192 must still be 0 after the read.
  std::vector<std::uint8_t> in(8192 + 16, 0);
  EXPECT_EQ(replay.read(pipe_in, in.data(), 8192, 1000), 8192);
  EXPECT_EQ(in[8191], 0x11);
  EXPECT_EQ(in[8192], 0);
}

void write_file(const std::string& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary) << bytes;
}


TEST_F(PcapFiles, BadFilesAreRefusedWithTheirFault) {
  write_file(path("empty.pcap"), "");
  write_file(path("text.pcap"), "this is not a capture at all, just some words\n");
  {
    // A dead handle needs no device and is enough for libpcap to write a valid file header. The
    // file is then sound in all but its link type, Ethernet, which is number 1 and is what the
    // message must name.
    pcap_t* dead = pcap_open_dead(DLT_EN10MB, 65535);
    pcap_dumper_t* d = pcap_dump_open(dead, path("ether.pcap").c_str());
    pcap_dump_close(d);
    pcap_close(dead);
  }
  // A pcap file header is 24 bytes long, so the first 20 bytes of a good capture end inside it.
  write_file(path("short.pcap"), test::file_text(record_session()).substr(0, 20));
  // A FIFO with no writer would block its reader for ever.
  ASSERT_EQ(::mkfifo(path("fifo.pcap").c_str(), 0600), 0);
  fs::create_directory(path("folder.pcap"));

  struct Case {
    std::string name;
    std::string fault;  // a word the message must hold
  };
  const Case cases[] = {{"missing.pcap", "No such file"},
                        {"empty.pcap", "empty.pcap"},
                        {"text.pcap", "text.pcap"},
                        {"ether.pcap", "linktype 1"},
                        {"short.pcap", "too short"},
                        {"fifo.pcap", "is a FIFO, not a regular file"},
                        {"folder.pcap", "is a directory, not a regular file"}};
  for (const Case& c : cases) {
    RecordedSession session;
    const std::string error = load_capture(path(c.name), session).cause();
    // The message has to name the file as well as the fault, since the text is all that the user
    // gets to see.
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
  // The header is changed in place, so each change stays for the packets after it. The endpoint is
  // put right first, so that only the transfer type sets the next two packets apart.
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
  ASSERT_EQ(load_capture(path("mixed.pcap"), session).cause(), "");
  // The three counted are the packet on another endpoint, the isochronous one and the one holding
  // 16 bytes for a transfer of 8. The control packet is passed over without being counted.
  EXPECT_EQ(session.skipped, 3u);
  ASSERT_EQ(session.reads.size(), 1u);
  EXPECT_EQ(session.reads[0].data, data);
}

TEST_F(PcapFiles, UnwritableCaptureIsRefusedWithItsFault) {
  PcapWriter writer;
  EXPECT_FALSE(writer.open(path("no/such/dir/x.pcap")));
  EXPECT_NE(writer.error().find("No such file"), std::string::npos) << writer.error();
  // refused() is kept for files that another session holds or replays. A path that cannot be
  // opened is an ordinary error and must leave it false.
  EXPECT_FALSE(writer.refused());
  // A file that opens but takes not even the file header, as on a full disk.
  {
    // The limit of 10 bytes is below the 24 of the file header, so the open succeeds and the first
    // write fails. The inner scope lifts the limit again before the other files are tried.
    const test::FileSizeLimit limit(10);
    EXPECT_FALSE(writer.open(path("header.pcap")));
  }
  EXPECT_NE(writer.error().find("No space"), std::string::npos) << writer.error();
  // Nothing but a regular file: a FIFO with no reader would block the open
  // for ever, and a device is no place for a capture. Neither is touched.
  ASSERT_EQ(::mkfifo(path("fifo.pcap").c_str(), 0600), 0);
  fs::create_directory(path("folder.pcap"));
  const struct {
    std::string name;
    std::string fault;
  } refused[] = {{path("fifo.pcap"), "is a FIFO, not a regular file"},
                 {path("folder.pcap"), "is a directory, not a regular file"},
                 {"/dev/full", "is a character device, not a regular file"}};
  for (const auto& c : refused) {
    // The device file does not exist on every system; where it is missing its case is skipped.
    if (!fs::exists(c.name)) continue;
    EXPECT_FALSE(writer.open(c.name)) << c.name;
    // rfind with position 0 can match only at the very start, so this requires the message to
    // begin with the path.
    EXPECT_EQ(writer.error().rfind(c.name + ": ", 0), 0u) << writer.error();
    EXPECT_NE(writer.error().find(c.fault), std::string::npos) << writer.error();
    EXPECT_FALSE(writer.refused()) << c.name;
  }
  // The FIFO must still be one afterwards: a refused open may not have replaced it with a regular
  // file.
  EXPECT_TRUE(fs::is_fifo(path("fifo.pcap")));
}

// Virtual time that lets a test act at chosen moments while the transport
// sleeps, as the window would from its own thread.
class HookClock final : public Clock {
 public:
  std::uint32_t now_ms() override { return now_; }
  void sleep_ms(std::uint32_t ms) override {
    // Time moves before the hook runs, so the hook sees the time at which the sleep ends. It runs
    // on the caller's own thread, which makes the moment of each change exact and repeatable.
    now_ += ms;
    if (on_sleep) on_sleep(now_);
  }
  std::function<void(std::uint32_t)> on_sleep;

 private:
  std::uint32_t now_ = 0;
};

using Kind = Transfer::Kind;

// Three exchanges, 1 s apart: a write of 100 ms, then a read of 200 ms.
std::string three_exchanges(const std::string& file) {
  test::CaptureBuilder b(file);
  for (int i = 0; i < 3; ++i) {
    // The last exchange starts at 2000 ms and takes 300, so the capture is 2300 ms long. Between
    // the end of one exchange and the start of the next lie 700 ms.
    const std::int64_t t = 1'000'000'000'000 + i * 1'000'000;
    b.transfer(Kind::write, t, 100'000, request(static_cast<std::uint16_t>(i)));
    b.transfer(Kind::read, t + 100'000, 200'000, response_block(static_cast<std::uint16_t>(i)));
  }
  return b.done();
}

struct ReplayRig {
  // A constructor cannot use ASSERT_EQ, which returns from the function, so a failed open is
  // reported and the test goes on.
  explicit ReplayRig(const std::string& file) {
    EXPECT_EQ(reader.open(file).cause(), "");
  }
  CaptureReader reader;
  // The replay works on the rig's clock, control and link through their addresses. The tests
  // create the rig first and the replay after it, so the replay is destroyed before what it points
  // to.
  HookClock clock;
  ReplayControl control;
  LinkControl link;
  std::vector<std::uint8_t> in = std::vector<std::uint8_t>(8192);
  int write(std::uint16_t sequence, ReplayTransport& r) { return r.write(pipe_out, request(sequence).data(), 128, 1000); }
  int read(ReplayTransport& r) { return r.read(pipe_in, in.data(), 8192, 1000); }
};

// The speed divides the transfers' durations and the gaps between them;
// the link's time sees each transfer last as recorded.
TEST_F(PcapFiles, ReplaySpeedDividesEveryDurationAndGap) {
  const std::string file = three_exchanges(path("three.pcap"));
  struct Case {
    double speed;
    std::uint32_t exchange_ms;  // of the 100 + 200 ms recorded
    std::uint32_t whole_ms;     // of the 2300 ms recorded
  };
  // Speeds are held between 0.5 and 8: 0.1 gives the times of 0.5, 20 those of 8, and NaN falls to
  // the slowest. Rounding must not add up either: 2300 / 8 = 287.5 gives 288, whereas rounding
  // every transfer and gap by itself would give 3 * (13 + 25) + 2 * 88 = 290.
  const Case cases[] = {{1.0, 300, 2300}, {2.0, 150, 1150}, {8.0, 38, 288},   {0.5, 600, 4600},
                        {0.1, 600, 4600}, {20.0, 38, 288},  {NAN, 600, 4600}};
  for (const Case& c : cases) {
    ReplayRig rig(file);
    rig.control.speed = c.speed;
    ReplayTransport replay(std::move(rig.reader), rig.clock, &rig.control, &rig.link);
    EXPECT_EQ(rig.control.length_ms.load(), 2300);
    rig.write(1, replay);
    rig.read(replay);
    EXPECT_EQ(rig.clock.now_ms(), c.exchange_ms) << "speed " << c.speed;
    for (std::uint16_t i = 2; i <= 3; ++i) {
      rig.write(i, replay);
      rig.read(replay);
    }
    EXPECT_EQ(rig.clock.now_ms(), c.whole_ms) << "speed " << c.speed;
    // The link's own clock counts the transfers alone, 3 * (100 + 200) = 900 ms. The gaps and the
    // chosen speed must not reach it, or a slow replay would look like a slow instrument.
    EXPECT_EQ(replay.link_clock().now_ms(), 900u) << "speed " << c.speed;
  }
}

TEST_F(PcapFiles, PausedReplayWaitsAndStillStopsPromptly) {
  const std::string file = three_exchanges(path("three.pcap"));
  {
    ReplayRig rig(file);
    rig.control.paused = true;
    ReplayTransport replay(std::move(rig.reader), rig.clock, &rig.control, &rig.link);
    // The paused replay waits by sleeping in slices, and each slice calls this hook. This is what
    // lets a single-threaded test lift the pause from within the call that is waiting.
    rig.clock.on_sleep = [&](std::uint32_t now) {
      if (now >= 5000) rig.control.paused = false;
    };
    EXPECT_EQ(rig.write(1, replay), 128);
    EXPECT_EQ(rig.clock.now_ms(), 5100u) << "5 s paused, then the recorded 100 ms";
    EXPECT_EQ(rig.control.position_ms.load(), 100);
  }
  {
    ReplayRig rig(file);
    rig.control.paused = true;
    ReplayTransport replay(std::move(rig.reader), rig.clock, &rig.control, &rig.link);
    rig.clock.on_sleep = [&](std::uint32_t now) {
      if (now >= 700) rig.link.stop_requested = true;
    };
    rig.write(1, replay);
    // The stop may be noticed one slice late at most, because the replay looks for it between
    // sleeps.
    EXPECT_LE(rig.clock.now_ms(), 700 + ReplayTransport::slice_ms) << "a paused replay lets the link stop";
  }
}

TEST_F(PcapFiles, SeekJumpsForwardAndBack) {
  const std::string file = three_exchanges(path("three.pcap"));
  ReplayRig rig(file);
  ReplayTransport replay(std::move(rig.reader), rig.clock, &rig.control, &rig.link);
  rig.control.seek_to_ms = 1500;  // inside the second exchange: the third one's request comes next
  EXPECT_EQ(rig.write(7, replay), 128);
  // The third exchange starts at 2000 ms and its request takes 100, so the position after the
  // write is 2100 and not the 1500 asked for.
  EXPECT_EQ(rig.control.position_ms.load(), 2100);
  ASSERT_EQ(rig.read(replay), 128);
  EXPECT_EQ(rig.in[0], 'K');
  EXPECT_EQ(rig.in[6], 7) << "the answer echoes our request";
  EXPECT_TRUE(replay.exhausted());
  EXPECT_EQ(rig.link.status.snapshot().cause, LinkCause::replay_ended);
  // A seek has to undo the whole end state: the write succeeds again, and both the ended flag and
  // the cause shown in the link's status are cleared.
  rig.control.seek_to_ms = 0;  // back to the start after the end: the file is read again
  EXPECT_EQ(rig.write(8, replay), 128);
  EXPECT_EQ(rig.control.position_ms.load(), 100);
  EXPECT_FALSE(replay.exhausted());
  EXPECT_FALSE(rig.control.ended.load());
  EXPECT_EQ(rig.link.status.snapshot().cause, LinkCause::none);
}

// A seek taken while the link waits for a response, here while paused:
// the position shows at once, the response times out on the link's time
// alone, and the next exchange is a whole one from the point sought.
TEST_F(PcapFiles, ASeekInAReadTimesItOutAndTheNextExchangeIsWhole) {
  const std::string file = three_exchanges(path("three.pcap"));
  ReplayRig rig(file);
  ReplayTransport replay(std::move(rig.reader), rig.clock, &rig.control, &rig.link);
  Clock& link_time = replay.link_clock();
  EXPECT_EQ(rig.write(1, replay), 128);
  EXPECT_EQ(link_time.now_ms(), 100u);
  rig.control.paused = true;
  rig.control.seek_to_ms = 1500;
  std::int64_t position_while_paused = -1;
  rig.clock.on_sleep = [&](std::uint32_t now) {
    // The hook is called again for sleeps after the pause; this check keeps those from overwriting
    // the position noted while paused.
    if (now < 600 || !rig.control.paused) return;
    position_while_paused = rig.control.position_ms.load();
    rig.control.paused = false;
  };
  EXPECT_EQ(rig.read(replay), 0);
  // The position is already 2100, the end of the third exchange's request, although the replay is
  // still paused and that request has yet to be written.
  EXPECT_EQ(position_while_paused, 2100);
  EXPECT_EQ(rig.clock.now_ms(), 600u) << "the pause, and nothing more";
  // The two clocks part here: the link's time jumps by a whole time-out, while the rig's clock has
  // only seen the 100 ms write and the pause up to 600. The user does not wait for a time-out that
  // the seek caused.
  EXPECT_EQ(link_time.now_ms(), 100u + transfer_timeout_ms) << "a time-out as the link judges it, not an absence";
  EXPECT_EQ(rig.write(7, replay), 128);
  ASSERT_EQ(rig.read(replay), 128);
  EXPECT_EQ(rig.in[6], 7) << "the answer to the request after the point";
  EXPECT_EQ(rig.clock.now_ms(), 1400u) << "the capture's 500 ms from the point to the third exchange, then its 300";
}

TEST_F(PcapFiles, TheEndOfAReplayIsSaidOnceAndEveryCallThenFailsAtOnce) {
  const std::string file = three_exchanges(path("three.pcap"));
  ReplayRig rig(file);
  ReplayTransport replay(std::move(rig.reader), rig.clock, &rig.control, &rig.link);
  for (std::uint16_t i = 0; i < 3; ++i) {
    // Checked before every exchange, the third included, so the end may be announced only once the
    // last answer has been handed over.
    EXPECT_FALSE(rig.control.ended.load());
    EXPECT_EQ(rig.write(i, replay), 128);
    EXPECT_EQ(rig.read(replay), 128);
  }
  EXPECT_TRUE(rig.control.ended.load());
  EXPECT_TRUE(replay.exhausted());
  const LinkStatusSnapshot status = rig.link.status.snapshot();
  EXPECT_EQ(status.cause, LinkCause::replay_ended);
  EXPECT_EQ(status.text, "replay ended");
  const std::uint32_t end = rig.clock.now_ms();
  EXPECT_EQ(rig.write(3, replay), 0);
  EXPECT_EQ(rig.read(replay), 0);
  EXPECT_EQ(rig.clock.now_ms(), end);
  // An unchanged version means that the failing calls did not publish the status again, which
  // would have shown the user the same end a second time.
  EXPECT_EQ(rig.link.status.snapshot().version, status.version);
}

// A capture whose reads have all gone: the replay ends instead of looking
// for ever, and what waits meanwhile stays bounded.
TEST_F(PcapFiles, OutOfStepCapturesEndWithBoundedMemory) {
  test::CaptureBuilder b(path("writes.pcap"));
  // The writes start 1 ms apart and no read follows, so the first read has to search the capture
  // to its end.
  for (int i = 0; i < 500; ++i) b.transfer(Kind::write, i * 1000, 10, request(1));
  ReplayRig rig(b.done());
  ReplayTransport replay(std::move(rig.reader), rig.clock, &rig.control, &rig.link);
  EXPECT_EQ(rig.write(1, replay), 128);
  EXPECT_EQ(rig.read(replay), 0);
  EXPECT_TRUE(replay.exhausted());
  // One of the 500 writes answered the call above. Of the other 499, passed over in the search for
  // a read, max_waiting are kept for later writes and the rest are dropped and counted.
  EXPECT_EQ(replay.dropped(), 499 - ReplayTransport::max_waiting);
}

TEST_F(PcapFiles, DurationsAreCappedAtTheLinksLongestTimeOut) {
  test::CaptureBuilder b(path("long.pcap"));
  // Three days are 259,200,000 ms, far above the longest time-out, so this duration is cut and the
  // warning must quote the original figure.
  b.transfer(Kind::write, 0, 3LL * 86400 * 1'000'000, request(1));  // three days
  b.transfer(Kind::read, 5'000'000, -2'000'000, response_block(1));  // completed before it began
  b.transfer(Kind::write, 6'000'000, 999'600, request(2));
  RecordedSession s;
  ASSERT_EQ(load_capture(b.done(), s).cause(), "");
  ASSERT_EQ(s.writes.size(), 2u);
  EXPECT_EQ(s.writes[0].duration_ms, static_cast<std::uint32_t>(transfer_timeout_ms));
  // A completion before its submission counts as no time at all, since a negative difference put
  // into an unsigned duration would become an enormous one.
  EXPECT_EQ(s.reads[0].duration_ms, 0u);
  // 999.6 ms rounds to the nearest millisecond, 1000, and brings no warning: only the write of
  // three days was cut.
  EXPECT_EQ(s.writes[1].duration_ms, 1000u);
  ASSERT_EQ(s.warnings.size(), 1u) << "one cut, one warning";
  EXPECT_NE(s.warnings[0].find("259200000 ms"), std::string::npos) << s.warnings[0];
}

TEST(Timestamps, AnyValueGivesADefinedResult) {
  constexpr std::int64_t max64 = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t min64 = std::numeric_limits<std::int64_t>::min();
  EXPECT_EQ(timestamp_us(1, 500000), 1'500'000);
  // A negative microsecond part is taken off the seconds: 2,000,000 - 1 = 1,999,999.
  EXPECT_EQ(timestamp_us(2, -1), 1'999'999);
  // The largest number of seconds times 1,000,000 does not fit in 64 bits. The result must still
  // lie above a stamp of about half the range, so order is kept even where the exact value is
  // lost.
  EXPECT_GT(timestamp_us(max64, max64), timestamp_us(max64 / 1000000 / 2 - 1, 0));
  EXPECT_LT(timestamp_us(min64, min64), 0);
  // The whole span, without wrapping round.
  EXPECT_GT(elapsed_ms(timestamp_us(min64, min64), timestamp_us(max64, max64)),
            elapsed_ms(0, timestamp_us(max64, max64)));
  // An end before its start gives 0. Otherwise microseconds are rounded to the nearest
  // millisecond, and a half goes up: 1499 gives 1 and 1500 gives 2.
  EXPECT_EQ(elapsed_ms(5, 4), 0u);
  EXPECT_EQ(elapsed_ms(0, 1499), 1u);
  EXPECT_EQ(elapsed_ms(0, 1500), 2u);
}

// Two panels, one file; and the file being replayed: refused before a byte
// of the other file is touched, whatever name it goes by.
TEST_F(PcapFiles, ACaptureNeverDestroysAnotherSessionsFile) {
  const std::string first = record_session();
  const std::vector<std::uint8_t> before = test::read_bytes(first);

  const std::string held = path("held.pcap");
  PcapWriter a;
  ASSERT_TRUE(a.open(held));
  UsbmonHeader h;
  a.write_packet(h, {});
  // Both writers live in one process, as two panels do, so the hold must work between open files.
  // A lock owned by the process, such as an fcntl record lock, would let this second open through.
  PcapWriter b;
  EXPECT_FALSE(b.open(held));
  EXPECT_TRUE(b.refused());
  EXPECT_NE(b.error().find("another program is capturing"), std::string::npos) << b.error();
  // The 104 bytes are the file header of 24, one record header of 16 and one usbmon header of 64.
  // A second open that emptied the file before asking for the hold would leave less.
  EXPECT_EQ(fs::file_size(held), 24u + 16 + 64) << "the first session's record is still there";
  a.close();
  EXPECT_TRUE(b.open(held)) << "free again once the first has closed";
  b.close();

  // A hard link and a symbolic link lead to the same file under other names, so comparing paths as
  // text would not protect the file being replayed.
  ASSERT_EQ(::link(first.c_str(), path("hard.pcap").c_str()), 0);
  fs::create_symlink(first, path("soft.pcap"));
  for (const std::string& name : {first, path("hard.pcap"), path("soft.pcap")}) {
    PcapWriter w;
    EXPECT_FALSE(w.open(name, first)) << name;
    EXPECT_TRUE(w.refused()) << name;
    EXPECT_NE(w.error().find("being replayed"), std::string::npos) << w.error();
  }
  // The comparison covers the whole content: none of the refused opens may have shortened or
  // altered the file.
  EXPECT_EQ(test::read_bytes(first), before);
}

// Each record is one write: killed at any moment, the file reads back as
// its whole records, every one intact.
TEST_F(PcapFiles, ACaptureSurvivesKillNineAtAnyMoment) {
  std::mt19937 rng(14);
  for (int round = 0; round < 20; ++round) {
    // Every round uses the same name, so each open also has to clear what the killed child of the
    // round before left behind, and must not find the file still held.
    const std::string file = path("killed.pcap");
    // The pipe tells the parent when the child has its file open. Killed earlier, the child might
    // leave no capture at all, and the load below would fail for the wrong reason.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      PcapWriter w;
      // _exit ends the child without the exit handlers and test reporting it inherited from the
      // parent through fork.
      if (!w.open(file)) ::_exit(3);
      // The session starts once the file is open.
      if (::write(ready[1], "r", 1) != 1) ::_exit(4);
      // The loop has no end of its own: the child writes until the signal stops it.
      for (std::uint32_t i = 0;; ++i) {
        UsbmonHeader rh;
        rh.type = 'C';
        rh.endpoint = endpoint_bulk_in;
        // Size and content both follow from the index, so the parent can tell which record it
        // reads and whether it is whole. Sizes grow from 128 to 8192 bytes and start again: record
        // 64 holds 128 bytes of value 64.
        const std::vector<std::uint8_t> data(128 * (1 + i % 64), static_cast<std::uint8_t>(i));
        rh.length = static_cast<std::uint32_t>(data.size());
        rh.id = i;
        w.write_packet(rh, data);
      }
    }
    char r = 0;
    ASSERT_EQ(::read(ready[0], &r, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    ::usleep(static_cast<useconds_t>(rng() % 20000));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // The child must have died from the signal; an ordinary exit would mean that it had failed
    // before it was stopped.
    ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round;

    RecordedSession s;
    ASSERT_EQ(load_capture(file, s).cause(), "");
    // One warning is allowed, for a last record that the kill may have cut short. Whatever
    // precedes it must load without a skipped packet.
    EXPECT_LE(s.warnings.size(), 1u);
    EXPECT_EQ(s.skipped, 0u);
    for (std::size_t i = 0; i < s.reads.size(); ++i) {
      const std::vector<std::uint8_t>& d = s.reads[i].data;
      // Reads are numbered as written, so a record lost from the middle would shift all those
      // after it and show up here as a wrong size.
      ASSERT_EQ(d.size(), 128 * (1 + i % 64)) << "round " << round << " record " << i;
      ASSERT_TRUE(std::all_of(d.begin(), d.end(), [&](std::uint8_t v) { return v == static_cast<std::uint8_t>(i); }));
    }
  }
}

// A full disk part way through a record: the capture stops with one
// message, the link goes on, and the file ends at its last whole record.
TEST_F(PcapFiles, AFullDiskEndsTheCaptureAtItsLastWholeRecord) {
  const std::string file = path("full.pcap");
  PcapWriter writer;
  ASSERT_TRUE(writer.open(file));
  std::vector<std::string> reports;
  writer.on_error([&](const std::string& m) { reports.push_back(m); });
  VirtualClock clock;
  std::deque<Step> steps;
  // Each pass adds a step for the write and one for the read, 400 in all, because the transport
  // below goes on being called after the capture has stopped.
  for (int i = 0; i < 200; ++i) {
    steps.push_back({1, 128, {}});
    steps.push_back({2, 128, response_block(static_cast<std::uint16_t>(i))});
  }
  ScriptedTransport fake(clock, steps);
  CaptureTransport capture(fake, clock, writer, 0);

  // A file-size limit fails a write part way, as a full disk does.
  std::vector<std::uint8_t> in(8192);
  int passed = 0;
  {
    // The limit applies only within this scope, so closing the writer and loading the file run
    // without it.
    const test::FileSizeLimit limit(10000);
    for (int i = 0; i < 200; ++i) {
      // Each comparison adds 1 when the call passed in full, so 400 at the end means that neither
      // writes nor reads noticed the failed capture.
      passed += capture.write(pipe_out, request(static_cast<std::uint16_t>(i)).data(), 128, 1000) == 128;
      passed += capture.read(pipe_in, in.data(), 128, 1000) == 128;
    }
  }
  writer.close();

  EXPECT_EQ(passed, 400) << "the link goes on";
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find("last whole record"), std::string::npos) << reports[0];
  EXPECT_NE(reports[0].find(file), std::string::npos) << reports[0];
  RecordedSession s;
  ASSERT_EQ(load_capture(file, s).cause(), "");
  // The text after << is evaluated only when the check fails, so front() is never called on an
  // empty list.
  EXPECT_TRUE(s.warnings.empty()) << s.warnings.front();
  // An exchange takes about 576 bytes: 80 bytes of headers in each of its four records, and the
  // 128 data bytes in two of them. The limit is thus reached well after the tenth write.
  EXPECT_GT(s.writes.size(), 10u);
  // The part of the record that did fit has to be cut off again, which leaves the file below the
  // limit and not exactly at it.
  EXPECT_LT(fs::file_size(file), 10000u);
}

// Wireshark's reader must see bulk transfers on the right endpoints with
// the request bytes.
TEST_F(PcapFiles, TsharkListsTheBulkTransfers) {
  if (std::system("command -v tshark >/dev/null 2>&1") != 0) GTEST_SKIP() << "tshark not installed";
  const std::string file = record_session();
  const std::string out = path("tshark.txt");
  // The tool gets a home folder of its own, so that settings of the user running the tests do not
  // change what it prints.
  fs::create_directories(path("tool-home"));
  // Wireshark's own USB decoding: an installed vr520 dissector would take
  // the bulk payloads and leave no usb.capdata.
  const std::string cmd = test::clean_tool_env(path("tool-home")) + "tshark --disable-protocol vr520 -r '" + file +
                          "' -Y usb.transfer_type==3 -T fields -e usb.urb_type -e usb.transfer_type -e usb.endpoint_address "
                          "-e usb.capdata -e usb.bInterfaceClass > '" + out + "' 2>/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const std::string text = test::file_text(out);
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    // A last line without a newline is still taken, and setting the end to the text's size makes
    // the loop stop after it.
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  // Four transfers give a submission and a completion each. The descriptor packets are control
  // transfers, which the filter on transfer type 3, bulk, leaves out.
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
  // The milliseconds are divided out of the 64-bit count before being cut to 32 bits, so the two
  // counters wrap at different moments: one after 2^32 ms, the other after 2^32 us.
  std::uint32_t now_ms() override { return static_cast<std::uint32_t>(us_ / 1000); }
  std::uint32_t now_us() override { return static_cast<std::uint32_t>(us_); }
  void sleep_ms(std::uint32_t ms) override { us_ += std::uint64_t{ms} * 1000; }
  std::uint64_t us_;
};

// Each call takes its scripted time in microseconds.
class TimedTransport final : public Transport {
 public:
  // As with the scripted steps, each call takes one time from the front, so there must be one for
  // every call made.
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
  // EXPECT_NE does not stop the function, so a file that cannot be opened has to leave here,
  // before the null handle is used.
  if (p == nullptr) return packets;
  pcap_pkthdr* record;
  const u_char* bytes;
  // pcap_next_ex returns 1 for each packet and another value at the end of the file or on an
  // error. The bytes it points to are valid only until the next call, which is why each packet
  // gets its own copy.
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
  // The two descriptor transfers come first, as four packets, and the session's four transfers
  // follow as eight.
  ASSERT_EQ(packets.size(), 12u);
  const UsbDescriptors descriptors = emulated_usb_descriptors();
  const std::vector<std::uint8_t>* expected[] = {&descriptors.device, &descriptors.configuration};
  for (int i = 0; i < 2; ++i) {
    const Packet& s = packets[2 * i];
    const Packet& c = packets[2 * i + 1];
    const auto type = static_cast<std::uint8_t>(i + 1);  // DEVICE, CONFIGURATION
    // The length goes into a single byte, with the high byte of the setup's length field left at
    // 0, so this holds for descriptors of up to 255 bytes.
    const auto n = static_cast<std::uint8_t>(expected[i]->size());
    EXPECT_EQ(s.header.type, 'S');
    EXPECT_EQ(s.header.transfer_type, usb_transfer_control);
    EXPECT_EQ(s.header.endpoint, 0x80);
    EXPECT_EQ(s.header.flag_setup, 0) << "the setup bytes are present";
    // This is the standard GET_DESCRIPTOR request: 0x80 for device to host, 0x06 for the request,
    // the descriptor type in the high byte of the value, and the length at the end, low byte
    // first.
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
  // Starting 100 us before 2^32 makes the microsecond counter wrap during the 250 us write.
  // Starting 300 us before the millisecond counter's end lets the write finish and puts that wrap
  // inside the read.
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
    // The microsecond counter comes round after 4,294,967,296 us, about 72 minutes. Its difference
    // alone would show this gap as 705,032,704 us, so the millisecond counter has to supply the
    // missing turn.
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
      // The time is stored twice, in the usbmon header and in the pcap record, and the two must
      // agree to the microsecond. Times count from the start of the capture, so all three clock
      // starts expect the same values.
      EXPECT_EQ(h.seconds * 1000000 + h.microseconds, expected[i]) << "start " << start << ", packet " << i;
      EXPECT_EQ(packets[i].stamp_us, expected[i]) << "start " << start << ", packet " << i;
    }
  }
}

}  // namespace
}  // namespace vr
