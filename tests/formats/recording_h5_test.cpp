// The HDF5 recording: what is written reads back (samples in the
// instrument's byte order, settings, times, both channels of one step as
// one record), a file is continued where it ended, and every kind of bad
// file is refused naming the file and the reason. Files that HDF5 itself
// must make (a foreign one, ours less a dataset) are made with h5py, as a
// user's would be.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "formats/recording_h5.h"
#include "render/rescale.h"

namespace vr {
namespace {

// Each test gets its own scratch folder, writes recordings into it through H5RecordingWriter and
// reads them back with read_h5_recording, comparing samples, settings and times. The writer works
// on a descriptor that the fixture holds in fd, so a test first lets the writer go out of scope,
// then calls TearDownFd, and then reads the file or opens the next writer. Damaged and foreign
// files are built from raw bytes or by a Python child process. The last test needs no files and
// checks how a path's extension selects this format.
class H5Recordings : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/recording_h5_test.XXXXXX";
    // mkdtemp fills in the X's in place, so name has to be a writable array. A fatal failure here
    // keeps the test body from running with an empty dir.
    ASSERT_NE(::mkdtemp(name), nullptr);
    dir = name;
    path = dir + "/rec.h5";
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  // A writer on `file`, the descriptor held for the guard's part.
  std::unique_ptr<H5RecordingWriter> writer(const std::string& file, std::int64_t start_ms = 1'798'000'000'000) {
    // O_CREAT without O_TRUNC lets the same call start a new file or continue an existing one. The
    // old value of fd is overwritten, so TearDownFd must come before a second call.
    fd = ::open(file.c_str(), O_RDWR | O_CREAT, 0644);
    auto w = H5RecordingWriter::open(file, fd, start_ms);
    // ASSERT cannot be used in a function that returns a value, so a failed open is recorded here
    // and a null pointer returned; callers check for it before going on.
    EXPECT_TRUE(w.ok()) << w.cause();
    return w ? std::move(*w) : nullptr;
  }
  void TearDownFd() {
    if (fd >= 0) ::close(fd);
    // Resetting to -1 makes a repeated call harmless, where a second close could hit a descriptor
    // number that has since been reused.
    fd = -1;
  }
  static void python(const std::string& code) {
    // The code goes to the shell inside single quotes, so it must hold none itself; the scripts
    // below use double quotes for their strings.
    const std::string command = "/usr/bin/python3 -c '" + code + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }

  std::string dir, path;
  int fd = -1;
};

// A record whose every byte says where it is and which record it is.
ChannelRecord numbered(int seed) {
  ChannelRecord r{};
  // Byte i is (7i + seed) mod 256: with seed 1, byte 0 is 1, byte 1 is 8 and byte 37 is 260 - 256
  // = 4. Shifted, swapped or mixed-up records therefore compare unequal. Seeds 256 apart give the
  // same record.
  for (std::size_t i = 0; i < r.size(); ++i) r[i] = static_cast<std::uint8_t>((i * 7 + static_cast<std::size_t>(seed)) % 256);
  r[5] = 0;  // a sample with no data stays 0
  return r;
}

TEST_F(H5Recordings, WhatIsWrittenReadsBackWithItsSettingsAndTimes) {
  InstrumentState a;
  a.ch2_display_on = 1;
  a.ch1_vdiv_index = 7;
  a.ch1_vdiv_mantissa = 200;
  a.ch1_probe = 1;
  a.ch2_position = 90;
  a.ch2_trigger_level = 140;
  a.timebase_index = 12;
  a.hpos_coarse = 33;
  a.hpos_fine = 4;
  a.hpos_coarse_sign = 0;
  a.trigger_source = 1;
  a.edge_slope = 1;
  // b differs from a in two settings, so the second record shows that settings are kept per record
  // and not once per file.
  InstrumentState b = a;
  b.timebase_index = 14;
  b.ch1_position = 40;
  {
    auto w = writer(path);
    ASSERT_NE(w, nullptr);
    std::string why;
    // Both channels in one step, then CH1 alone with new settings.
    ASSERT_EQ(w->append(a, numbered(1), 0, 1'798'000'000'100, why), H5RecordingWriter::Appended::written) << why;
    // Same settings and same time as the CH1 append before it, which is what makes the two one
    // step: three appends read back as two records.
    ASSERT_EQ(w->append(a, numbered(2), 1, 1'798'000'000'100, why), H5RecordingWriter::Appended::written) << why;
    ASSERT_EQ(w->append(b, numbered(3), 0, 1'798'000'000'350, why), H5RecordingWriter::Appended::written) << why;
    // The writer counts per channel, so the shared step adds one to each count.
    EXPECT_EQ(w->records(0), 2u);
    EXPECT_EQ(w->records(1), 1u);
  }
  TearDownFd();

  const Result<HeldFile> held = read_h5_recording(path);
  ASSERT_TRUE(held.ok()) << held.cause();
  EXPECT_EQ(held->kind, "HDF5 recording");
  EXPECT_EQ(held->start_utc_ms, 1'798'000'000'100) << "the wall-clock time of the first record";
  EXPECT_TRUE(held->warnings.empty());
  ASSERT_EQ(held->records.size(), 2u);
  const HeldRecord& first = held->records[0];
  const HeldRecord& second = held->records[1];
  EXPECT_EQ(first.seconds, 0.0);
  // Seconds run from the first record, not from the writer's start: 350 - 100 = 250 ms.
  EXPECT_DOUBLE_EQ(second.seconds, 0.25);
  EXPECT_EQ(first.has, (std::array<bool, 2>{true, true}));
  EXPECT_EQ(second.has, (std::array<bool, 2>{true, false}));
  EXPECT_EQ(first.trace[0], numbered(1));
  EXPECT_EQ(first.trace[1], numbered(2));
  EXPECT_EQ(second.trace[0], numbered(3));

  // The stored settings come back; what is not stored is as at power-up.
  InstrumentState want = a;
  EXPECT_EQ(first.state.ch1_vdiv_index, want.ch1_vdiv_index);
  EXPECT_EQ(first.state.ch1_vdiv_mantissa, want.ch1_vdiv_mantissa);
  EXPECT_EQ(first.state.ch1_probe, want.ch1_probe);
  EXPECT_EQ(first.state.ch2_position, want.ch2_position);
  EXPECT_EQ(first.state.ch2_trigger_level, want.ch2_trigger_level);
  EXPECT_EQ(first.state.timebase_index, want.timebase_index);
  EXPECT_EQ(first.state.hpos_coarse, want.hpos_coarse);
  EXPECT_EQ(first.state.hpos_fine, want.hpos_fine);
  EXPECT_EQ(first.state.hpos_coarse_sign, want.hpos_coarse_sign);
  EXPECT_EQ(first.state.trigger_source, want.trigger_source);
  EXPECT_EQ(first.state.edge_slope, want.edge_slope);
  EXPECT_EQ(first.state.ch2_display_on, 1);
  // b was copied from a and so was written with ch2_display_on at 1; the 0 comes from the record
  // having no CH2 trace.
  EXPECT_EQ(second.state.ch2_display_on, 0) << "a record without CH2 does not show it";
  EXPECT_EQ(second.state.timebase_index, b.timebase_index);
  EXPECT_EQ(second.state.ch1_position, b.ch1_position);
  EXPECT_EQ(first.state.menu_page, InstrumentState{}.menu_page);
  EXPECT_EQ(first.state.contrast, InstrumentState{}.contrast);
}

TEST_F(H5Recordings, AnEarlierRecordingIsContinuedWithItsOwnStart) {
  InstrumentState s;
  std::string why;
  {
    auto w = writer(path, 1'000'000);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(w->append(s, numbered(1), 0, 1'000'500, why), H5RecordingWriter::Appended::written) << why;
  }
  TearDownFd();
  {
    auto w = writer(path, 9'000'000);  // a later run: the file's own start stays
    ASSERT_NE(w, nullptr);
    // The count is taken up from the file, before this writer has appended anything.
    EXPECT_EQ(w->records(0), 1u);
    EXPECT_EQ(w->start_unix_ms(), 1'000'000);
    ASSERT_EQ(w->append(s, numbered(2), 0, 1'002'000, why), H5RecordingWriter::Appended::written) << why;
  }
  TearDownFd();
  const Result<HeldFile> held = read_h5_recording(path);
  ASSERT_TRUE(held.ok()) << held.cause();
  ASSERT_EQ(held->records.size(), 2u);
  // 1'002'000 - 1'000'500 = 1500 ms, measured across the two runs.
  EXPECT_DOUBLE_EQ(held->records[1].seconds, 1.5);
  EXPECT_EQ(held->records[1].trace[0], numbered(2));
}

TEST_F(H5Recordings, TheSizeLimitEndsBeforeARecordCouldPassIt) {
  const std::uint64_t limit = 256 * 1024;
  fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0644);
  auto w = H5RecordingWriter::open(path, fd, 0, limit);
  ASSERT_TRUE(w.ok()) << w.cause();
  std::string why;
  int written = 0;
  // The count doubles as seed and as time step, so record n is numbered(n) at n * 100 ms. The
  // first append that is not written ends the loop and leaves its reason in why.
  while ((*w)->append(InstrumentState{}, numbered(written), 0, written * 100, why) ==
         H5RecordingWriter::Appended::written)
    ++written;
  EXPECT_EQ(why, "the size limit is reached");
  // A floor on the count, so that a writer giving up far too early does not pass.
  EXPECT_GT(written, 200);
  // Assigning a failure drops the writer held in w, which has to happen before its descriptor is
  // closed and the file measured.
  w = failure("closed");
  TearDownFd();
  EXPECT_LE(std::filesystem::file_size(path), limit);
  const Result<HeldFile> held = read_h5_recording(path);
  ASSERT_TRUE(held.ok()) << held.cause();
  // Every append reported as written is there, and the refused one left no record.
  EXPECT_EQ(held->records.size(), static_cast<std::size_t>(written));
}

TEST_F(H5Recordings, BadFilesAreRefusedNamingTheFileAndTheReason) {
  // One of ours to cut and pick apart.
  const std::string ours = dir + "/ours.h5";
  {
    auto w = writer(ours);
    ASSERT_NE(w, nullptr);
    std::string why;
    for (int i = 0; i < 40; ++i) w->append(InstrumentState{}, numbered(i), 0, 1'798'000'000'000 + i * 100, why);
  }
  TearDownFd();
  const std::string empty_ours = dir + "/no_records.h5";
  {
    // Opened and dropped without an append, which leaves a well-formed recording with no records.
    auto w = writer(empty_ours);
  }
  TearDownFd();
  const auto file_of = [this](const std::string& name, const std::string& bytes) {
    const std::string p = dir + "/" + name;
    FILE* f = std::fopen(p.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return p;
  };
  std::string whole;
  {
    FILE* f = std::fopen(ours.c_str(), "rb");
    whole.resize(std::filesystem::file_size(ours));
    ASSERT_EQ(std::fread(whole.data(), 1, whole.size(), f), whole.size());
    std::fclose(f);
  }
  // The cut keeps the start of the file, so it is still recognised as HDF5 and fails later, with
  // the library's own reason.
  const std::string truncated = file_of("truncated.h5", whole.substr(0, whole.size() / 3));
  const std::string magic = file_of("magic.h5", "record,arrival (s),time (s)\n1,2,3\n");
  const std::string empty = file_of("empty.h5", "");
  const std::string foreign = dir + "/foreign.h5";
  python("import h5py; f = h5py.File(\"" + foreign + "\", \"w\"); f.create_dataset(\"CH1/samples\", data=[[1]])");
  const std::string user_block = dir + "/user_block.h5";
  // A user block moves the HDF5 signature from byte 0 to byte 512, so the file must still be
  // recognised as HDF5 and refused for its content.
  python("import h5py; f = h5py.File(\"" + user_block + "\", \"w\", userblock_size=512); f[\"x\"] = [1]");
  const std::string lacking = dir + "/lacking.h5";
  std::filesystem::copy_file(ours, lacking);
  python("import h5py; f = h5py.File(\"" + lacking + "\", \"r+\"); del f[\"CH2/time\"]");
  const std::string retyped = dir + "/retyped.h5";
  std::filesystem::copy_file(ours, retyped);
  // The old dataset is deleted first because HDF5 will not create one under a name in use; the new
  // one holds text.
  python("import h5py; f = h5py.File(\"" + retyped + "\", \"r+\"); del f[\"CH1/time\"]; f[\"CH1/time\"] = [\"a\"]");

  const struct {
    std::string file;
    std::string says;  // the cause begins with the file's name and this
  } cases[] = {
      {dir + "/absent.h5", "No such file or directory"},
      {empty, "the file is empty"},
      {magic, "not an HDF5 file"},
      {truncated, "not a readable HDF5 file (unable to open file: truncated file"},
      {foreign, "an HDF5 file that is not a recording of the panel"},
      {user_block, "an HDF5 file that is not a recording of the panel"},
      {lacking, "a recording of the panel that lacks CH2/time"},
      {retyped, "a recording of the panel whose CH1/time has another type or shape"},
      {empty_ours, "a recording of the panel that holds no records"},
  };
  for (const auto& c : cases) {
    const Result<HeldFile> held = read_h5_recording(c.file);
    // Fatal, because cause() on the next line is meant for a failed result.
    ASSERT_FALSE(held.ok()) << c.file;
    // rfind from position 0 is a starts-with test, so the library may add details after the
    // expected words.
    EXPECT_EQ(held.cause().rfind(c.file + ": " + c.says, 0), 0u) << held.cause();
  }
  // A writer refuses the same files and leaves them as they were.
  for (const std::string& p : {magic, foreign, lacking}) {
    const auto before = std::filesystem::file_size(p);
    const int f = ::open(p.c_str(), O_RDWR);
    // The temporary result is gone at the end of this statement, before the descriptor is closed.
    EXPECT_FALSE(H5RecordingWriter::open(p, f, 0).ok()) << p;
    ::close(f);
    EXPECT_EQ(std::filesystem::file_size(p), before) << p;
  }
}

TEST(H5Paths, TheExtensionPicksTheFormat) {
  // Case is ignored and the last extension of the file name decides: a dot in a folder name does
  // not count, and a bare ".h5" is a name without an extension.
  const struct {
    const char* path;
    bool h5;
  } cases[] = {{"a.h5", true}, {"a.HDF5", true}, {"dir.h5/a.csv", false}, {"a.csv", false},
               {"a", false},   {".h5", false},   {"a.h5.csv", false},       {"b.H5", true}};
  for (const auto& c : cases) EXPECT_EQ(is_h5_path(c.path), c.h5) << c.path;
}

}  // namespace
}  // namespace vr
