// The program as a terminal or a script sees it: its command line, and
// SIGINT or SIGTERM ending it the way "Exit" does, with status 0.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

struct Child {
  pid_t pid = -1;
  int out = -1;  // read end of its standard output and error
};

Child start(std::vector<std::string> args) {
  args.insert(args.begin(), PANEL_EXECUTABLE);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  Child r;
  if (posix_spawn(&r.pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) r.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  r.out = pipe_fds[0];
  return r;
}

// Waits up to `limit_ms`; the exit status, or -1 while it still runs.
int finish(Child& r, int limit_ms, std::string* output = nullptr) {
  int status = 0;
  for (int waited = 0; waited <= limit_ms; waited += 10) {
    if (::waitpid(r.pid, &status, WNOHANG) == r.pid) {
      char buffer[4096];
      ssize_t n;
      while (output != nullptr && (n = ::read(r.out, buffer, sizeof buffer)) > 0)
        output->append(buffer, static_cast<std::size_t>(n));
      ::close(r.out);
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

TEST(Program, CommandLine) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* says;
  };
  const Case cases[] = {
      {{"--help"}, 0, "--usb VID:PID"},
      {{"--version"}, 0, "vr520-panel"},
      {{"--usb", "nonsense"}, 2, "--usb"},
      {{"--frobnicate"}, 2, "unknown option"},
  };
  for (const Case& c : cases) {
    Child r = start(c.args);
    ASSERT_GT(r.pid, 0);
    std::string output;
    EXPECT_EQ(finish(r, 10000, &output), c.status) << c.args[0];
    EXPECT_NE(output.find(c.says), std::string::npos) << c.args[0] << ": " << output;
  }
}

TEST(Program, StopSignalsEndItLikeExit) {
  for (const int signal_number : {SIGTERM, SIGINT}) {
    Child r = start({});
    ASSERT_GT(r.pid, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // up and running
    ASSERT_EQ(finish(r, 0), -1) << "the panel ended by itself";
    const auto t0 = std::chrono::steady_clock::now();
    ::kill(r.pid, signal_number);
    std::string output;
    EXPECT_EQ(finish(r, 20000, &output), 0) << "signal " << signal_number << ": " << output;
    std::cout << "signal " << signal_number << ": ended after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count()
              << " ms\n";
  }
}

}  // namespace
