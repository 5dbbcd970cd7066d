// The program as a terminal or a script sees it: its command line; SIGINT,
// SIGTERM or SIGHUP ending it the way "Exit" does, with status 0; a closed
// standard error; and a FIFO wherever it opens a file.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "base/version.h"
#include "link/session/replay.h"

extern char** environ;

namespace {

struct Child {
  pid_t pid = -1;
  int out = -1;  // read end of its standard output and error
};

// With `environment` (NAME=VALUE entries) in place of the test's own.
Child start(std::vector<std::string> args, std::vector<std::string>* environment = nullptr) {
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
  // The program remembers its window in the user's configuration: the
  // tests neither read nor change it.
  ::setenv("XDG_CONFIG_HOME", PANEL_EXECUTABLE ".test-config", 1);
  std::vector<char*> envp;
  if (environment != nullptr) {
    for (std::string& e : *environment) envp.push_back(e.data());
    envp.push_back(nullptr);
  }
  Child r;
  if (posix_spawn(&r.pid, argv[0], &actions, nullptr, argv.data(), environment != nullptr ? envp.data() : environ) != 0)
    r.pid = -1;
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

// finish(), and a program still running after `limit_ms` is killed (the
// test is then failing): -1 as well.
int finish_or_kill(Child& r, int limit_ms, std::string* output = nullptr) {
  const int status = finish(r, limit_ms, output);
  if (status == -1) {
    ::kill(r.pid, SIGKILL);
    ::waitpid(r.pid, nullptr, 0);
    ::close(r.out);
  }
  return status;
}

// The test's environment with `entry` (NAME=VALUE) in place of its name's.
std::vector<std::string> environment_with(const std::string& entry) {
  const std::string name = entry.substr(0, entry.find('=') + 1);
  std::vector<std::string> environment{entry, "QT_QPA_PLATFORM=offscreen"};
  for (char** e = environ; *e != nullptr; ++e)
    if (!std::string(*e).starts_with(name) && !std::string(*e).starts_with("QT_QPA_PLATFORM="))
      environment.push_back(*e);
  return environment;
}

// How often `text` occurs in `output`.
std::size_t occurrences(const std::string& output, const std::string& text) {
  std::size_t n = 0;
  for (auto at = output.find(text); at != std::string::npos; at = output.find(text, at + text.size())) ++n;
  return n;
}

bool is_png(const std::string& path) {
  std::ifstream png(path, std::ios::binary);
  char magic[8] = {};
  png.read(magic, 8);
  return std::string(magic, 8) == "\x89PNG\r\n\x1a\n";
}

std::string temp_path(const std::string& name) {
  return (std::filesystem::temp_directory_path() / ("vr520-program-" + std::to_string(::getpid()) + "-" + name))
      .string();
}

TEST(Program, CommandLine) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string says;
  };
  const Case cases[] = {
      {{"--help"}, 0, "--usb VID:PID"},
      // The build's version, as *IDN? and the About box give it.
      {{"--version"}, 0, "vr520-panel " + std::string(vr::version_text()) + "\n"},
      {{"--usb", "nonsense"}, 2, "--usb"},
      {{"--frobnicate"}, 2, "unknown option"},
      {{"--exit-after", "99999999999"}, 2, "out of range (0 to 2147483647 milliseconds)"},
  };
  for (const Case& c : cases) {
    Child r = start(c.args);
    ASSERT_GT(r.pid, 0);
    std::string output;
    EXPECT_EQ(finish(r, 10000, &output), c.status) << c.args[0];
    EXPECT_NE(output.find(c.says), std::string::npos) << c.args[0] << ": " << output;
  }
}

// As on a server or in a container: the toolkit would abort (status 134)
// with several lines about plugins.
TEST(Program, SaysSoWithoutADisplay) {
  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    if (name != "DISPLAY" && name != "WAYLAND_DISPLAY" && name != "QT_QPA_PLATFORM") environment.push_back(entry);
  }
  Child r = start({"--simulate"}, &environment);
  ASSERT_GT(r.pid, 0);
  std::string output;
  const int status = finish(r, 10000, &output);
  EXPECT_EQ(status, 1) << output;
  EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
  EXPECT_EQ(output.rfind("vr520-panel: ", 0), 0u) << output;
  EXPECT_NE(output.find("QT_QPA_PLATFORM=offscreen"), std::string::npos) << output;
  EXPECT_NE(output.find("Xvfb"), std::string::npos) << output;
}

// A closed terminal or ssh session (SIGHUP) is an orderly exit too, window
// or not: the picture is saved and the status is 0.
TEST(Program, StopSignalsEndItLikeExit) {
  const struct {
    int signal_number;
    bool headless;
  } cases[] = {{SIGTERM, false}, {SIGINT, false}, {SIGHUP, false}, {SIGHUP, true}};
  for (const auto& c : cases) {
    const std::string picture = temp_path("signalled.png");
    std::filesystem::remove(picture);
    std::vector<std::string> args{"--save-on-exit", picture};
    if (c.headless) args.push_back("--headless");
    Child r = start(args);
    ASSERT_GT(r.pid, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // up and running
    ASSERT_EQ(finish(r, 0), -1) << "the panel ended by itself";
    const auto t0 = std::chrono::steady_clock::now();
    ::kill(r.pid, c.signal_number);
    std::string output;
    EXPECT_EQ(finish_or_kill(r, 20000, &output), 0)
        << "signal " << c.signal_number << (c.headless ? " headless: " : ": ") << output;
    EXPECT_TRUE(is_png(picture)) << "signal " << c.signal_number << (c.headless ? " headless" : "");
    std::cout << "signal " << c.signal_number << (c.headless ? " headless" : "") << ": ended after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count()
              << " ms\n";
    std::filesystem::remove(picture);
  }
}

// Started under nohup, a hangup is none of its business.
TEST(Program, AHangupIgnoredAtStartStaysIgnored) {
  struct sigaction ignore {};
  struct sigaction old {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGHUP, &ignore, &old);
  Child r = start({"--headless"});
  ::sigaction(SIGHUP, &old, nullptr);
  ASSERT_GT(r.pid, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  ::kill(r.pid, SIGHUP);
  std::string output;
  EXPECT_EQ(finish(r, 1000, &output), -1) << "ended by the hangup: " << output;
  ::kill(r.pid, SIGTERM);
  EXPECT_EQ(finish_or_kill(r, 20000, &output), 0) << output;
}

// As `vr520-panel ... 2>&1 | head -1` leaves it once head has its line: no
// reader on standard error. SIGPIPE used to end it at the next message,
// before the picture was saved.
TEST(Program, RunsOnWithNobodyReadingItsMessages) {
  const std::string picture = temp_path("unread.png");
  std::filesystem::remove(picture);
  // Without a device it says where the server listens, then why there is
  // no instrument: two messages into the closed pipe, one of them mid-run.
  Child r = start({"--headless", "--scpi", "0", "--exit-after", "1500", "--save-on-exit", picture});
  ASSERT_GT(r.pid, 0);
  ::close(r.out);
  r.out = -1;
  EXPECT_EQ(finish_or_kill(r, 20000), 0);
  EXPECT_TRUE(is_png(picture));
  std::filesystem::remove(picture);
}

// A FIFO as the window's settings file would block the settings' first
// read for ever, with the stop signals held. The window runs on defaults,
// says so once and leaves the FIFO alone.
TEST(Program, RunsOnDefaultsWhenTheSettingsFileIsAFifo) {
  const std::string config = temp_path("fifo-config");
  const std::string settings = config + "/vistar/vr520-panel.ini";
  std::filesystem::create_directories(config + "/vistar");
  ASSERT_EQ(::mkfifo(settings.c_str(), 0600), 0);
  const std::string picture = temp_path("fifo-config.png");
  std::vector<std::string> environment = environment_with("XDG_CONFIG_HOME=" + config);
  Child r = start({"--simulate", "--exit-after", "1000", "--save-on-exit", picture}, &environment);
  ASSERT_GT(r.pid, 0);
  std::string output;
  EXPECT_EQ(finish_or_kill(r, 20000, &output), 0) << output;
  EXPECT_EQ(occurrences(output, settings + ": is not a regular file"), 1u) << output;
  EXPECT_TRUE(std::filesystem::is_fifo(settings));
  EXPECT_TRUE(is_png(picture));
  std::filesystem::remove_all(config);
  std::filesystem::remove(picture);
}

// The way the run command uses it on a machine without a screen: the
// emulated instrument for a while, the screen saved on the way out, and the
// session captured so that it can be replayed.
TEST(Program, SimulatesCapturesAndSavesTheScreenOnExit) {
  const std::string picture = temp_path("screen.png");
  const std::string capture = temp_path("session.pcap");
  Child r = start({"--simulate", "--capture", capture, "--exit-after", "2000", "--save-on-exit", picture});
  ASSERT_GT(r.pid, 0);
  std::string output;
  ASSERT_EQ(finish(r, 20000, &output), 0) << output;

  EXPECT_TRUE(is_png(picture));

  vr::RecordedSession session;
  ASSERT_EQ(vr::load_capture(capture, session).cause(), "");
  // About 110 ms an exchange: well over a dozen in two seconds.
  EXPECT_GT(session.writes.size(), 12u);
  EXPECT_GE(session.reads.size(), session.writes.size());
  std::filesystem::remove(picture);
  std::filesystem::remove(capture);
}

TEST(Program, CaptureIsCompleteAfterATermination) {
  const std::string capture = temp_path("terminated.pcap");
  Child r = start({"--simulate", "--capture", capture});
  ASSERT_GT(r.pid, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  ::kill(r.pid, SIGTERM);
  std::string output;
  ASSERT_EQ(finish(r, 20000, &output), 0) << output;
  vr::RecordedSession session;
  ASSERT_EQ(vr::load_capture(capture, session).cause(), "");
  EXPECT_GT(session.writes.size(), 5u);
  std::filesystem::remove(capture);
}

// Headless, a replay ends the program when it has ended, so a script can
// wait for it; a capture of the replay keeps the replayed session's
// timeline, whatever the speed.
TEST(Program, AHeadlessReplayEndsWithItAndItsCaptureKeepsTheTimeline) {
  const std::string live = temp_path("live.pcap");
  const std::string again = temp_path("again.pcap");
  Child first = start({"--headless", "--simulate", "--capture", live, "--exit-after", "1500"});
  ASSERT_GT(first.pid, 0);
  std::string output;
  ASSERT_EQ(finish(first, 20000, &output), 0) << output;

  Child replay = start({"--headless", "--replay", live, "--replay-speed", "8", "--capture", again});
  ASSERT_GT(replay.pid, 0);
  output.clear();
  ASSERT_EQ(finish_or_kill(replay, 20000, &output), 0) << output;
  EXPECT_EQ(occurrences(output, "replay ended: " + live), 1u) << output;

  vr::RecordedSession original, captured;
  ASSERT_EQ(vr::load_capture(live, original).cause(), "");
  ASSERT_EQ(vr::load_capture(again, captured).cause(), "");
  // The last response that came: after it the replay's instrument is gone,
  // and the capture goes on with the link's failed calls until the end.
  const auto last_answer = [](const vr::RecordedSession& session) {
    std::int64_t at = 0;
    for (const vr::Transfer& t : session.reads) at = t.result > 0 ? t.at_ms : at;
    return static_cast<double>(at);
  };
  ASSERT_GT(last_answer(original), 1000);
  EXPECT_NEAR(last_answer(captured), last_answer(original), 0.15 * last_answer(original));
  std::filesystem::remove(live);
  std::filesystem::remove(again);
}

// FILE is told by its content: a capture is replayed, a recording is
// checked headless in one line, a window reviews it, and what is neither
// is refused naming the file.
TEST(Program, OpensTheFileItIsGiven) {
  const std::string recording = temp_path("given.csv");
  const std::string capture = temp_path("given.pcap");
  std::filesystem::remove(recording);
  {
    Child r = start({"--headless", "--simulate", "--record", recording, "--capture", capture, "--exit-after", "1500"});
    ASSERT_GT(r.pid, 0);
    std::string output;
    ASSERT_EQ(finish_or_kill(r, 20000, &output), 0) << output;
  }
  const std::string folder = std::filesystem::temp_directory_path().string();
  const struct {
    std::vector<std::string> args;
    int status;
    std::string says;
  } cases[] = {
      {{"--headless", recording}, 0, "CSV recording: "},
      {{recording, "--exit-after", "1000"}, 0, ""},
      {{"--headless", capture, "--exit-after", "1000"}, 0, ""},
      {{"--headless", "--simulate", capture}, 2, capture + ": a capture, which chooses the instrument"},
      {{"--headless", capture, "--replay-speed", "8"}, 0, "replay ended: " + capture},
      {{"--headless", recording, "--replay-speed", "8"}, 2, recording + ": --replay-speed sets the pace"},
      {{"--headless", folder}, 1, folder + ": a folder, not a file"},
      {{"--headless", PANEL_EXECUTABLE}, 1, "not a capture, a recording or a sigrok session"},
  };
  for (const auto& c : cases) {
    Child r = start(c.args);
    ASSERT_GT(r.pid, 0);
    std::string output;
    EXPECT_EQ(finish_or_kill(r, 20000, &output), c.status) << c.args[1] << ": " << output;
    EXPECT_NE(output.find(c.says), std::string::npos) << c.args[1] << ": " << output;
  }
  std::filesystem::remove(recording);
  std::filesystem::remove(capture);
}

// A FIFO with no writer would block the open for ever.
TEST(Program, RefusesAReplayItCannotRead) {
  const std::string missing = temp_path("missing.pcap");
  const std::string fifo = temp_path("replay-fifo.pcap");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    std::string path;
    std::string fault;
  } cases[] = {{missing, "No such file"}, {fifo, "is a FIFO, not a regular file"}};
  for (const auto& c : cases) {
    Child r = start({"--replay", c.path});
    ASSERT_GT(r.pid, 0);
    std::string output;
    EXPECT_EQ(finish_or_kill(r, 10000, &output), 1) << c.path;
    EXPECT_EQ(occurrences(output, c.path), 1u) << output;
    EXPECT_NE(output.find(c.fault), std::string::npos) << output;
  }
  std::filesystem::remove(fifo);
}

// A capture asked for and not made ends the program at start-up, as a
// recording does, and the message names the file once. A FIFO with no
// reader would block the open for ever, and is left as it was.
TEST(Program, RefusesACaptureItCannotOpen) {
  const std::string fifo = temp_path("capture-fifo.pcap");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    std::string path;
    std::string fault;
  } cases[] = {{temp_path("no-such-dir") + "/c.pcap", "No such file or directory"},
               {fifo, "is a FIFO, not a regular file"}};
  for (const auto& c : cases) {
    // --exit-after only ends a run that wrongly started.
    Child r = start({"--simulate", "--capture", c.path, "--exit-after", "3000"});
    ASSERT_GT(r.pid, 0);
    std::string output;
    EXPECT_EQ(finish_or_kill(r, 20000, &output), 1) << output;
    EXPECT_EQ(occurrences(output, c.path), 1u) << output;
    EXPECT_NE(output.find(c.fault), std::string::npos) << output;
    EXPECT_NE(output.find("vr520-panel: no capture: "), std::string::npos) << output;
  }
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
  std::filesystem::remove(fifo);
}

// The man page's paragraph for `status` in EXIT STATUS, with the roff
// escapes for a minus undone.
std::string man_exit_status(int status) {
  std::ifstream in(MAN_PAGE);
  std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (std::size_t at; (at = page.find("\\-")) != std::string::npos;) page.replace(at, 2, "-");
  const std::size_t section = page.find(".SH EXIT STATUS\n");
  if (section == std::string::npos) return {};
  const std::string tag = ".TP\n.B " + std::to_string(status) + "\n";
  const std::size_t begin = page.find(tag, section);
  if (begin == std::string::npos) return {};
  const std::size_t end = std::min(page.find("\n.TP\n", begin + tag.size()), page.find("\n.SH ", begin));
  std::string text = page.substr(begin + tag.size(), end - begin - tag.size());
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

// Each case the man page's EXIT STATUS lists, run, with the status it
// gives there. A case runs at most a few seconds: --exit-after ends the
// ones that would otherwise run on.
TEST(Program, ExitStatusIsTheOneTheManPageGives) {
  const std::string missing_dir = temp_path("no-such-dir");
  // A port someone else listens on.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string taken_port = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));

  std::vector<std::string> no_display;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    if (name != "DISPLAY" && name != "WAYLAND_DISPLAY" && name != "QT_QPA_PLATFORM") no_display.push_back(entry);
  }

  struct Case {
    int status;
    std::string man_says;  // the words of its case in the man page
    std::vector<std::string> args;
    std::vector<std::string>* environment = nullptr;
  };
  const Case cases[] = {
      {0, "The window was closed", {"--simulate", "--exit-after", "300"}},
      {0, "the headless program stopped", {"--headless", "--simulate", "--exit-after", "300"}},
      {1, "There is no display", {"--simulate", "--exit-after", "3000"}, &no_display},
      {1, "the SCPI server could not listen", {"--headless", "--scpi", taken_port, "--exit-after", "3000"}},
      {1, "a session to replay cannot be read", {"--replay", missing_dir + "/r.pcap", "--exit-after", "3000"}},
      {1, "a capture file cannot be opened",
       {"--simulate", "--capture", missing_dir + "/c.pcap", "--exit-after", "3000"}},
      {1, "a recording cannot be started", {"--simulate", "--record", missing_dir + "/r.vrr", "--exit-after", "3000"}},
      {1, "a measurement log cannot be started",
       {"--simulate", "--log-measurements", missing_dir + "/m.csv", "--exit-after", "3000"}},
      {1, "the screen cannot be saved on exit",
       {"--simulate", "--save-on-exit", missing_dir + "/s.png", "--exit-after", "300"}},
      {2, "an unknown option", {"--frobnicate"}},
      {2, "a number out of range", {"--exit-after", "99999999999"}},
  };
  for (const Case& c : cases) {
    EXPECT_NE(man_exit_status(c.status).find(c.man_says), std::string::npos)
        << "exit status " << c.status << " in the man page: " << man_exit_status(c.status);
    Child r = start(c.args, c.environment);
    ASSERT_GT(r.pid, 0);
    std::string output;
    EXPECT_EQ(finish_or_kill(r, 20000, &output), c.status) << c.man_says << ": " << output;
  }
  ::close(listener);
}

}  // namespace
