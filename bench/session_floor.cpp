// The floor under the session benchmarks: a program with the threads of
// the front panel that only sleep and wake in their rhythm and do nothing
// else. The window thread runs Qt's event loop with the panel's 30 ms
// timer (connected to the same display), the render thread wakes every
// 20 ms, the link thread waits 80 ms for an answer and 30 ms before the
// next request. What the real program costs above this is its own work.
//
// Usage: bench_session_floor [SECONDS]   (default 20)
// Prints "name value unit" lines: CPU per second of the process and of
// its window thread.
#include <QBasicTimer>
#include <QGuiApplication>
#include <QObject>
#include <QTimerEvent>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "bench/session_common.h"
#include "link/link_thread.h"
#include "render/render_loop.h"

namespace {

using namespace std::chrono;
using namespace vr::bench;

class IdleTimer : public QObject {
 public:
  IdleTimer() { timer_.start(30, Qt::PreciseTimer, this); }

 protected:
  void timerEvent(QTimerEvent*) override {}

 private:
  QBasicTimer timer_;
};

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 20.0;
  if (!(seconds > 0.0)) {
    std::fprintf(stderr, "usage: bench_session_floor [SECONDS]\n");
    return 2;
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  std::atomic<bool> stop{false};
  std::thread render([&] {
    while (!stop.load()) std::this_thread::sleep_for(milliseconds(vr::render_cycle_ms));
  });
  std::thread link([&] {
    while (!stop.load()) {
      std::this_thread::sleep_for(milliseconds(vr::link_response_wait_ms));
      std::this_thread::sleep_for(milliseconds(vr::link_settle_ms));
    }
  });
  IdleTimer window;
  const auto t0 = Steady::now();
  const double cpu0 = process_cpu_seconds();
  const double window0 = thread_cpu_seconds();
  run_for(static_cast<int>(seconds * 1000.0));
  const double wall_s = ms_between(t0, Steady::now()) / 1000.0;
  const double cpu_s = process_cpu_seconds() - cpu0;
  const double window_s = thread_cpu_seconds() - window0;
  stop.store(true);
  render.join();
  link.join();
  std::printf("session_seconds %.1f s\n", wall_s);
  std::printf("cpu_per_second %.2f ms/s\n", cpu_s / wall_s * 1000.0);
  std::printf("window_thread_per_second %.2f ms/s\n", window_s / wall_s * 1000.0);
  return 0;
}
