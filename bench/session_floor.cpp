// The floor under the session benchmarks: a program with the threads of
// the front panel that only sleep and wake in their rhythm and do nothing
// else. The window thread runs Qt's event loop with the panel's 30 ms
// timer (connected to the same display), the render thread wakes every
// 20 ms, the link thread waits 80 ms for an answer and 30 ms before the
// next request. What the real program costs above this is its own work.
//
// With --woken W the window thread has no timer: the render thread posts
// it a call W times a second at the end of its cycles, one at a time as
// the panel's WindowWake does, and the window thread sleeps otherwise,
// which is how the panel wakes it; W 0 never wakes it. With --offline the
// link thread waits as it does with no instrument, 300 ms between tries.
//
// With --window, the same floor also shows a Qt Widgets window of the
// panel's size and, from its 30 ms tick (or the calls of --woken),
// repaints a rectangle of the given device pixels as often as the panel
// repainted its picture: what any window of this toolkit pays for those
// repaints, with nothing composed or scaled. The rest of the panel's cost
// above it is its own work.
//
// Usage: bench_session_floor [SECONDS] [--woken W] [--offline] [--window WxH --repaints R --pixels P]
//   (default 20 seconds; W calls and R repaints a second, P device pixels each)
// Prints "name value unit" lines: CPU per second of the process and of
// its window thread, and each thread's wake-ups a second.
#include <QApplication>
#include <QBasicTimer>
#include <QGuiApplication>
#include <QImage>
#include <QObject>
#include <QPainter>
#include <QPaintEvent>
#include <QTimerEvent>
#include <QWidget>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "bench/session_common.h"
#include "link/link_thread.h"
#include "render/render_loop.h"

namespace {

using namespace std::chrono;
using namespace vr::bench;

constexpr int window_tick_ms = 30;

class IdleTimer : public QObject {
 public:
  IdleTimer() { timer_.start(window_tick_ms, Qt::PreciseTimer, this); }

 protected:
  void timerEvent(QTimerEvent*) override {}

 private:
  QBasicTimer timer_;
};

// Calls from the render thread to the window thread, `per_second` of them
// spread over the 20 ms cycles; none posted while one is pending.
class CycleCalls {
 public:
  CycleCalls(QObject& target, double per_second, std::function<void()> react)
      : target_(target), per_cycle_(per_second * vr::render_cycle_ms / 1000.0), react_(std::move(react)) {}
  // The render thread, at the end of each cycle.
  void cycle_ended() {
    due_ += per_cycle_;
    if (due_ < 1.0) return;
    due_ -= 1.0;
    if (pending_.exchange(true)) return;
    QMetaObject::invokeMethod(&target_, [this] {
      pending_.store(false);
      react_();
    }, Qt::QueuedConnection);
  }

 private:
  QObject& target_;
  double per_cycle_;
  std::function<void()> react_;
  double due_ = 0.0;  // the render thread's alone
  std::atomic<bool> pending_{false};
};

// A window that copies a kept picture into the changed rectangle, like the
// panel's screen view, and repaints from its own tick, or, given a number
// of calls a second, on a share of the calls.
class RepaintingWindow : public QWidget {
 public:
  RepaintingWindow(QSize size, double repaints_per_second, double pixels, double calls_per_second = 0.0)
      : per_tick_(calls_per_second > 0.0 ? repaints_per_second / calls_per_second
                                         : repaints_per_second * window_tick_ms / 1000.0) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    resize(size);
    show();
    const qreal dpr = devicePixelRatioF();
    picture_ = QImage(size * dpr, QImage::Format_RGB32);
    picture_.setDevicePixelRatio(dpr);
    picture_.fill(Qt::darkBlue);
    // A band across the middle of the window holding `pixels` device pixels.
    const int w = std::max(1, std::min(picture_.width(), static_cast<int>(std::sqrt(pixels * 4.0 / 3.0))));
    const int h = std::clamp(static_cast<int>(std::lround(pixels / w)), 1, picture_.height());
    band_ = QRectF((picture_.width() - w) / 2 / dpr, (picture_.height() - h) / 2 / dpr, w / dpr, h / dpr)
                .toAlignedRect();
    if (calls_per_second == 0.0) timer_.start(window_tick_ms, Qt::PreciseTimer, this);
  }
  // A tick or a call: repaints when one is due.
  void tick() {
    due_ += per_tick_;
    if (due_ < 1.0) return;
    due_ -= 1.0;
    update(band_);
  }

 protected:
  void timerEvent(QTimerEvent*) override { tick(); }
  // In strips of at most 64 device rows, as the panel copies, which keeps
  // Qt's raster engine from handing the copy to its thread pool.
  void paintEvent(QPaintEvent* event) override {
    QPainter painter(this);
    const qreal dpr = devicePixelRatioF();
    const int strip = std::max(1, static_cast<int>(64 / dpr));
    for (const QRect& r : event->region())
      for (int top = r.top(); top <= r.bottom(); top += strip) {
        const QRect part(r.left(), top, r.width(), std::min(strip, r.bottom() + 1 - top));
        painter.drawImage(part, picture_, QRectF(QPointF(part.topLeft()) * dpr, QSizeF(part.size()) * dpr));
      }
  }

 private:
  double per_tick_;
  double due_ = 0.0;
  QImage picture_;
  QRect band_;
  QBasicTimer timer_;
};

struct Args {
  double seconds = 20.0;
  std::optional<double> woken;  // calls a second; none: the 30 ms timer
  bool offline = false;
  QSize window;
  double repaints = 0.0;
  double pixels = 0.0;
};

bool parse(int argc, char** argv, Args& a) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--woken" && has_value) {
      a.woken = std::atof(argv[++i]);
      if (!(*a.woken >= 0.0) || *a.woken > 1000.0 / vr::render_cycle_ms) return false;
    } else if (arg == "--offline") {
      a.offline = true;
    } else if (arg == "--window" && has_value) {
      int w = 0, h = 0;
      if (std::sscanf(argv[++i], "%dx%d", &w, &h) != 2 || w < 1 || h < 1) return false;
      a.window = QSize(w, h);
    } else if (arg == "--repaints" && has_value) {
      a.repaints = std::atof(argv[++i]);
      if (!(a.repaints >= 0.0) || a.repaints > 1000.0 / window_tick_ms) return false;
    } else if (arg == "--pixels" && has_value) {
      a.pixels = std::atof(argv[++i]);
      if (!(a.pixels >= 1.0)) return false;
    } else if (i == 1 && arg[0] != '-') {
      a.seconds = std::atof(argv[i]);
      if (!(a.seconds > 0.0)) return false;
    } else {
      return false;
    }
  }
  // The repaint figures belong to a window; no more repaints than calls.
  if (a.woken && a.repaints > *a.woken) return false;
  return a.window.isValid() || (a.repaints == 0.0 && a.pixels == 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  Args args;
  if (!parse(argc, argv, args)) {
    std::fprintf(stderr,
                 "usage: bench_session_floor [SECONDS] [--woken W] [--offline] [--window WxH --repaints R --pixels P]\n");
    return 2;
  }
  offscreen_unless_given();
  // Without a window the floor needs nothing of Qt Widgets: a plain QGuiApplication.
  std::unique_ptr<QGuiApplication> app = args.window.isValid() ? std::make_unique<QApplication>(argc, argv)
                                                               : std::make_unique<QGuiApplication>(argc, argv);
  std::unique_ptr<QObject> window;
  RepaintingWindow* repainting = nullptr;
  if (args.window.isValid()) {
    auto w = std::make_unique<RepaintingWindow>(args.window, args.repaints, std::max(args.pixels, 1.0),
                                                args.woken.value_or(0.0));
    repainting = w.get();
    window = std::move(w);
  } else if (args.woken) {
    window = std::make_unique<QObject>();
  } else {
    window = std::make_unique<IdleTimer>();
  }
  std::unique_ptr<CycleCalls> calls;
  if (args.woken)
    calls = std::make_unique<CycleCalls>(*window, *args.woken, [repainting] {
      if (repainting != nullptr) repainting->tick();
    });
  std::atomic<bool> stop{false};
  std::thread render([&] {
    while (!stop.load()) {
      std::this_thread::sleep_for(milliseconds(vr::render_cycle_ms));
      if (calls) calls->cycle_ended();
    }
  });
  pthread_setname_np(render.native_handle(), "vr-render");
  std::thread link([&] {
    while (!stop.load()) {
      if (args.offline) {
        std::this_thread::sleep_for(milliseconds(vr::link_offline_retry_ms));
        continue;
      }
      std::this_thread::sleep_for(milliseconds(vr::link_response_wait_ms));
      std::this_thread::sleep_for(milliseconds(vr::link_settle_ms));
    }
  });
  pthread_setname_np(link.native_handle(), "vr-link");
  if (args.window.isValid()) run_for(1000);  // settle: mapped and painted once, as the panel is
  const auto t0 = Steady::now();
  const double cpu0 = process_cpu_seconds();
  const double window0 = thread_cpu_seconds();
  const auto wakes0 = thread_wakes();
  run_for(static_cast<int>(args.seconds * 1000.0));
  const auto wakes = thread_wakes();
  const double wall_s = ms_between(t0, Steady::now()) / 1000.0;
  const double cpu_s = process_cpu_seconds() - cpu0;
  const double window_s = thread_cpu_seconds() - window0;
  stop.store(true);
  render.join();
  link.join();
  std::printf("session_seconds %.1f s\n", wall_s);
  std::printf("cpu_per_second %.2f ms/s\n", cpu_s / wall_s * 1000.0);
  std::printf("window_thread_per_second %.2f ms/s\n", window_s / wall_s * 1000.0);
  print_thread_wakes(wakes0, wakes, wall_s);
  return 0;
}
