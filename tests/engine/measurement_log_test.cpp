// The measurement log: its rows hold the readings the statistics count,
// which numpy reads back to the same mean, deviation, minimum and maximum;
// a failed write or a limit ends it on a whole row; and the real program
// follows the recordings' file rules and leaves a whole log behind a
// kill -9 or a full disk.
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
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/measurement_log.h"
#include "formats/measurement_csv.h"
#include "link/link_control.h"
#include "link/link_thread.h"
#include "sim/emulator.h"
#include "tests/command_output.h"
#include "tests/engine/panel_process.h"
#include "tests/engine/virtual_records.h"
#include "tests/file_text.h"


namespace vr {
namespace {

using test::FailingFile;
using test::run_panel;
using test::start_panel;

using test::file_text;

// What numpy and pandas make of the file (scripts/check_measurement_log.py).
std::string python_check(const std::string& path) {
  // The checker's error output joins its normal output, so the reason for a failure shows in the
  // test's message. The single quotes keep the path one argument for the shell.
  return test::command_output(std::string("/usr/bin/python3 ") + CHECK_LOG + " '" + path + "' 2>&1");
}

// The checker's output must begin with "rows N": "rows 12" gives 12, as stoul stops at the first
// character that is no digit. Another start, such as a Python traceback, gives 0, so a test that
// expects rows also fails when the checker itself does.
std::size_t rows_of(const std::string& said) { return said.starts_with("rows ") ? std::stoul(said.substr(5)) : 0; }

std::size_t count(const std::string& text, std::string_view what) {
  std::size_t n = 0;
  // The search goes on one character after the start of the last match, so overlapping matches
  // count too: "aa" is found twice in "aaa".
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Gives each test a directory of its own, so that the logs, locks and error files of tests running
// side by side do not meet.
class MeasurementLogs : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so the template has to be a writable array and
    // not a string literal.
    char name[] = "/tmp/measurement_log_test.XXXXXX";
    dir = ::mkdtemp(name);
    path = dir + "/m.csv";
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string dir, path;
};

TEST(MeasurementCsv, RowsHoldTheSettingsAndRoundTripNumbersWhateverTheValue) {
  InstrumentState s;
  s.timebase_index = 16;
  s.ch2_vdiv_index = 9;
  s.ch2_vdiv_mantissa = 100;
  s.ch2_probe = 1;
  s.ch2_coupling = 1;
  // A missing reading and a NaN must both become an empty field, so that the later readings stay
  // in their columns. 0.1 + 0.2 needs 17 digits to read back as the same double, and -2.5e-7 and
  // 1e300 take the exponent form.
  const std::optional<double> values[] = {1000.0, std::nullopt, 0.1 + 0.2, -2.5e-7, std::nan(""), 1e300};
  // Channel 1 is written as CH2, and 61'005 ms as 61.005 s.
  EXPECT_EQ(measurement_row(s, 1, 1'798'000'000'123, 61'005, values),
            "2026-12-23T04:26:40.123Z,61.005,CH2,0.001,10,10,AC,1000,,0.30000000000000004,-2.5e-07,,1e+300\n");
  // A time before 1970 has to round down to its second: -1 ms is second -1 plus 999 ms. Division
  // that truncates towards zero would give second 0 and -1 ms.
  EXPECT_EQ(utc_ms_text(-1), "1969-12-31T23:59:59.999Z");
  EXPECT_EQ(utc_ms_text(0), "1970-01-01T00:00:00.000Z");
  // Every double reads back as itself, in the C locale's form.
  std::mt19937_64 random(7);
  // Random bit patterns reach very large and very small numbers alike, which values drawn evenly
  // from a range would not. Infinities and NaNs among them are skipped, and the fixed seed makes a
  // failure repeat.
  for (int i = 0; i < 10000; ++i) {
    const std::uint64_t bits = random();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    if (!std::isfinite(v)) continue;
    const std::string text = round_trip_text(v);
    ASSERT_EQ(std::strtod(text.c_str(), nullptr), v) << text;
    ASSERT_EQ(text.find(','), std::string::npos) << text;
  }
}

TEST(MeasurementCsv, AnEarlierLogEndsAtItsLastWholeLine) {
  const std::string columns = measurement_log_columns();
  struct Case {
    std::string file;
    std::string cause;  // empty: continued
    std::uint64_t keep = 0, dropped = 0;
  };
  // keep runs up to and including the last line end, and dropped is what follows it. In the second
  // case the comment's 17 bytes and the row's 11 make 28; in the third the whole row adds 11 and
  // the cut one, "2026,2,C", is 8 bytes.
  const Case cases[] = {
      {columns, "", columns.size(), 0},
      {columns + "# log started: x\n2026,1,CH1\n", "", columns.size() + 28, 0},
      {columns + "2026,1,CH1\n2026,2,C", "", columns.size() + 11, 8},
      {"time (s),CH1 (V)\n0,1\n", "its first line is not the header of a measurement log with these columns"},
      {columns.substr(0, 20), "its first line is not the header of a measurement log with these columns"},
  };
  for (const Case& c : cases) {
    // These files are short enough to be passed whole as both head and tail, with the tail
    // starting at 0.
    const auto end = measurement_log_end(c.file, c.file, 0, columns);
    EXPECT_EQ(end.cause(), c.cause) << c.file;
    // A refused file has no end to look into, so keep and dropped are compared only for a log that
    // is continued.
    if (!end) continue;
    EXPECT_EQ(end->keep, c.keep) << c.file;
    EXPECT_EQ(end->dropped, c.dropped) << c.file;
  }
  // A tail with no line end in it is a row longer than any log's.
  EXPECT_FALSE(measurement_log_end(columns, std::string(100, 'x'), 5000, columns));
}

// The mirror of the engine's link thread, as the window's engine gives it.
class MirrorView final : public EngineView {
 public:
  explicit MirrorView(SharedMirror& m) : mirror_(m) {}
  // Copies under the mirror's lock, so that the copy holds no half of an update made under the
  // same lock. While the state's version is 0 the result is false: there is no state yet to
  // measure by.
  bool snapshot(Mirror& out) override {
    std::lock_guard<std::mutex> hold(mirror_.lock);
    out = mirror_.data;
    return out.versions.state != 0;
  }

 private:
  // Only a reference: the mirror has to outlive the view, so the tests declare it first.
  SharedMirror& mirror_;
};

// What the checker printed for channel CH1 and each reading column.
std::map<std::string, std::map<std::string, double>> python_statistics(const std::string& said) {
  std::map<std::string, std::map<std::string, double>> out;
  std::istringstream in(said);
  for (std::string line; std::getline(in, line);) {
    const auto colon = line.find(": count ");
    if (colon == std::string::npos) continue;
    std::istringstream fields(line.substr(colon + 2));
    std::map<std::string, double>& stats = out[line.substr(0, colon)];
    for (std::string name, value; fields >> name >> value;) stats[name] = std::stod(value);
  }
  return out;
}

TEST_F(MeasurementLogs, NumpyReadsBackTheStatisticsOfTheEmulatedInstrumentsRecords) {
  // The link thread's steps over the emulated instrument in virtual time,
  // the noisy sine on CH1; the board polled after each step, as its thread does.
  VirtualClock clock;
  sim::SimConfig config;
  config.sources = {sim::noisy_sine, sim::probe_compensation};
  sim::EmulatedInstrument instrument(clock, config);
  LinkControl control;
  auto mirror = std::make_unique<SharedMirror>();
  LinkThread link(control, *mirror, instrument, clock);
  MirrorView view(*mirror);
  LiveMeasurements measurements(view, control.records, clock);
  auto opened = MeasurementLog::start({path}, {}, clock.now_ms());
  ASSERT_EQ(opened.cause(), "");
  // Attached before the first poll, so that the log and the board count from the same record; the
  // totals compared below rely on it.
  measurements.attach(*opened);
  // The bound on the steps turns a link that delivers too few records into a failed assertion
  // below instead of an endless loop.
  for (int i = 0; i < 20000 && measurements.copy()[0].records < 300; ++i) {
    link.step();
    measurements.poll(1'798'000'000'000 + clock.now_ms());
  }
  const MeasurementsCopy board = measurements.copy();
  ASSERT_GE(board[0].records, 300u);
  // New settings would restart the board's statistics while the log kept its earlier rows, and the
  // two could no longer be compared.
  ASSERT_FALSE(board[0].restarted_by_settings);
  (*opened)->stop();

  const std::string said = python_check(path);
  ASSERT_EQ(rows_of(said), (*opened)->status().records.load()) << said;
  // A measured record makes one row whichever its channel, so the rows add up to the records of
  // both channels.
  ASSERT_EQ(rows_of(said), board[0].records + board[1].records) << said;
  const auto numpy = python_statistics(said);
  int compared = 0;
  for (const ReadingInfo& r : reading_infos) {
    const Statistics& st = board[0].of(r.reading);
    const std::string column = "CH1 " + std::string(r.name) + " (" + std::string(r.unit) + ")";
    // A reading that never had a value leaves its column empty, and the checker is expected to
    // print no statistics for it.
    if (st.count == 0) {
      EXPECT_EQ(numpy.count(column), 0u) << column;
      continue;
    }
    ASSERT_EQ(numpy.count(column), 1u) << column << "\n" << said;
    const std::map<std::string, double>& py = numpy.at(column);
    EXPECT_EQ(py.at("count"), static_cast<double>(st.count)) << column;
    // Relative to the reading's size: a deviation of 0 in one sum is a few
    // ulps of the mean in the other.
    const double size = std::max(std::abs(st.mean), std::abs(st.max - st.min));
    // The mean of a sine about 0 V is close to zero, so the span of the readings serves as the
    // size where it is larger: with a mean of 0.001 and a span of 0.2, the two sides may differ by
    // 2e-10.
    const std::pair<const char*, double> sides[] = {
        {"mean", st.mean}, {"std", st.deviation()}, {"min", st.min}, {"max", st.max}};
    for (const auto& [name, value] : sides)
      EXPECT_LE(std::abs(py.at(name) - value), 1e-9 * size) << column << " " << name << ": numpy " << py.at(name)
                                                            << ", board " << value;
    ++compared;
  }
  // Without this the test would pass if nearly all columns were skipped as having no readings.
  EXPECT_GE(compared, 10) << said;
  EXPECT_GT(board[0].of(Reading::rms).deviation(), 0) << "the noise makes the readings differ";
}

// Only two readings are set; the others stay missing and become empty fields in the rows.
RecordReadings square_record() {
  RecordReadings r;
  r.state.ch1_display_on = 1;
  r.state.timebase_index = 16;
  r.values[0] = 1000.0;
  r.values[7] = 2.125;
  return r;
}

TEST_F(MeasurementLogs, FailuresAndLimitsEndTheLogOnItsLastWholeRow) {
  const RecordReadings record = square_record();
  // The sizes come from the formatting functions themselves, so the size limit below stays between
  // the second and the third row when the columns change.
  const std::size_t head =
      (measurement_log_columns() + measurement_log_comments(record.state, 0, false)).size();
  const std::size_t row = measurement_row(record.state, 0, 0, 0, record.values).size();
  struct Case {
    const char* what;
    int fail_at;  // 0: never
    RecordLimits limits;
    std::string end;
    std::uint64_t rows;
    bool failed;
  };
  // A limit of 0 is no limit. The size limit leaves 3 bytes after the head and two rows, too few
  // for a third. The time limit of 1 s, from a start at 1000 ms, admits the rows at 1000, 1200,
  // 1400, 1600 and 1800 ms and refuses the one at 2000.
  const Case cases[] = {
      {"a full disk part way through a row", 4, {}, "cannot write: No space left on device", 3, true},
      {"a full disk at the first row", 1, {}, "cannot write: No space left on device", 0, true},
      {"the size limit", 0, {head + 2 * row + 3, 0}, "the size limit is reached", 2, false},
      {"the time limit", 0, {0, 1}, "the time limit is reached", 5, false},
  };
  for (const Case& c : cases) {
    // Otherwise the log of the case before would be continued, and its rows counted with this
    // one's.
    std::filesystem::remove(path);
    auto opened = open_log_file({path});
    ASSERT_EQ(opened.cause(), "");
    std::unique_ptr<RecordFile> file = std::move(opened->file);
    // The failing file takes over the real one, so that what the log leaves behind after the
    // failure can be read from the disk.
    if (c.fail_at != 0) file = std::make_unique<FailingFile>(std::move(file), c.fail_at, ENOSPC, 40);
    std::vector<std::string> told;
    MeasurementLog log(path, std::move(file), {}, c.limits, 1000);
    log.on_end([&told](const std::string& why) { told.push_back(why); });
    // A take that returns false ends the loop before the count goes up, so this counts accepted
    // rows only. The bound of 3000 ms stops a log that fails to end after 11 rows.
    std::uint64_t taken = 0;
    // A row every 200 ms: the sixth arrives at the end of the second.
    for (std::uint32_t t = 1000; t <= 3000 && log.take(record, 1'798'000'000'000 + t, t); t += 200) ++taken;
    EXPECT_EQ(taken, c.rows) << c.what;
    EXPECT_EQ(log.status().records.load(), c.rows) << c.what;
    EXPECT_EQ(log.status().end(), c.end) << c.what;
    EXPECT_EQ(log.status().failed.load(), c.failed) << c.what;
    // The callback has to run once, with the same words as the status, for a limit as for a
    // failure.
    EXPECT_EQ(told, std::vector<std::string>{c.end}) << c.what;
    // Cut back to whole rows: a part of one would not load.
    const std::string text = file_text(path);
    EXPECT_TRUE(c.rows == 0 ? text.empty() : text.ends_with('\n')) << c.what << ": " << text;
    if (c.rows > 0) {
      EXPECT_EQ(rows_of(python_check(path)), c.rows) << c.what << ": " << python_check(path);
    }
    EXPECT_FALSE(log.take(record, 0, 9000)) << c.what << ": nothing after the end";
  }
}

TEST_F(MeasurementLogs, TheTimeLimitEndsTheLogOnTimeThoughNoRecordComes) {
  SharedMirror mirror;
  mirror.data.versions.state = 1;
  MirrorView view(mirror);
  // Starting at 3000 shows that the 2 s are counted from the log's start: the end is due at 5000
  // and not at 2000.
  VirtualClock clock(3000);
  // With a count of 0 no record comes, so time alone can end the log.
  test::VirtualRecords records(clock, 20, 0, [](std::uint64_t) {});
  LiveMeasurements measurements(view, records, clock);
  auto opened = MeasurementLog::start({path}, RecordLimits{0, 2}, clock.now_ms());
  ASSERT_EQ(opened.cause(), "");
  const std::shared_ptr<MeasurementLog> log = *opened;
  // Atomic, since the log ends on the measuring thread while this one reads the count. The
  // callback is set before the log is attached, so that the end cannot come first.
  std::atomic<int> told{0};
  log->on_end([&told](const std::string&) { ++told; });
  measurements.start();
  measurements.attach(log);  // the thread may be asleep already: it learns the limit
  // Waits up to 10 s of real time for the thread to get there; the log's own limit runs on the
  // virtual clock.
  for (int i = 0; i < 1000 && log->status().running.load(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(log->status().end(), "the time limit is reached");
  // The clock stands at the deadline itself, so the thread's wait was cut to the log's limit and
  // time did not run on after it.
  EXPECT_EQ(clock.now_ms(), 5000u);
  EXPECT_EQ(told.load(), 1);
  EXPECT_FALSE(measurements.sink_attached());
  measurements.request_stop();
  measurements.join();
  EXPECT_EQ(log->status().records.load(), 0u);
}

TEST_F(MeasurementLogs, AContinuedLogKeepsItsColumnsAndDropsARowCutShort) {
  const RecordReadings record = square_record();
  auto first = MeasurementLog::start({path}, {}, 0);
  ASSERT_EQ(first.cause(), "");
  for (std::uint32_t t = 0; t < 3; ++t) ASSERT_TRUE((*first)->take(record, 1'798'000'000'000 + t, t));
  // The lock is held while it runs, by whatever name.
  EXPECT_EQ(MeasurementLog::start({path}, {}, 0).cause(), path + ": another program is logging to this file");
  (*first)->stop();
  // A power cut in the middle of a row's write.
  std::ofstream(path, std::ios::app) << "2026-12-23T09:46:40.123Z,0.5,CH";
  // stop has released the lock although first still holds the log object, so the file can be
  // opened again. The unfinished row is 24 + 1 + 3 + 1 + 2 = 31 bytes.
  auto second = MeasurementLog::start({path}, {}, 0);
  ASSERT_EQ(second.cause(), "");
  // 100 s after the first row's 04:26:40, which gives the 04:28:20 of the continuation line. start
  // was given no UTC time, so that line takes its time from the row.
  ASSERT_TRUE((*second)->take(record, 1'798'000'100'000, 0));
  (*second)->stop();
  EXPECT_EQ((*second)->summary(), path + " holds 1 more rows (a last row cut short by an earlier end, 31 bytes, was "
                                         "dropped)");
  const std::string text = file_text(path);
  EXPECT_EQ(count(text, measurement_log_columns()), 1u);
  EXPECT_EQ(count(text, "# log started: "), 1u);
  EXPECT_EQ(count(text, "# log continued: 2026-12-23T04:28:20.000Z\n"), 1u) << text;
  // Three rows from the first log and one from the second; the row cut short is not among them.
  EXPECT_EQ(rows_of(python_check(path)), 4u) << python_check(path);
}

TEST_F(MeasurementLogs, TheProgramsLogReadsBackWholeAfterKillNine) {
  // A new seed on each run lets the kills fall at other moments; a failure's message names the
  // moment.
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> moment(700, 2000);
  // Each kill is followed by waitpid: once the process is gone its lock is released and the file
  // no longer changes, which both the checker and the next round need.
  for (int round = 0; round < 3; ++round) {
    const int ms = moment(random);
    const pid_t pid = start_panel({"--headless", "--log-measurements", path});
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // Each round continues the last: every row whole, one line of columns.
    const std::string said = python_check(path);
    EXPECT_GT(rows_of(said), 0u) << "killed after " << ms << " ms: " << said;
    EXPECT_EQ(count(file_text(path), "time (UTC),"), 1u);
  }
  const std::size_t before = rows_of(python_check(path));
  const std::string errors = dir + "/errors.txt";
  // This run ends by itself, so it can report its rows: those it added, not those it found there.
  EXPECT_EQ(run_panel({"--headless", "--log-measurements", path, "--exit-after", "1200"}, errors), 0);
  const std::size_t after = rows_of(python_check(path));
  EXPECT_GT(after, before);
  EXPECT_NE(file_text(errors).find("vr520-panel: measurement log ended: stopped; " + path + " holds " +
                                   std::to_string(after - before) + " more rows\n"),
            std::string::npos)
      << file_text(errors);
  // The first round starts the log; the other two rounds and the run that ended by itself each
  // continue it.
  EXPECT_EQ(count(file_text(path), "# log continued: "), 3u);
}

TEST_F(MeasurementLogs, TheProgramKeepsTheRecordingsFileRules) {
  const std::string errors = dir + "/errors.txt";
  const std::string cap = dir + "/cap.pcap";
  ASSERT_EQ(run_panel({"--headless", "--capture", cap, "--exit-after", "800"}, errors), 0) << file_text(errors);
  // Kept for the comparison below: the capture must survive being named as the log, even with
  // --log-replace.
  const std::string capture = file_text(cap);
  const std::string notes = dir + "/notes.csv";
  std::ofstream(notes) << "time (s),CH1 (V)\n0,1.5\n";
  const std::string fifo = dir + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const std::string rec = dir + "/rec.csv";
  struct Case {
    std::vector<std::string> args;
    std::string told;
  };
  const std::string refused = "vr520-panel: cannot log measurements: ";
  const Case cases[] = {
      {{"--log-measurements", notes},
       refused + notes +
           ": its first line is not the header of a measurement log with these columns, so it is left as it is "
           "(--log-replace replaces it)\n"},
      {{"--log-measurements", fifo}, refused + fifo + ": not a regular file\n"},
      {{"--log-measurements", dir}, refused + dir + ": not a regular file\n"},
      {{"--replay", cap, "--log-measurements", cap, "--log-replace"},
       refused + cap + ": is the capture being replayed (" + cap + "); log to another file\n"},
      {{"--capture", cap, "--log-measurements", cap},
       refused + cap + ": is the capture file (" + cap + "); log to another file\n"},
      // The same file for both: the recording, first, refuses it.
      {{"--record", rec, "--log-measurements", rec},
       "vr520-panel: cannot record: " + rec + ": is the measurement log (" + rec + "); record to another file\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--headless"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // This matters only if a file is wrongly accepted: the program then ends after 5 s with a
    // status other than 1.
    args.insert(args.end(), {"--exit-after", "5000"});
    // Nobody reads the FIFO: an open that waited would never return.
    EXPECT_EQ(run_panel(args, errors, 20'000), 1) << c.told;
    const std::string said = file_text(errors);
    EXPECT_NE(said.find(c.told), std::string::npos) << said;
  }
  // Compared inside EXPECT_TRUE, so that a difference does not print two whole captures.
  EXPECT_TRUE(file_text(cap) == capture) << "the capture was changed";
  EXPECT_EQ(file_text(notes), "time (s),CH1 (V)\n0,1.5\n");
  EXPECT_EQ(file_text(rec), "") << "nothing written into either";
  // Replacing is asked for: then the file is a log.
  EXPECT_EQ(run_panel({"--headless", "--log-measurements", notes, "--log-replace", "--exit-after", "1000"}, errors), 0);
  EXPECT_GT(rows_of(python_check(notes)), 0u) << python_check(notes);
  // A second program on the same log is refused; the first goes on.
  const pid_t first = start_panel({"--headless", "--log-measurements", path});
  // Waits up to 10 s for the first program to write. By then it holds the lock, and the second
  // cannot get to the file before it.
  for (int i = 0; i < 500 && file_text(path).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(run_panel({"--headless", "--log-measurements", path, "--exit-after", "5000"}, errors), 1);
  EXPECT_NE(file_text(errors).find(refused + path + ": another program is logging to this file\n"), std::string::npos)
      << file_text(errors);
  // Gives the first program time to log on after the second was refused.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ::kill(first, SIGTERM);
  int status = 0;
  ::waitpid(first, &status, 0);
  // The signal must lead to an orderly exit: for a process killed by it, WIFEXITED would be false.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_GT(rows_of(python_check(path)), 2u) << python_check(path);
}

TEST_F(MeasurementLogs, TheProgramGoesOnWhenTheDiskIsFull) {
  // A real full disk: a file system of 16 KiB, mounted by root.
  const std::string disk = dir + "/disk";
  std::filesystem::create_directory(disk);
  if (std::system(("mount -t tmpfs -o size=16k tmpfs '" + disk + "' 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "no tmpfs can be mounted here (needs root)";
  // Unmounts on each way out of the test after this point, a failed assertion included, and before
  // TearDown deletes the directory, since a mount point in use cannot be removed.
  struct Unmount {
    std::string at;
    ~Unmount() { std::system(("umount '" + at + "'").c_str()); }
  } unmount{disk};
  const std::string log = disk + "/m.csv";
  // The messages go beside the small disk and not onto it, as they have to be written when it is
  // full.
  const pid_t pid = start_panel({"--headless", "--log-measurements", log}, dir + "/errors.txt");
  ASSERT_GT(pid, 0);
  std::string errors;
  for (int i = 0; i < 300 && errors.find("measurement log ended") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    errors = file_text(dir + "/errors.txt");
  }
  EXPECT_NE(errors.find("vr520-panel: measurement log ended: cannot write: No space left on device; " + log +
                        " holds "),
            std::string::npos)
      << errors;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  int status = 0;
  // With WNOHANG a result of 0 means that the child still runs; the 300 ms gave it time to exit if
  // the full disk had ended it.
  EXPECT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "the panel goes on";
  ::kill(pid, SIGTERM);
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::size_t rows = rows_of(python_check(log));
  EXPECT_GE(rows, 20u) << python_check(log);
  // The count reported has to be the count on the disk, so the row that did not fit is neither
  // counted nor left there in part.
  EXPECT_NE(errors.find(" holds " + std::to_string(rows) + " rows\n"), std::string::npos) << errors;
}

}  // namespace
}  // namespace vr
