// What the tests of the program's long-running files share: a record file
// that fails on cue, and the real program started and waited for.
// PANEL_EXECUTABLE names the program.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "engine/record_file.h"

extern char** environ;

namespace vr::test {

// A file whose append fails with `err` from append number `fail_at` on,
// after writing `partial` bytes of that block.
class FailingFile final : public RecordFile {
 public:
  FailingFile(std::unique_ptr<RecordFile> real, int fail_at, int err, std::size_t partial)
      : real_(std::move(real)), fail_at_(fail_at), err_(err), partial_(partial) {}
  int append(std::span<const char> bytes) override {
    if (++appends_ < fail_at_) return real_->append(bytes);
    real_->append(bytes.first(std::min(partial_, bytes.size())));
    return err_;
  }
  int sync() override { return real_->sync(); }
  int truncate(std::uint64_t size) override { return real_->truncate(size); }

 private:
  std::unique_ptr<RecordFile> real_;
  int fail_at_, err_;
  std::size_t partial_;
  int appends_ = 0;
};

// Starts the program with `extra` (on the emulated instrument unless a
// capture is replayed), its standard error into `errors`.
inline pid_t start_panel(const std::vector<std::string>& extra, const std::string& errors = "/dev/null") {
  std::vector<std::string> args = {PANEL_EXECUTABLE};
  if (std::find(extra.begin(), extra.end(), "--replay") == extra.end()) args.push_back("--simulate");
  args.insert(args.end(), extra.begin(), extra.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Runs the program to its end: its exit status, or -1 when it still ran
// after `limit_ms` (a safety net; it is then killed).
inline int run_panel(const std::vector<std::string>& args, const std::string& errors, int limit_ms = 30'000) {
  const pid_t pid = start_panel(args, errors);
  if (pid <= 0) return -2;
  int status = 0;
  for (int waited = 0; waited < limit_ms; waited += 20) {
    if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -3;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return -1;
}

}  // namespace vr::test
