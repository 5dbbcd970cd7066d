// The program's HDF5 recordings, end to end on a replayed capture of the
// emulated instrument: a kill -9 at any moment leaves a file that h5py
// reads to its last whole record with the capture's samples; the numbers
// the file's attributes give are the CSV recording's; a cut recording is
// continued and then closes cleanly; limits and a full disk end it with
// the records kept; a file that is not a recording of ours is refused and
// left as it is.
//
// The capture's records are got independently of the HDF5 writer: a CSV
// recording of the same capture replayed, which check_h5_recording.py
// compares record by record.
#include <signal.h>
#include <sys/wait.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "../file_size_limit.h"
#include "../file_text.h"
#include "panel_process.h"

namespace vr {
namespace {

using test::run_panel;
using test::start_panel;
using test::file_text;

// The output of `command`'s standard output and error.
std::string output_of(const std::string& command) {
  std::string out;
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return "cannot run " + command;
  std::array<char, 4096> buf;
  std::size_t n = 0;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  ::pclose(p);
  return out;
}

class H5Program : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char name[] = "/tmp/recorder_h5_test.XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    dir_ = name;
    capture_ = dir_ + "/session.pcap";
    reference_ = dir_ + "/reference.csv";
    // Three seconds of the emulated instrument, then the same replayed
    // into a CSV recording: the records every HDF5 file is held against.
    ASSERT_EQ(run_panel({"--headless", "--capture", capture_, "--exit-after", "3000"}, "/dev/null"), 0);
    ASSERT_EQ(run_panel({"--headless", "--replay", capture_, "--record", reference_, "--exit-after", "4500"},
                        "/dev/null"),
              0);
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(dir_); }

  // check_h5_recording.py's verdict on `file`: "CH1 N CH2 M" when whole.
  static std::string check(const std::string& file, bool against_capture = true, bool plain = false) {
    return output_of(std::string(CHECK_H5) + " " + file + (against_capture ? " " + reference_ : "") +
                     (plain ? " --plain" : ""));
  }
  static int ch1_records(const std::string& said) { return said.starts_with("CH1 ") ? std::stoi(said.substr(4)) : -1; }

  std::vector<std::string> replay(const std::string& file, std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"--headless", "--replay", capture_, "--record", file};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }

  static inline std::string dir_, capture_, reference_;
};

TEST_F(H5Program, TheAttributesGiveTheCsvRecordingsNumbers) {
  const std::string file = dir_ + "/whole.h5";
  ASSERT_EQ(run_panel(replay(file, {"--exit-after", "4500"}), "/dev/null"), 0);
  const std::string said = check(file, true, true);
  EXPECT_GT(ch1_records(said), 20) << said;
}

TEST_F(H5Program, KillNineAtTenRandomMomentsLeavesTheCapturesRecordsUpToTheLastWholeOne) {
  const std::string file = dir_ + "/killed.h5";
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> moment(150, 3200);
  for (int round = 0; round < 10; ++round) {
    const int ms = moment(random);
    std::filesystem::remove(file);
    const pid_t pid = start_panel(replay(file));
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Killed before the recording began, there is no file or an empty one.
    if (!std::filesystem::exists(file) || std::filesystem::file_size(file) == 0) continue;
    const std::string said = check(file);
    EXPECT_GE(ch1_records(said), ms > 1500 ? 1 : 0) << "killed after " << ms << " ms: " << said;
  }
}

TEST_F(H5Program, ACutRecordingIsContinuedAndThenClosesCleanly) {
  const std::string file = dir_ + "/continued.h5";
  const pid_t pid = start_panel(replay(file));
  ASSERT_GT(pid, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  const int before = ch1_records(check(file, false));
  ASSERT_GT(before, 0);
  const std::string errors = dir_ + "/continued.txt";
  ASSERT_EQ(run_panel(replay(file, {"--exit-after", "1500"}), errors), 0);
  // Closed by its writer: plain h5py opens it, with the new records after the old.
  const std::string said = check(file, false, true);
  EXPECT_GT(ch1_records(said), before) << said;
  EXPECT_NE(file_text(errors).find("more whole records"), std::string::npos) << file_text(errors);
}

TEST_F(H5Program, LimitsAndAFullDiskEndTheRecordingOnAWholeRecord) {
  const std::string sized = dir_ + "/sized.h5";
  const std::string errors = dir_ + "/sized.txt";
  ASSERT_EQ(run_panel(replay(sized, {"--record-max-size", "60k", "--exit-after", "4000"}), errors), 0);
  EXPECT_NE(file_text(errors).find("recording ended: the size limit is reached"), std::string::npos)
      << file_text(errors);
  EXPECT_LE(std::filesystem::file_size(sized), 60'000u);
  EXPECT_GT(ch1_records(check(sized, true, true)), 0);

  const std::string timed = dir_ + "/timed.h5";
  const std::string timed_errors = dir_ + "/timed.txt";
  ASSERT_EQ(run_panel(replay(timed, {"--record-max-time", "1", "--exit-after", "2500"}), timed_errors), 0);
  EXPECT_NE(file_text(timed_errors).find("recording ended: the time limit is reached"), std::string::npos)
      << file_text(timed_errors);
  // About ten records a second: a second's worth, not the whole capture's.
  const int timed_records = ch1_records(check(timed, true, true));
  EXPECT_GE(timed_records, 5);
  EXPECT_LE(timed_records, 13);

  // The disk fills (a file-size limit the program inherits) part way.
  const std::string full = dir_ + "/full.h5";
  const std::string full_errors = dir_ + "/full.txt";
  pid_t pid = -1;
  {
    const test::FileSizeLimit limit(64 * 1024);
    pid = start_panel(replay(full, {"--exit-after", "4000"}), full_errors);
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the panel goes on to its end";
  EXPECT_NE(file_text(full_errors).find("recording ended: cannot write"), std::string::npos) << file_text(full_errors);
  const std::string said = check(full);
  EXPECT_GT(ch1_records(said), 0) << said;
}

TEST_F(H5Program, AFileThatIsNotARecordingOfOursIsLeftAsItIs) {
  const std::string foreign = dir_ + "/foreign.h5";
  ASSERT_EQ(std::system(("/usr/bin/python3 -c 'import h5py; h5py.File(\"" + foreign +
                         "\", \"w\").create_dataset(\"x\", data=[1, 2])'")
                            .c_str()),
            0);
  const auto before = std::filesystem::file_size(foreign);
  const std::string errors = dir_ + "/foreign.txt";
  EXPECT_EQ(run_panel(replay(foreign, {"--exit-after", "1000"}), errors), 1);
  EXPECT_EQ(file_text(errors), "vr520-panel: cannot record: " + foreign +
                                   ": an HDF5 file that is not a recording of the panel, so it is left as it is "
                                   "(--record-replace replaces it)\n");
  EXPECT_EQ(std::filesystem::file_size(foreign), before);
  // Asked for, it is replaced.
  ASSERT_EQ(run_panel(replay(foreign, {"--record-replace", "--exit-after", "1500"}), "/dev/null"), 0);
  EXPECT_GT(ch1_records(check(foreign, true, true)), 0);
}

}  // namespace
}  // namespace vr
