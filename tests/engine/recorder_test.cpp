// Long recordings: the rows hold the CSV export's numbers with the
// record's settings, only new records of channels on screen are written,
// limits and write failures end the file on a whole record, the thread
// runs in virtual time, and the real program's file reads back in Python
// after kill -9 at random moments.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/recorder.h"
#include "formats/recording_csv.h"
#include "formats/waveform_export.h"
#include "tests/command_output.h"
#include "tests/file_size_limit.h"
#include "tests/engine/panel_process.h"
#include "tests/engine/virtual_records.h"
#include "tests/file_text.h"


namespace vr {
namespace {

using test::FailingFile;
using test::run_panel;
using test::start_panel;

using test::file_text;

// What Python's csv module makes of the file (the reader a user has).
std::string python_check(const std::string& path) {
  // The script's error output is merged into its standard output, so a failed check or a traceback
  // ends up in the returned string and shows in the message of the comparison that fails.
  return test::command_output(std::string("/usr/bin/python3 ") + CHECK_RECORDING + " '" + path + "' 2>&1");
}

// Splits at newlines and drops them. A final newline adds no empty line, and a last line without
// one is returned like the others, so the result cannot tell a whole last row from a cut one.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A mirror with CH1 on at 1 V/div, 1 ms/div and a new record whenever
// `next` is called for a channel.
struct Feed {
  Mirror m;
  Feed() {
    m.state.ch1_display_on = 1;
    m.state.ch2_display_on = 0;
    m.state.timebase_index = 16;
    m.state.ch1_vdiv_index = m.state.ch2_vdiv_index = 9;
    m.state.ch1_vdiv_mantissa = m.state.ch2_vdiv_mantissa = 100;
  }
  // Fills the whole trace with value, value + 1, up to value + 6, repeated and wrapped to a byte,
  // then raises the channel's version. The version is what marks a record as new: the limit tests
  // feed the same value each time and still expect one record per call.
  void next(int channel, std::uint8_t value) {
    ChannelRecord& r = channel == 0 ? m.ch1_trace : m.ch2_trace;
    for (std::size_t i = 0; i < r.size(); ++i) r[i] = static_cast<std::uint8_t>(value + i % 7);
    ++(channel == 0 ? m.versions.ch1_trace : m.versions.ch2_trace);
  }
};

// Gives each test a directory of its own, removed with everything in it afterwards, so recordings,
// links and error files of one test cannot be continued or found by another.
class Recordings : public ::testing::Test {
 protected:
  // mkdtemp writes the chosen name over the X's, so the template has to be a writable array and
  // not a string literal.
  void SetUp() override {
    char name[] = "/tmp/recorder_test.XXXXXX";
    dir = ::mkdtemp(name);
    path = dir + "/rec.csv";
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  // A new file at `path` (one left by an earlier case would be continued).
  std::unique_ptr<RecordFile> open() {
    std::filesystem::remove(path);
    auto f = open_record_file({path});
    EXPECT_EQ(f.cause(), "");
    // The failure above is an EXPECT because an ASSERT returns without a value, which a function
    // with a result cannot do. The caller then gets a null file.
    return f ? std::move(f->file) : nullptr;
  }
  std::string dir, path;
};

// Builds each expected row around an exported one: record number 7, arrival 1'798'000'000'123 ms
// written as 1798000000.123 s, then the export's time and volts, then the settings. The probe
// setting of 1 makes the volts per division column read 10 where the feed is at 1 V/div.
TEST_F(Recordings, RowsCarryTheExportsNumbersAndTheRecordsSettings) {
  Feed feed;
  feed.m.state.ch1_probe = 1;
  feed.next(0, 100);
  const std::string rows = record_rows(feed.m.state, feed.m.ch1_trace, 0, 7, 1'798'000'000'123);
  const auto lines = lines_of(rows);
  ASSERT_EQ(lines.size(), 512u);
  // The export's rows, earliest first: "time,volts" after its header and settings.
  std::vector<std::string> exported;
  // With CH2 off an exported row is just a time and a voltage, so it can be put unchanged into the
  // middle of the expected row.
  for (const std::string& l : lines_of(waveform_csv(feed.m.state, feed.m.ch1_trace, feed.m.ch2_trace)))
    if (!l.starts_with('#') && !l.starts_with("time")) exported.push_back(l);
  ASSERT_EQ(exported.size(), 512u);
  // ASSERT stops at the first wrong row, where a fault common to all rows would otherwise be
  // printed 512 times.
  for (std::size_t i = 0; i < 512; ++i)
    ASSERT_EQ(lines[i], "7,1798000000.123," + exported[i] + ",10,0.001,10,CH1") << "row " << i;
}

TEST_F(Recordings, OnlyNewRecordsOfChannelsOnScreenAreAppended) {
  // The recorder reports through this object, which is declared before it so that it outlives it.
  // The same holds for the other tests that make a Recorder.
  RecordingStatus status;
  Recorder r(open(), {}, status);
  ASSERT_TRUE(r.start(0));
  Feed feed;
  feed.next(0, 100);
  EXPECT_TRUE(r.step(feed.m, 0, 1000)) << "the first step notes what is there";
  // No version has moved since the step before, so nothing is written; the trace that was there at
  // the start never becomes a record.
  EXPECT_TRUE(r.step(feed.m, 20, 1020));
  EXPECT_EQ(status.records.load(), 0u);
  feed.next(0, 110);
  feed.next(1, 120);  // CH2 is off: not written
  EXPECT_TRUE(r.step(feed.m, 40, 1040));
  EXPECT_TRUE(r.step(feed.m, 60, 1060));
  // The CH2 trace made while the channel was off is not caught up on. The next step finds one new
  // trace on each channel and writes CH1 before CH2, although CH2's was made first here.
  feed.m.state.ch2_display_on = 1;
  feed.next(1, 130);
  feed.next(0, 140);
  EXPECT_TRUE(r.step(feed.m, 80, 1080));
  feed.m.state.math_setting = 3;  // the spectrum replaces the traces
  feed.next(0, 150);
  EXPECT_TRUE(r.step(feed.m, 100, 1100));
  // One record comes from the step at 40 ms and two from the step at 80 ms. The one made under the
  // math setting is left out.
  EXPECT_EQ(status.records.load(), 3u);
  const std::string text = file_text(path);
  // The byte count takes in the header as well as the rows, so it can be held directly against the
  // size of the file.
  EXPECT_EQ(status.bytes.load(), text.size());
  EXPECT_TRUE(text.starts_with(record_header));
  EXPECT_EQ(python_check(path), "records 3 rows 1536\n");
  const auto lines = lines_of(text);
  EXPECT_TRUE(lines[1].starts_with("1,1.04,") && lines[1].ends_with(",CH1")) << lines[1];
  EXPECT_TRUE(lines[513].starts_with("2,1.08,") && lines[513].ends_with(",CH1")) << lines[513];
  EXPECT_TRUE(lines[1025].starts_with("3,1.08,") && lines[1025].ends_with(",CH2")) << lines[1025];
  r.finish("stopped");
  EXPECT_FALSE(status.running.load());
  EXPECT_FALSE(status.failed.load());
  // A finished recorder answers false, which is also how the loops in the tests below learn that a
  // limit or a failed write has ended it.
  EXPECT_FALSE(r.step(feed.m, 120, 1120));
}

// Runs each limit against a record every 250 ms and checks that the end is told as a reason and
// not as a failure, and that the reader finds whole records alone.
TEST_F(Recordings, LimitsEndTheFileOnAWholeRecord) {
  struct Case {
    RecordLimits limits;
    std::uint64_t records;
    const char* why;
    std::uint32_t start_ms = 0;
  };
  // Measures one record's rows to size the first limit. Header plus two and a half records lets
  // two in and keeps the third out, and the spare half leaves room for rows that are a little
  // longer or shorter than the measured ones.
  const std::size_t record_bytes = record_rows(Feed().m.state, Feed().m.ch1_trace, 0, 1, 1000).size();
  const Case cases[] = {
      {{record_header.size() + 5 * record_bytes / 2, 0}, 2, "the size limit is reached"},
      {{0, 1}, 4, "the time limit is reached"},  // records every 250 ms: the step at 1 s ends it
      {{0, 1}, 4, "the time limit is reached", 0xFFFF'FF00u},  // the clock wraps on the way
  };
  // For the time limit of 1 s, records come at 250, 500, 750 and 1000 ms; the one at 1000 ms is
  // still written before the end, hence four. Starting at 0xFFFFFF00 the clock is 256 ms from
  // wrapping, so the step at 250 ms falls before the wrap and the one at 500 ms after it, and the
  // elapsed time must come out the same.
  for (const Case& c : cases) {
    RecordingStatus status;
    Recorder r(open(), c.limits, status);
    ASSERT_TRUE(r.start(c.start_ms));
    Feed feed;
    bool going = r.step(feed.m, c.start_ms, 1000);
    // The bound of 10 s of made-up time ends the loop if a limit never takes effect; the record
    // count then shows the failure.
    for (std::uint32_t t = 250; going && t < 10'000; t += 250) {
      feed.next(0, 100);
      // The two times are separate: the second argument is the clock that the limit is measured on
      // and may wrap, while the third is the arrival time written in the rows.
      going = r.step(feed.m, c.start_ms + t, 1000 + t);
    }
    EXPECT_EQ(status.records.load(), c.records) << c.why;
    EXPECT_EQ(status.end(), c.why);
    EXPECT_FALSE(status.failed.load()) << c.why;
    EXPECT_EQ(python_check(path), "records " + std::to_string(c.records) + " rows " +
                                      std::to_string(512 * c.records) + "\n")
        << c.why;
  }
}

TEST_F(Recordings, AFullDiskEndsTheRecordingWithTheWholeRecordsKept) {
  // A write that fails part way (the disk fills in the third record) is
  // cut back off, and the reason is told.
  RecordingStatus status;
  // Append 1 is the header and appends 2 and 3 are whole records, so number 4 is the third record:
  // 5000 bytes of it reach the file before the error.
  Recorder r(std::make_unique<FailingFile>(open(), 4, ENOSPC, 5000), {}, status);
  ASSERT_TRUE(r.start(0));
  Feed feed;
  r.step(feed.m, 0, 1000);
  bool going = true;
  for (std::uint32_t t = 20; going && t < 200; t += 20) {
    feed.next(0, 100);
    going = r.step(feed.m, t, 1000 + t);
  }
  EXPECT_FALSE(going);
  EXPECT_TRUE(status.failed.load());
  EXPECT_FALSE(status.running.load());
  EXPECT_EQ(status.end(), "cannot write: No space left on device");
  EXPECT_EQ(status.records.load(), 2u);
  // The count stops at the last whole record, so it matches the file size only if those 5000 bytes
  // have been truncated away.
  EXPECT_EQ(file_text(path).size(), status.bytes.load()) << "the part of the third record is gone";
  EXPECT_EQ(python_check(path), "records 2 rows 1024\n");

  // The kernel's own short write: a file size limit (which holds for root
  // too) in the middle of a record.
  RecordingStatus limited;
  // open() removes the first recording and makes a new file under the same name, so the checks
  // after this see the second recording's rows alone.
  Recorder small(open(), {}, limited);
  {
    // The limit is kept inside this block, so that it covers the recorder's writes and not the
    // reader started afterwards.
    const test::FileSizeLimit limit(70'000);
    ASSERT_TRUE(small.start(0));
    // The feed is the one used above, with its versions already moved on. This step takes them as
    // the starting point, so the old trace is not recorded.
    small.step(feed.m, 0, 1000);
    for (std::uint32_t t = 20; t < 400 && limited.running.load(); t += 20) {
      feed.next(0, 90);
      small.step(feed.m, t, 1000 + t);
    }
  }
  EXPECT_EQ(limited.end(), "cannot write: File too large");
  EXPECT_GE(limited.records.load(), 1u);
  EXPECT_EQ(python_check(path), "records " + std::to_string(limited.records.load()) + " rows " +
                                    std::to_string(512 * limited.records.load()) + "\n");

  EXPECT_EQ(open_record_file({dir + "/no/such/dir.csv"}).cause(), dir + "/no/such/dir.csv: No such file or directory");
}

// recording_end gets the start of the file, its tail and the offset at which the tail begins. It
// answers with the highest number that must count as used, so that a continued recording can
// number on from there, and whether the last row was cut.
TEST(RecordingEnd, AnEarlierRecordingGoesOnAfterItsLastNumber) {
  const std::string h(record_header);
  // A row from its first comma on; the cases put the record number in front.
  const std::string row = ",1798000000.5,0.001,0.2,1,0.001,1,CH1\n";
  struct Case {
    const char* what;
    std::string file;
    std::uint64_t last;
    bool cut;
    const char* refused = nullptr;
  };
  // A cut row counts even when little of it is there. After a whole row 3, the piece
  // "4,1798000000.7,0.0" gives 4, and after a whole row 7 a lone comma gives 8, the number that
  // row would have had.
  const Case cases[] = {
      {"the header alone", h, 0, false},
      {"whole rows", h + "1" + row + "2" + row + "3" + row, 3, false},
      {"a row cut after its number", h + "3" + row + "4,1798000000.7,0.0", 4, true},
      // "1" may be the start of 12 or of 13: both are taken as used.
      {"a row cut inside its number", h + "12" + row + "1", 13, true},
      {"a row cut after the header", h + "1,17", 1, true},
      {"a cut row with no number yet", h + "7" + row + ",", 8, true},
      {"the export's CSV", "time (s),CH1 (V)\n0,1.5\n", 0, false,
       "its first line is not the header of a recording with these columns"},
      {"a capture", std::string("\xd4\xc3\xb2\xa1\x02\x00\x04\x00\0\0\0\0", 12), 0, false,
       "its first line is not the header of a recording with these columns"},
      {"a header cut short", h.substr(0, 20), 0, false,
       "its first line is not the header of a recording with these columns"},
      {"a last row that is no record", h + "3" + row + "total,5\n", 0, false,
       "its last row does not begin with a record number"},
  };
  for (const Case& c : cases) {
    // These files are short, so the whole file is passed as the tail, with offset 0. For a file
    // shorter than the header, substr gives what there is.
    const Result<RecordingEnd> end = recording_end(c.file.substr(0, h.size()), c.file, 0);
    if (c.refused != nullptr) {
      EXPECT_EQ(end.cause(), c.refused) << c.what;
      continue;
    }
    ASSERT_TRUE(end.ok()) << c.what << ": " << end.cause();
    EXPECT_EQ(end->last_record, c.last) << c.what;
    EXPECT_EQ(end->cut_row, c.cut) << c.what;
  }
  // Only the end of a long file is read: its last row must be in it whole.
  std::string file = h;
  for (int n = 1; n <= 200; ++n) file += std::to_string(n) + row;
  // A row here is 38 bytes and its number, so 41 for the last ones. The 100 bytes hold two whole
  // rows and 18 bytes of the one before, which must not be taken for a row of its own.
  const std::size_t from = file.size() - 100;
  const auto end = recording_end(file.substr(0, h.size()), std::string_view(file).substr(from), from);
  ASSERT_TRUE(end.ok()) << end.cause();
  EXPECT_EQ(end->last_record, 200u);
  // 20 bytes are less than half of the last row. Its beginning, and with it the number, is outside
  // the tail, so the file is refused and no number is guessed.
  const std::size_t late = file.size() - 20;
  EXPECT_EQ(recording_end(file.substr(0, h.size()), std::string_view(file).substr(late), late).cause(),
            "its last row is too long for a recording");
}

// An engine whose records VirtualRecords makes: record n is CH1's for odd
// n and CH2's for even n, its samples starting at n, so each is told
// apart in the file. It counts the copies taken.
class FakeEngine final : public EngineView {
 public:
  // CH2 is off in a plain Feed and has to be on here, or the even records would not be written.
  FakeEngine() { feed_.m.state.ch2_display_on = 1; }
  bool snapshot(Mirror& out) override {
    ++copies;
    out = feed_.m;
    return true;
  }
  // The expected rows are made at once because the channel's next record overwrites the trace.
  // They can be matched by number as long as every record made is also written, since n is then
  // the recorder's number too.
  void make(std::uint64_t n) {
    const int channel = n % 2 == 1 ? 0 : 1;
    feed_.next(channel, static_cast<std::uint8_t>(n));
    expected.push_back(record_rows(feed_.m.state, feed_.m.trace(channel), channel, n, 0));
  }
  // Atomic because the recording's thread raises it while the test's thread reads it.
  std::atomic<int> copies{0};
  std::vector<std::string> expected;  // each record's rows, stamped at 0

 private:
  Feed feed_;
};

// A row without its arrival time, the one column the test cannot know.
std::string without_arrival(const std::string& row) {
  // Cuts from the first comma up to the second: "7,1.04,0.1,2" becomes "7,0.1,2". A row with fewer
  // than two commas comes back unchanged.
  const std::size_t first = row.find(',');
  const std::size_t second = row.find(',', first + 1);
  return first == std::string::npos || second == std::string::npos ? row : row.substr(0, first) + row.substr(second);
}

// Polls every 10 ms of real time for about 10 s, then looks once more. The virtual clock has no
// part in it, so a thread that hangs fails the test and does not block it.
bool wait_until(const std::function<bool()>& done) {
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

TEST_F(Recordings, NoRecordNoWakeUpAndAStopEndsTheSleep) {
  FakeEngine engine;
  VirtualClock clock;
  // With a count of 0 no record is ever made, so whatever wakes the thread here is either a
  // timeout or the stop.
  test::VirtualRecords records(clock, 20, 0, [](std::uint64_t) {});
  Recording rec(engine, records, clock, {path}, {});
  ASSERT_EQ(rec.start().cause(), "");
  // One wait means that the thread has taken its first copy and gone to sleep. Advancing the clock
  // before that would not show whether a sleeping thread stays asleep.
  ASSERT_TRUE(wait_until([&] { return records.waits() == 1; }));
  clock.advance(1000);  // a second passes: nothing wakes for it
  // Real time, to let a thread that was woken wrongly take another copy or begin another wait
  // before the counts are read.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(engine.copies.load(), 1) << "the first copy only notes what is there";
  EXPECT_EQ(records.waits(), 1u);
  EXPECT_EQ(records.timeouts(), 0u);
  rec.request_stop();
  // Returns only if the stop reached the sleeping thread, as no record and no time limit would
  // wake it.
  rec.join();
  EXPECT_EQ(rec.status().end(), "stopped");
}

TEST_F(Recordings, EveryRecordOfAFastBurstIsRecordedOnceInOrder) {
  // A record every 7 ms, three in each render cycle: a reader that copied
  // the mirror every 20 ms would keep one in three.
  FakeEngine engine;
  VirtualClock clock;
  constexpr std::uint64_t count = 150;
  test::VirtualRecords records(clock, 7, count, [&engine](std::uint64_t n) { engine.make(n); });
  Recording rec(engine, records, clock, {path}, {});
  ASSERT_EQ(rec.start().cause(), "");
  ASSERT_TRUE(wait_until([&] { return rec.status().records.load() == count; }));
  rec.request_stop();
  rec.join();
  // More copies would mean wake-ups without a record. Fewer would mean that two records had shared
  // a copy and one was lost.
  EXPECT_EQ(engine.copies.load(), static_cast<int>(count) + 1) << "one copy per record and the first";
  const auto lines = lines_of(file_text(path));
  ASSERT_EQ(lines.size(), 1 + count * 512);
  for (std::uint64_t n = 0; n < count; ++n) {
    const auto want = lines_of(engine.expected[n]);
    // Steps of 73 look at rows 0, 73 and so on to 511, so the first and last row of each record
    // are among those compared, without going through all 76800.
    for (std::size_t i = 0; i < 512; i += 73)
      ASSERT_EQ(without_arrival(lines[1 + n * 512 + i]), without_arrival(want[i])) << "record " << n + 1 << " row " << i;
  }
  EXPECT_EQ(python_check(path), "records 150 rows 76800\n");
}

TEST_F(Recordings, TheTimeLimitEndsTheRecordingOnTimeInVirtualTime) {
  // Periods and limits are picked for where the limit falls. At 100 ms the 20th record comes
  // exactly at 2 s. At 14 ms the 71st comes at 994 ms and the 72nd would come at 1008 ms, past the
  // limit of 1 s.
  const struct {
    std::uint32_t period_ms;
    std::uint32_t max_seconds;
    std::uint64_t count;  // records made
    std::uint64_t recorded;
  } cases[] = {
      {100, 2, 1000, 20},  // the last record comes as the limit does: written
      {14, 1, 1000, 71},   // the limit comes between two records
      {14, 1, 0, 0},       // no record at all: the limit still ends it
  };
  for (const auto& c : cases) {
    FakeEngine engine;
    // Starting at 5000 shows that the limit runs from the start of the recording and not from zero
    // on the clock.
    VirtualClock clock(5000);
    test::VirtualRecords records(clock, c.period_ms, c.count, [&engine](std::uint64_t n) { engine.make(n); });
    Recording rec(engine, records, clock, {path, true}, RecordLimits{0, c.max_seconds});
    ASSERT_EQ(rec.start().cause(), "");
    ASSERT_TRUE(wait_until([&] { return !rec.status().running.load(); })) << c.period_ms;
    rec.join();
    EXPECT_EQ(rec.status().end(), "the time limit is reached") << c.period_ms;
    // The clock stands exactly at the limit: 6000 in the 14 ms case, neither 5994 for the last
    // record nor 6008 for the next. With no records it gets there too, so the wait itself must end
    // at the limit.
    EXPECT_EQ(clock.now_ms(), 5000 + c.max_seconds * 1000) << c.period_ms;
    EXPECT_EQ(rec.status().records.load(), c.recorded) << c.period_ms;
  }
}

TEST_F(Recordings, TheProgramsFileReadsBackAfterKillNineAtRandomMoments) {
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> moment(600, 2000);
  for (int round = 0; round < 3; ++round) {
    const int ms = moment(random);
    std::filesystem::remove(path);  // a new recording each round
    const pid_t pid = start_panel({"--record", path});
    // This has to come before the kill: a failed start gives -1, and kill with -1 signals every
    // process the user is allowed to signal.
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The reader's answer begins with "records" when it accepts the file. How many there are is
    // left open, as the moment of the kill is random.
    const std::string said = python_check(path);
    EXPECT_TRUE(said.starts_with("records ")) << "killed after " << ms << " ms: " << said;
  }
  // Ended by SIGTERM, as Exit ends it: whole, and longer than a second;
  // with no window at all the same.
  const std::vector<std::vector<std::string>> runs = {{"--record", path}, {"--headless", "--record", path}};
  for (const std::vector<std::string>& args : runs) {
    std::filesystem::remove(path);
    const pid_t pid = start_panel(args);
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A normal exit with status 0 shows that the program handled the signal; the default action of
    // SIGTERM would end it without an exit status.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << args.front();
    const std::string said = python_check(path);
    ASSERT_TRUE(said.starts_with("records ")) << args.front() << ": " << said;
    // The number begins after the 8 characters of "records ", and stoi stops at the space behind
    // it.
    EXPECT_GE(std::stoi(said.substr(8)), 3) << args.front() << ": " << said;
  }
}

TEST_F(Recordings, TheProgramRefusesAFileItCannotMake) {
  const std::string bad = dir + "/no/such/dir.csv";
  // The exit time is there for the case that the program does not refuse: it then ends with
  // another status and the wait below still returns.
  const pid_t pid = start_panel({"--record", bad, "--exit-after", "5000"}, dir + "/errors.txt");
  ASSERT_GT(pid, 0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
  // (The toolkit may say things of its own before.)
  const std::string errors = file_text(dir + "/errors.txt");
  // Looks for the message inside the text and does not compare the whole, because this run has a
  // window and its toolkit may write lines too.
  EXPECT_NE(errors.find("vr520-panel: cannot record: " + bad + ": No such file or directory\n"), std::string::npos)
      << errors;
}

// Runs a headless recording for `ms` and ends it as Exit does; its exit status.
int record_for(const std::string& path, int ms, const std::string& errors) {
  // Returns -2 when the program did not start and -3 when a signal ended it, so neither can be
  // mistaken for an exit status. The error file is emptied by each start and holds the last run's
  // messages.
  const pid_t pid = start_panel({"--headless", "--record", path}, errors);
  if (pid <= 0) return -2;
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -3;
}

// A recording that was continued must still have one header; a second one would stand as a row
// among the data.
int header_lines(const std::string& text) {
  int n = 0;
  for (const std::string& line : lines_of(text)) n += line.starts_with("record,") ? 1 : 0;
  return n;
}

// The same capture is reached by its own name, another spelling, a hard link and a symbolic link.
// Comparing path strings would catch the first alone, and the hard link has no path to resolve
// back, so the guard has to recognise the file itself.
TEST_F(Recordings, TheProgramNeverRecordsIntoTheRunsCaptures) {
  const std::string errors = dir + "/errors.txt";
  const std::string cap = dir + "/cap.pcap";
  ASSERT_EQ(run_panel({"--headless", "--capture", cap, "--exit-after", "800"}, errors), 0) << file_text(errors);
  // The bytes are kept so that a refused run can be shown to have changed nothing, not even by
  // opening the file for writing.
  const std::string capture = file_text(cap);
  ASSERT_GT(capture.size(), 1000u);
  ASSERT_EQ(::link(cap.c_str(), (dir + "/hard.pcap").c_str()), 0);
  ASSERT_EQ(::symlink(cap.c_str(), (dir + "/sym.pcap").c_str()), 0);
  struct Case {
    std::string record;
    bool replace;
  };
  const Case replayed[] = {
      {cap, false}, {dir + "/./cap.pcap", false}, {dir + "/hard.pcap", false}, {dir + "/sym.pcap", false},
      {dir + "/sym.pcap", true},  // replacing comes after the guards
  };
  for (const Case& c : replayed) {
    std::vector<std::string> args = {"--headless", "--replay", cap, "--record", c.record, "--exit-after", "5000"};
    if (c.replace) args.push_back("--record-replace");
    EXPECT_EQ(run_panel(args, errors), 1) << c.record;
    const std::string said = file_text(errors);
    EXPECT_NE(said.find("vr520-panel: cannot record: " + c.record + ": is the capture being replayed (" + cap +
                        "); record to another file\n"),
              std::string::npos)
        << said;
    // The comparison is made inside EXPECT_TRUE, so a failure prints the short message and not two
    // whole binary captures.
    EXPECT_TRUE(file_text(cap) == capture) << c.record << ": the capture was changed";
  }
  // The capture being written, by its name or a link made before it was.
  const std::string out = dir + "/out.pcap";
  // The link points to a file that does not exist yet, so in its case the name alone says nothing
  // until the target is followed.
  ASSERT_EQ(::symlink(out.c_str(), (dir + "/out-link.csv").c_str()), 0);
  for (const std::string& record : {out, dir + "/out-link.csv"}) {
    EXPECT_EQ(run_panel({"--headless", "--capture", out, "--record", record, "--exit-after", "5000"}, errors), 1)
        << record;
    const std::string said = file_text(errors);
    EXPECT_NE(said.find("vr520-panel: cannot record: " + record + ": is the capture file (" + out +
                        "); record to another file\n"),
              std::string::npos)
        << said;
    const std::string written = file_text(out);
    // The capture is begun although the run is refused, so it must hold the start of a pcap and no
    // recording rows.
    EXPECT_TRUE(written.starts_with("\xd4\xc3\xb2\xa1")) << record << ": the capture file is no pcap";
    EXPECT_EQ(written.find("record,"), std::string::npos) << record << ": rows in the capture file";
  }
  // An earlier recording named as the capture too: refused before the
  // capture could empty it.
  const std::string earlier = dir + "/earlier.csv";
  // Here the shared name already holds data. Opening it as a capture first would empty it, so the
  // refusal has to come before that, unlike the check above, where a new capture file may be left
  // behind.
  ASSERT_EQ(run_panel({"--headless", "--record", earlier, "--exit-after", "800"}, errors), 0) << file_text(errors);
  const std::string rows = file_text(earlier);
  ASSERT_TRUE(rows.starts_with(record_header));
  EXPECT_EQ(run_panel({"--headless", "--capture", earlier, "--record", earlier, "--exit-after", "5000"}, errors), 1);
  EXPECT_NE(file_text(errors).find("is the capture file (" + earlier + ")"), std::string::npos) << file_text(errors);
  EXPECT_TRUE(file_text(earlier) == rows) << "the earlier recording was changed";
}

TEST_F(Recordings, ASecondProgramOnTheSameFileIsRefusedAndTheFirstGoesOn) {
  const pid_t first = start_panel({"--headless", "--record", path});
  ASSERT_GT(first, 0);
  // Waits up to 10 s for the first program's header, so that the second one surely meets a file
  // already being recorded to.
  for (int i = 0; i < 500 && file_text(path).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(file_text(path).substr(0, record_header.size()), record_header);
  // The lock is the file's, whatever the name it is reached by.
  ASSERT_EQ(::link(path.c_str(), (dir + "/hard.csv").c_str()), 0);
  const std::string errors = dir + "/errors.txt";
  for (const std::string& name : {path, dir + "/hard.csv"}) {
    EXPECT_EQ(run_panel({"--headless", "--record", name, "--exit-after", "5000"}, errors), 1) << name;
    const std::string said = file_text(errors);
    EXPECT_NE(said.find("vr520-panel: cannot record: " + name + ": another program is recording to this file\n"),
              std::string::npos)
        << said;
  }
  // Leaves the first program time for further records after the refusals, so the count below also
  // shows that it was not disturbed.
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  ::kill(first, SIGTERM);
  int status = 0;
  ::waitpid(first, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::string said = python_check(path);
  ASSERT_TRUE(said.starts_with("records ")) << said;
  EXPECT_GE(std::stoi(said.substr(8)), 3) << said;
  // A second header would mean that a refused program had written to the file before giving up.
  EXPECT_EQ(header_lines(file_text(path)), 1);
}

TEST_F(Recordings, ASecondRunContinuesTheRecordingEvenAfterAKill) {
  const std::string errors = dir + "/errors.txt";
  ASSERT_EQ(record_for(path, 1200, errors), 0);
  const std::string first = python_check(path);
  ASSERT_TRUE(first.starts_with("records ")) << first;
  const int n1 = std::stoi(first.substr(8));
  ASSERT_EQ(record_for(path, 1200, errors), 0);
  // The reader checks that the records are numbered 1..N and whole.
  const std::string second = python_check(path);
  ASSERT_TRUE(second.starts_with("records ")) << second;
  const int n2 = std::stoi(second.substr(8));
  EXPECT_GT(n2, n1) << first << second;
  EXPECT_EQ(header_lines(file_text(path)), 1);
  // The text must give the second run's share and not the total: with 11 records before and 22
  // after, it says 11 more, numbers 12 to 22.
  EXPECT_NE(file_text(errors).find(path + " holds " + std::to_string(n2 - n1) + " more whole records (numbers " +
                                   std::to_string(n1 + 1) + " to " + std::to_string(n2) + ")"),
            std::string::npos)
      << file_text(errors);

  // Killed in the middle of a row, then continued: every row on a line of
  // its own, no record number used twice, one header.
  for (int round = 0; round < 3; ++round) {
    // The file is not removed between rounds, so each run also has to continue what the kill
    // before it left.
    const pid_t pid = start_panel({"--headless", "--record", path});
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(700 + 150 * round));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  ASSERT_EQ(record_for(path, 1200, errors), 0);
  const std::string text = file_text(path);
  EXPECT_EQ(header_lines(text), 1);
  EXPECT_TRUE(text.ends_with(",CH1\n") || text.ends_with(",CH2\n"));
  const auto lines = lines_of(text);
  std::uint64_t last = 0;
  std::map<std::uint64_t, int> rows;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    // A row has 8 columns and so 7 commas; one written straight after a cut row would have more.
    // Fewer are allowed, since the cut row itself stays in the file.
    ASSERT_LE(std::count(line.begin(), line.end(), ','), 7) << "line " << i << " runs into the next: " << line;
    const std::uint64_t number = std::stoull(line);
    // Numbers may stay the same within a record or skip ahead after a cut, but not go back.
    ASSERT_GE(number, last) << "line " << i << ": " << line;
    last = number;
    // A killed record may have fewer than 512 rows. More than 512 would mean that the next run had
    // used its number again.
    ASSERT_LE(++rows[number], 512) << "record " << number << " is numbered twice";
  }
  EXPECT_GT(last, static_cast<std::uint64_t>(n2));
}

TEST_F(Recordings, AFileThatIsNoRecordingIsLeftAsItIsUnlessReplaceIsGiven) {
  const std::string errors = dir + "/errors.txt";
  const std::string kinds[] = {"time (s),CH1 (V),CH2 (V)\n0,1.5,2\n", "my notes\n",
                               std::string("\xd4\xc3\xb2\xa1\x02\x00\x04\x00", 8)};
  for (const std::string& content : kinds) {
    // The temporary stream is closed at the end of this statement, so the content is in the file
    // before the program starts.
    std::ofstream(path, std::ios::binary) << content;
    EXPECT_EQ(run_panel({"--headless", "--record", path, "--exit-after", "3000"}, errors), 1) << content;
    const std::string said = file_text(errors);
    EXPECT_NE(said.find("vr520-panel: cannot record: " + path +
                        ": its first line is not the header of a recording with these columns, so it is left as "
                        "it is (--record-replace replaces it)\n"),
              std::string::npos)
        << said;
    EXPECT_TRUE(file_text(path) == content) << content << ": the file was changed";
    // The same file and the same arguments with the replace option added: now the old content must
    // be gone and the recording begin with its one header.
    EXPECT_EQ(run_panel({"--headless", "--record", path, "--record-replace", "--exit-after", "1500"}, errors), 0);
    EXPECT_TRUE(python_check(path).starts_with("records ")) << python_check(path);
    EXPECT_EQ(header_lines(file_text(path)), 1);
  }
  // An empty file is a new recording.
  std::ofstream(path, std::ios::trunc).close();
  // Needs no replace option, as there is nothing in the file that could be lost.
  EXPECT_EQ(run_panel({"--headless", "--record", path, "--exit-after", "1500"}, errors), 0);
  EXPECT_TRUE(python_check(path).starts_with("records ")) << python_check(path);
}

TEST_F(Recordings, ANonRegularFileIsRefusedWithoutWaiting) {
  const std::string fifo = dir + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const std::string errors = dir + "/errors.txt";
  // The limit of 20 s turns a program that hangs on opening one of these into a result of -1,
  // which fails the comparison with 1.
  for (const std::string& name : {fifo, dir, std::string("/dev/null")}) {
    // Nobody reads the FIFO: an open that waited would never return.
    EXPECT_EQ(run_panel({"--headless", "--record", name, "--exit-after", "3000"}, errors, 20'000), 1) << name;
    const std::string said = file_text(errors);
    EXPECT_NE(said.find("vr520-panel: cannot record: " + name + ": not a regular file\n"), std::string::npos) << said;
  }
}

TEST_F(Recordings, TheProgramGoesOnWhenTheDiskIsFull) {
  // A real full disk: a file system of 256 KiB, mounted by root.
  const std::string disk = dir + "/disk";
  std::filesystem::create_directory(disk);
  if (std::system(("mount -t tmpfs -o size=256k tmpfs '" + disk + "' 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "no tmpfs can be mounted here (needs root)";
  // Unmounts however the test ends, including an ASSERT that returns early. As a local object it
  // goes before TearDown, which could not remove a directory that is still a mount point.
  struct Unmount {
    std::string at;
    ~Unmount() { std::system(("umount '" + at + "'").c_str()); }
  } unmount{disk};
  const std::string rec = disk + "/rec.csv";
  const pid_t pid = start_panel({"--record", rec}, dir + "/errors.txt");
  ASSERT_GT(pid, 0);
  std::string errors;
  // Waits up to 10 s for the message, since how soon the disk fills depends on the rate of
  // records.
  for (int i = 0; i < 100 && errors.find("Recording ended") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    errors = file_text(dir + "/errors.txt");
  }
  EXPECT_NE(errors.find("vr520-panel: Recording ended: cannot write: No space left on device\n" + rec + " holds "),
            std::string::npos)
      << errors;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  int status = 0;
  // With WNOHANG a result of 0 means that the child is still running; its process id would mean
  // that it had ended along with the recording.
  EXPECT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "the panel goes on";
  ::kill(pid, SIGTERM);
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::string said = python_check(rec);
  EXPECT_TRUE(said.starts_with("records ")) << said;
  // Four records are 2048 rows, which fit in 256 KiB as long as a row averages no more than 128
  // bytes.
  EXPECT_GE(std::stoi(said.substr(8)), 4) << said;
}

}  // namespace
}  // namespace vr
