// Files opened for review: the kind is told by content, recordings and
// the panel's sessions read back to the bytes and settings written, and
// every bad file fails naming the file and the reason.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/recorder.h"
#include "formats/held_readers.h"
#include "formats/recording_csv.h"
#include "formats/sigrok_session.h"
#include "formats/units.h"
#include "render/rescale.h"
#include "tests/command_output.h"
#include "tests/file_text.h"

namespace vr {
namespace {

class HeldFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the name it chose over the X's, so this has to be a writable array and not a
    // pointer to a literal. Each test gets a new folder, and fixed file names cannot clash between
    // runs.
    char name[] = "/tmp/held_file_test.XXXXXX";
    dir = ::mkdtemp(name);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string write(const std::string& name, const std::string& bytes) {
    const std::string path = dir + "/" + name;
    // The stream is a temporary, closed at the end of this statement, so the bytes are in the file
    // before the path is returned. Binary mode keeps zeros and newlines as given.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  std::string dir;
};

// The settings a record is taken with: each case moves the scale, the
// probe, the time base, the trigger offset either way and the channels.
struct Taken {
  int channel;
  std::uint8_t vdiv_index, decade_down, probe, position, timebase;
  std::uint16_t mantissa;
  std::uint32_t hpos_coarse;
  // The one sign goes into both the coarse and the fine sign field.
  std::uint8_t hpos_fine, hpos_sign;
};
// The channel alternates from row to row, so each record brings one channel and the reader has to
// tell which.
constexpr Taken taken[] = {
    {0, 9, 0, 0, 127, 16, 100, 0, 0, 1},    // 1 V/div, 1 ms/div, trigger at the centre
    {1, 3, 1, 1, 127, 5, 500, 12, 7, 0},    // 5 mV/div range stepped down, 10X, trigger offset left
    {0, 11, 0, 3, 127, 30, 200, 3000, 39, 1},  // 1000X, the slowest time base
    {1, 6, 0, 2, 127, 0, 250, 1, 1, 1},     // 100X, the fastest time base
};

// Each seed gives another start and another slope: wave(0) begins 40, 43, 46 and wave(1) begins
// 51, 55, 59. The values stay within 40 to 209, so the zero put in below is the only one in the
// record.
ChannelRecord wave(int seed) {
  ChannelRecord r{};
  for (std::size_t i = 0; i < r.size(); ++i) r[i] = static_cast<std::uint8_t>(40 + (i * (seed + 3) + seed * 11) % 170);
  r[static_cast<std::size_t>(17 + seed)] = 0;  // a sample without data
  return r;
}

// Records the cases through the recorder into `path`; the mirror of each.
std::vector<Mirror> record_cases(const std::string& path) {
  std::vector<Mirror> written;
  RecordingStatus status;
  auto opened = open_record_file({path});
  EXPECT_TRUE(opened) << opened.cause();
  Recorder rec(std::move(opened->file), {}, status, opened->start);
  EXPECT_TRUE(rec.start(0));
  Mirror m;
  m.state.ch1_display_on = m.state.ch2_display_on = 1;
  // A step before any trace has changed. It writes no record: the file's start reads back as the
  // time of the first case, 250 ms later.
  EXPECT_TRUE(rec.step(m, 0, 1'798'000'000'000));
  std::uint32_t t = 0;
  int seed = 0;
  for (const Taken& c : taken) {
    InstrumentState& s = m.state;
    // The fields refer into m.state, so assigning through ch changes the mirror itself although ch
    // is const.
    const auto ch = channel_fields(s, c.channel);
    ch.vdiv_index = c.vdiv_index;
    ch.vdiv_decade_down = c.decade_down;
    ch.vdiv_mantissa = c.mantissa;
    ch.probe = c.probe;
    ch.position = c.position;
    s.timebase_index = c.timebase;
    s.hpos_coarse = c.hpos_coarse;
    s.hpos_fine = c.hpos_fine;
    s.hpos_coarse_sign = s.hpos_fine_sign = c.hpos_sign;
    (c.channel == 0 ? m.ch1_trace : m.ch2_trace) = wave(seed++);
    // The version is what marks a trace as new. Only the case's own channel is counted up, so each
    // step writes one record and not two.
    ++(c.channel == 0 ? m.versions.ch1_trace : m.versions.ch2_trace);
    // The records arrive at 250, 500, 750 and 1000 ms, which makes the recording 0.75 s from first
    // to last.
    t += 250;
    EXPECT_TRUE(rec.step(m, t, 1'798'000'000'000 + t));
    // A copy, because m goes on changing and keeps the settings of earlier cases for the other
    // channel.
    written.push_back(m);
  }
  // Has to come before anyone reads the path, as the tests compare the finished file.
  rec.finish("done");
  return written;
}

TEST_F(HeldFiles, ACsvRecordingReadsBackToItsSamplesAndSettings) {
  const std::string path = dir + "/rec.csv";
  const std::vector<Mirror> written = record_cases(path);
  // The cause is empty on success, so this stops the test with the reason shown before the result
  // is dereferenced below.
  ASSERT_EQ(what_file(path).cause(), "");
  EXPECT_EQ(*what_file(path), FileKind::csv_recording);
  const Result<HeldFile> held = read_held_file(path);
  ASSERT_TRUE(held) << held.cause();
  EXPECT_EQ(held->kind, "CSV recording");
  EXPECT_TRUE(held->warnings.empty());
  // The start is the arrival of the first record, not the time the recorder was started.
  EXPECT_EQ(held->start_utc_ms, 1'798'000'000'250);
  ASSERT_EQ(held->records.size(), written.size());
  std::string rows(record_header);
  for (std::size_t i = 0; i < written.size(); ++i) {
    const HeldRecord& r = held->records[i];
    const int ch = taken[i].channel;
    const Mirror& m = written[i];
    EXPECT_TRUE(r.has[static_cast<std::size_t>(ch)]) << "record " << i;
    EXPECT_FALSE(r.has[static_cast<std::size_t>(1 - ch)]) << "record " << i;
    // Seconds count from the first record, so record 0 is at 0 and record 3 at 0.75.
    EXPECT_DOUBLE_EQ(r.seconds, 0.25 * static_cast<double>(i)) << "record " << i;
    // The positions were at 127, which the reader takes where it fits: the
    // bytes come back as sent.
    EXPECT_EQ(r.trace[static_cast<std::size_t>(ch)], ch == 0 ? m.ch1_trace : m.ch2_trace) << "record " << i;
    // Compared as the volts per division they amount to, not field by field, which leaves the
    // reader free to choose the index and decade that give the value.
    EXPECT_EQ(volts_per_div_10nv(r.state, ch), volts_per_div_10nv(m.state, ch)) << "record " << i;
    EXPECT_EQ(channel_fields(r.state, ch).probe, channel_fields(m.state, ch).probe) << "record " << i;
    EXPECT_EQ(r.state.timebase_index, m.state.timebase_index) << "record " << i;
    // Two different samples would already fix both the time per sample and the trigger offset. The
    // third lies between them.
    for (int n : {0, 250, 511})
      EXPECT_EQ(sample_time_tenth_ns(r.state, n), sample_time_tenth_ns(m.state, n)) << "record " << i << " n " << n;
    EXPECT_EQ(channel_fields(r.state, ch).display_on, 1) << "record " << i;
    // Records are numbered from 1. Adding 0.5 before the cut to whole milliseconds rounds to the
    // nearest, so 0.25 s gives 250 and a value a hair below 750 does not become 749.
    rows += record_rows(r.state, r.trace[static_cast<std::size_t>(ch)], ch, i + 1,
                        held->start_utc_ms + static_cast<std::int64_t>(r.seconds * 1000 + 0.5));
  }
  EXPECT_EQ(rows, test::file_text(path)) << "the records written again give the file";
  EXPECT_EQ(held_file_summary(*held), "CSV recording: 4 records, CH1 CH2, 0.750 s");
}

// A CSV has no position column: a ground level elsewhere comes back as
// another level with every sample the same number of steps from it.
TEST_F(HeldFiles, ACsvRecordingKeepsEachSamplesStepsFromTheGroundLevel) {
  InstrumentState s;
  // The samples below run from 2 to 201, which is 28 steps on one side of this level and 171 on
  // the other. Around the usual 127 the far end would be 298, more than a byte holds, so the
  // reader has to settle on another level.
  s.ch1_position = 30;
  s.timebase_index = 16;
  ChannelRecord r{};
  for (std::size_t i = 0; i < r.size(); ++i) r[i] = static_cast<std::uint8_t>(2 + i % 200);
  const std::string path = write("low.csv", std::string(record_header) + record_rows(s, r, 0, 1, 5000));
  const Result<HeldFile> held = read_csv_recording(path);
  ASSERT_TRUE(held) << held.cause();
  const HeldRecord& back = held->records.at(0);
  for (std::size_t i = 0; i < r.size(); ++i)
    ASSERT_EQ(int{back.trace[0][i]} - back.state.ch1_position, int{r[i]} - 30) << "byte " << i;
  // The same rows come out although the bytes and the position may both have moved, since the
  // file's values depend only on the distance between them.
  EXPECT_EQ(record_rows(back.state, back.trace[0], 0, 1, 5000), record_rows(s, r, 0, 1, 5000));
}

TEST_F(HeldFiles, ACutCsvRecordingReadsToItsLastWholeRecord) {
  const std::string path = dir + "/rec.csv";
  record_cases(path);
  const std::string text = test::file_text(path);
  // Rows begin with the record's number, so the first line that starts with "4," is the first row
  // of the fourth record. The 1 added skips the newline before it.
  const std::size_t last = text.find("\n4,") + 1;  // where the last record begins
  struct {
    // How many bytes of the file are left. Losing only the last newline already costs the whole
    // record, because a row counts when its line is ended. A cut at `last` falls right after
    // record 3's final newline, so nothing is torn and no warning is due.
    std::size_t keep;
    std::size_t records;
    bool warned;
  } cases[] = {
      {text.size(), 4, false},        // whole
      {text.size() - 1, 3, true},     // its last newline lost
      {text.size() - 5, 3, true},     // inside the channel
      {last + 3, 3, true},            // inside its first row
      {last + 40 * 100, 3, true},     // part way
      {last, 3, false},               // at a record's end: nothing cut
  };
  for (const auto& c : cases) {
    const std::string cut = write("cut.csv", text.substr(0, c.keep));
    const Result<HeldFile> held = read_held_file(cut);
    ASSERT_TRUE(held) << c.keep << ": " << held.cause();
    EXPECT_EQ(held->records.size(), c.records) << "cut at " << c.keep;
    EXPECT_EQ(!held->warnings.empty(), c.warned) << "cut at " << c.keep;
    if (c.warned) {
      EXPECT_EQ(held->warnings.at(0), cut + ": 1 record was cut short (by a kill or a power cut) and left out");
    }
  }
  // A recording continued after a kill: the cut row had its line ended,
  // and the numbers go on.
  std::string again = text.substr(last);
  // Renumbers every row of the last record from 4 to 5 by overwriting the first character of each
  // line. It ends when the character after the last newline is the end of the text. The text has
  // to end in a newline: otherwise find would return npos, and adding 1 would start again at 0.
  for (std::size_t at = 0; at < again.size(); at = again.find('\n', at) + 1) again[at] = '5';
  // Record 4 stops 4000 bytes in, its torn row is closed by the newline, and a whole record 5
  // follows. Records 1, 2, 3 and 5 are read, and the torn one gives the single warning.
  const std::string continued = text.substr(0, last + 40 * 100) + "\n" + again;
  const Result<HeldFile> held = read_held_file(write("continued.csv", continued));
  ASSERT_TRUE(held) << held.cause();
  EXPECT_EQ(held->records.size(), 4u);
  EXPECT_EQ(held->warnings.size(), 1u);
}

TEST_F(HeldFiles, APanelSessionReadsBackToItsRecordAndSettings) {
  Mirror m;
  m.state.ch1_display_on = m.state.ch2_display_on = 1;
  // Settings moved away from their defaults, so a reader that left them at the defaults would fail
  // the comparison of the record's text below.
  m.state.ch2_probe = 1;
  m.state.ch2_position = 90;
  m.state.timebase_index = 12;
  m.state.hpos_coarse = 5;
  m.state.hpos_coarse_sign = m.state.hpos_fine_sign = 0;
  m.state.trig_mode = 1;
  m.ch1_trace = wave(1);
  m.ch2_trace = wave(2);
  const std::string path = dir + "/wave.sr";
  ASSERT_TRUE(export_sigrok_session(m, path).ok());
  EXPECT_EQ(*what_file(path), FileKind::sigrok_session);
  const Result<HeldFile> held = read_held_file(path);
  ASSERT_TRUE(held) << held.cause();
  ASSERT_EQ(held->records.size(), 1u);
  const HeldRecord& r = held->records[0];
  EXPECT_EQ(r.trace[0], m.ch1_trace);
  EXPECT_EQ(r.trace[1], m.ch2_trace);
  EXPECT_EQ(r.has, (std::array<bool, 2>{true, true}));
  // Compares settings and samples at once, as far as the record's text carries them. Both sides go
  // through the same writer, so a difference comes from what was read back.
  EXPECT_EQ(panel_record_text(r.state, r.trace[0], r.trace[1]), panel_record_text(m.state, m.ch1_trace, m.ch2_trace));
  EXPECT_EQ(held_file_summary(*held), "sigrok session: 1 record, CH1 CH2, 0.000 s");

  // CH2 alone on screen: CH1's bytes are not in the session.
  m.state.ch1_display_on = 0;
  // Written over the first session at the same path, so the new file must not keep CH1 from the
  // old one.
  ASSERT_TRUE(export_sigrok_session(m, path).ok());
  const Result<HeldFile> one = read_held_file(path);
  ASSERT_TRUE(one) << one.cause();
  EXPECT_EQ(one->records.at(0).has, (std::array<bool, 2>{false, true}));
}

// A zip archive written by a few lines of Python's zipfile.
std::string zip_of(const std::string& path, const std::string& members_py) {
  // The script stands inside double quotes on a shell command line, so members_py must quote with
  // single quotes and hold no double quote, dollar sign or backtick. Its lines form the body of
  // the with block and need two spaces in front. Errors are sent to the output too, so an empty
  // result means the archive was written.
  return test::command_output("/usr/bin/python3 -c \"import zipfile\nwith zipfile.ZipFile('" + path +
                              "', 'w') as z:\n" + members_py + "\" 2>&1");
}

TEST_F(HeldFiles, BadFilesFailNamingTheFileAndTheReason) {
  Mirror m;
  m.ch1_trace = wave(0);
  const std::string session = dir + "/good.sr";
  ASSERT_TRUE(export_sigrok_session(m, session).ok());
  const std::string session_bytes = test::file_text(session);
  // A header and one whole record, from which the cut and the altered recordings below are made.
  const std::string recording = std::string(record_header) + record_rows(m.state, m.ch1_trace, 0, 1, 1000);

  const std::string foreign = dir + "/foreign.sr";
  // The session's bytes without the panel's own member in them, which is what a session from
  // another program looks like to the reader.
  const auto foreign_bytes = sigrok_session_bytes(*sample_rate_hz(m.state),
                                                  exported_channels(m.state, m.ch1_trace, m.ch2_trace));
  ASSERT_TRUE(foreign_bytes);
  std::ofstream(foreign, std::ios::binary)
      .write(reinterpret_cast<const char*>(foreign_bytes->data()), static_cast<std::streamsize>(foreign_bytes->size()));
  EXPECT_EQ(zip_of(dir + "/other.zip", "  z.writestr('readme.txt', 'hello')\n"), "");
  // The panel's member of a record other than the session's samples.
  Mirror other = m;
  // Sample 3 of wave(0) is 49. Only the text of the panel's record gets the changed value, while
  // the samples are copied from the good session, so the two disagree in one place.
  other.ch1_trace[3] = 200;
  EXPECT_EQ(zip_of(dir + "/changed.sr", "  good = zipfile.ZipFile('" + session +
                                            "')\n  for n in ('version', 'metadata', 'analog-1-1-1'):\n"
                                            "    z.writestr(n, good.read(n))\n  z.writestr('vr520-record', '''" +
                                            panel_record_text(other.state, other.ch1_trace, other.ch2_trace) +
                                            "''')\n"),
            "");
  // The first sample's value a 1000th of a division off its steps.
  std::string bad_value = recording;
  {
    const std::size_t row = record_header.size();
    std::size_t at = row;
    for (int comma = 0; comma < 4; ++comma) at = bad_value.find(',', at) + 1;
    bad_value.replace(at - 1, 1, "1,");
  }
  ::mkfifo((dir + "/fifo").c_str(), 0600);
  std::filesystem::create_directory(dir + "/folder");

  // The reasons are parts of the message, looked for after the path. An ordinary open of the fifo
  // for reading would wait for a writer, so the reader has to look at the type of file first or
  // this test would hang.
  struct {
    std::string name;
    std::string bytes;  // written unless the name exists already
    std::string reason;
  } cases[] = {
      {"empty.csv", "", "the file is empty"},
      {"hello.txt", "hello, world\n", "not a capture, a recording or a sigrok session"},
      {"header.csv", std::string(record_header.substr(0, 20)), "not a capture, a recording or a sigrok session"},
      {"export.csv", "time (s),CH1 (V)\n0,1\n", "not a capture, a recording or a sigrok session"},
      {"columns.csv", "record,arrival (s),time (s),value (V)\n1,2,3,4\n", "not a capture"},
      {"rows.csv", std::string(record_header), "holds no record"},
      {"cut.csv", recording.substr(0, recording.size() - 30), "holds no whole record"},
      {"value.csv", bad_value, "line 2: value"},
      {"long.csv", std::string(record_header) + std::string(5000, '1') + "\n", "line 2: longer than any row"},
      {"cut.sr", session_bytes.substr(0, session_bytes.size() / 2), "a zip archive that is not a sigrok session"},
      {"other.zip", "", "a zip archive that is not a sigrok session"},
      {"foreign.sr", "", "a sigrok session from another program"},
      {"changed.sr", "", "do not match the panel's record"},
      {"folder", "", "a folder, not a file"},
      {"fifo", "", "not a regular file"},
      {"missing.csv", "", "No such file or directory"},
  };
  for (const auto& c : cases) {
    const std::string path = dir + "/" + c.name;
    // What was made above under the same name is left as it is. The missing file is named here
    // because the first condition alone would create it.
    if (!std::filesystem::exists(path) && c.name != "missing.csv") write(c.name, c.bytes);
    const Result<HeldFile> held = read_held_file(path);
    ASSERT_FALSE(held) << c.name;
    EXPECT_TRUE(held.cause().starts_with(path + ": ")) << c.name << ": " << held.cause();
    EXPECT_NE(held.cause().find(c.reason), std::string::npos) << c.name << ": " << held.cause();
  }
}

TEST_F(HeldFiles, KindsAreToldByContentNotByName) {
  // The lengths are given because the bytes contain zeros, at which a string built from the
  // pointer alone would end.
  const std::string pcap_le("\xd4\xc3\xb2\xa1\x02\x00\x04\x00", 8), pcap_ns("\xa1\xb2\x3c\x4d\x00\x02\x00\x04", 8);
  const std::string hdf5("\x89HDF\r\n\x1a\n\0\0\0\0", 12);
  struct {
    // The names are chosen to mislead or to say nothing: a capture called .csv, an HDF5 file
    // called .pcap, a recording called .sr. A reader that went by the suffix would fail.
    std::string name;
    std::string bytes;
    FileKind kind;
  } cases[] = {
      {"a.csv", pcap_le, FileKind::capture},
      {"b", pcap_ns, FileKind::capture},
      {"c.pcap", hdf5, FileKind::hdf5},
      {"d.h5", std::string(512, 'x') + hdf5, FileKind::hdf5},  // after a user block
      {"e.sr", std::string(record_header) + "1,", FileKind::csv_recording},
  };
  for (const auto& c : cases) {
    // The few bytes written are enough to tell the kind. That a file can be read to its end is a
    // separate matter for read_held_file.
    const Result<FileKind> kind = what_file(write(c.name, c.bytes));
    ASSERT_TRUE(kind) << c.name << ": " << kind.cause();
    EXPECT_EQ(*kind, c.kind) << c.name;
  }
  // Uses the file `b` that the loop has just written. Its kind is known, yet reading it as a held
  // file has to fail, with a cause that says what a capture is for.
  EXPECT_NE(read_held_file(dir + "/b").cause().find("a capture, which is replayed"), std::string::npos);
}

}  // namespace
}  // namespace vr
