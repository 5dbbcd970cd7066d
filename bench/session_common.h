// What the real-time session benchmarks share: the platform they run on,
// CPU time of the process and of the calling thread, peak memory, and
// running the Qt event loop for a while or until something holds.
#pragma once

#include <sys/resource.h>
#include <unistd.h>
#include <time.h>

#include <QEventLoop>
#include <QTimer>
#include <QtGlobal>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>

namespace vr::bench {

using Steady = std::chrono::steady_clock;

// The offscreen platform unless another is given; before the application
// object is made.
inline void offscreen_unless_given() {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
}

inline double ms_between(Steady::time_point a, Steady::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// CPU seconds of the whole process (every thread), user and system.
inline double process_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// CPU seconds of the calling thread.
inline double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Peak resident memory of this process in KiB, from /proc.
inline long peak_rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

// Voluntary context switches of each thread of this process, summed by
// the thread's name: how often each has slept and been woken. The main
// thread, which runs the event loop, is "window".
inline std::map<std::string, long long> thread_wakes() {
  std::map<std::string, long long> out;
  const std::string main_tid = std::to_string(::getpid());
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::string name;
    std::ifstream comm(task.path() / "comm");
    std::getline(comm, name);
    if (task.path().filename() == main_tid) name = "window";
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) out[name] += std::strtoll(line.c_str() + 24, nullptr, 10);
  }
  return out;
}

// "wakes_per_second NAME N /s" for each thread named in `after`, from the
// switches between the two counts over `seconds`.
inline void print_thread_wakes(const std::map<std::string, long long>& before,
                               const std::map<std::string, long long>& after, double seconds) {
  for (const auto& [name, n] : after) {
    const auto was = before.find(name);
    const long long d = n - (was == before.end() ? 0 : was->second);
    std::string label = name;
    for (char& c : label)
      if (c == ' ') c = '_';
    std::printf("wakes_per_second %s %.1f /s\n", label.c_str(), static_cast<double>(d) / seconds);
  }
}

// Runs the event loop until `done` holds (checked every millisecond) or
// `timeout_ms` has passed; true if it held.
inline bool run_until(const std::function<bool()>& done, int timeout_ms) {
  QEventLoop loop;
  QTimer poll, limit;
  poll.setTimerType(Qt::PreciseTimer);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (done()) loop.quit();
  });
  QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
  poll.start(1);
  limit.setSingleShot(true);
  limit.start(timeout_ms);
  if (!done()) loop.exec();
  return done();
}

// Runs the event loop for `ms` milliseconds, with no polling of its own.
inline void run_for(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
  loop.exec();
}

}  // namespace vr::bench
