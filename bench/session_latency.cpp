// A session of the front panel on the emulated instrument in real time,
// timing each key press to the repaint that shows its effect.
//
// The window, its render and link threads and the emulated instrument run
// as `vr520-panel --simulate` runs them, under the offscreen platform
// unless another is given. After synchronising it opens the MEASURE menu;
// then about every half second it clicks MEASURE (which toggles the menu's
// highlight, a change of slot 11) and takes the time from the click to the
// first paint of the screen picture that finds slot 11 changed. The press
// times are jittered so they fall at every phase of the link's poll.
//
// Usage: bench_session_latency [SECONDS]   (default 20)
// Prints one line per figure, "name value unit", for scripts to read.
#include <sys/resource.h>

#include <QApplication>
#include <QEvent>
#include <QPushButton>
#include <QEventLoop>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/panel_engine.h"
#include "app/vistar_dlg.h"
#include "link/link_thread.h"
#include "render/render_loop.h"
#include "sim/emulator.h"

namespace vr {
namespace {

using Steady = std::chrono::steady_clock;

double ms_between(Steady::time_point a, Steady::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Peak resident memory of this process in KiB, from /proc.
long peak_rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  const double at = p * static_cast<double>(v.size() - 1);
  const auto lo = static_cast<std::size_t>(at);
  const std::size_t hi = std::min(lo + 1, v.size() - 1);
  return v[lo] + (v[hi] - v[lo]) * (at - static_cast<double>(lo));
}

// Times each armed press to the first paint of the screen picture whose
// slot 11 differs from the one before the press.
class RepaintWatch : public QObject {
 public:
  explicit RepaintWatch(ScreenStore& screen) : screen_(screen) {}

  void arm() {
    std::lock_guard<std::mutex> hold(screen_.lock);
    before_ = screen_.layer_slots[11];
    pressed_ = Steady::now();
    armed_ = true;
  }
  bool armed() const { return armed_; }
  void disarm() { armed_ = false; }
  const std::vector<double>& samples() const { return samples_; }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::Paint || !armed_) return false;
    const auto now = Steady::now();
    bool changed;
    {
      std::lock_guard<std::mutex> hold(screen_.lock);
      changed = screen_.layer_slots[11] != before_;
    }
    if (changed) {
      samples_.push_back(ms_between(pressed_, now));
      armed_ = false;
    }
    return false;
  }

 private:
  ScreenStore& screen_;
  Plane before_{};
  Steady::time_point pressed_{};
  bool armed_ = false;
  std::vector<double> samples_;
};

QWidget* screen_view_of(CvistarDlg& panel) {
  const PixelRect r = panel.panel_rect();
  for (QWidget* w : panel.findChildren<QWidget*>())
    if (w->geometry() == QRect(r.left, r.top, r.width(), r.height())) return w;
  return nullptr;
}

// Runs the event loop until `done` holds (checked every millisecond) or
// `timeout_ms` has passed; true if it held.
bool run_until(const std::function<bool()>& done, int timeout_ms) {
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
void run_for(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
  loop.exec();
}

QPushButton* button_labelled(CvistarDlg& panel, const QString& label) {
  for (QPushButton* b : panel.findChildren<QPushButton*>())
    if (b->text() == label) return b;
  return nullptr;
}

int run(int argc, char** argv) {
  const double session_s = argc > 1 ? std::atof(argv[1]) : 20.0;
  if (!(session_s > 0.0)) {
    std::fprintf(stderr, "usage: bench_session_latency [SECONDS]\n");
    return 2;
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);

  auto screen = std::make_unique<ScreenStore>();
  LinkControl link;
  SystemClock clock;
  sim::EmulatedInstrument instrument(clock);
  PanelEngine engine(*screen, link, instrument, clock);

  const auto t0 = Steady::now();
  const double cpu0 = cpu_seconds();
  CvistarDlg panel(*screen, link, &engine);
  panel.show();
  QWidget* view = screen_view_of(panel);
  QPushButton* measure = button_labelled(panel, QStringLiteral("MEASURE"));
  if (view == nullptr || measure == nullptr) {
    std::fprintf(stderr, "bench_session_latency: no screen picture or MEASURE button in the window\n");
    return 1;
  }
  RepaintWatch watch(*screen);
  view->installEventFilter(&watch);

  // The waits run the window's own event loop, as the program does, so
  // timers and paints are handled the moment they are due.
  if (!run_until([&] { return link.connection_state.load() == connection_synchronised; }, 5000)) {
    std::fprintf(stderr, "bench_session_latency: the link never synchronised\n");
    return 1;
  }
  const double sync_ms = ms_between(t0, Steady::now());
  QTest::mouseClick(measure, Qt::LeftButton);  // opens the menu; the toggles follow
  run_for(500);

  std::mt19937 jitter(520);
  std::uniform_int_distribution<int> gap_ms(400, 600);
  int presses = 0, missed = 0;
  const auto end = t0 + std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(session_s));
  QTimer press;
  press.setSingleShot(true);
  press.setTimerType(Qt::PreciseTimer);
  QObject::connect(&press, &QTimer::timeout, [&] {
    if (watch.armed()) {
      ++missed;  // not shown before the next press was due
      watch.disarm();
    }
    if (Steady::now() + std::chrono::milliseconds(gap_ms.max()) >= end) return;
    watch.arm();
    QTest::mouseClick(measure, Qt::LeftButton);
    ++presses;
    press.start(gap_ms(jitter));
  });
  press.start(0);
  run_for(static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - Steady::now()).count()));
  const double wall_s = ms_between(t0, Steady::now()) / 1000.0;
  const double cpu_s = cpu_seconds() - cpu0;
  panel.close();
  panel.join_threads();

  // The protocol's own share of a key's way to the screen, from its fixed
  // pauses: the key waits for the next poll (uniform over one poll cycle
  // of 80 + 30 ms), the answer is read 80 ms after the request, the render
  // loop takes it at its next 20 ms cycle, the window repaints at its next
  // 30 ms tick. Each wait is uniform, so the sum's median is the sum of
  // the halves: 55 + 80 + 10 + 15 ms.
  const double poll_cycle = link_response_wait_ms + link_settle_ms;
  const double protocol_ms =
      poll_cycle / 2.0 + link_response_wait_ms + render_cycle_ms / 2.0 + CvistarDlg::timer_period_ms / 2.0;
  const double lowest_ms = link_response_wait_ms;  // every wait but the read's at its shortest
  const double highest_ms = poll_cycle + link_response_wait_ms + render_cycle_ms + CvistarDlg::timer_period_ms;

  const std::vector<double>& s = watch.samples();
  const double median = percentile(s, 0.5);
  std::printf("session_seconds %.1f s\n", wall_s);
  std::printf("synchronised_after %.0f ms\n", sync_ms);
  std::printf("cpu_per_session_second %.1f ms/s\n", cpu_s / wall_s * 1000.0);
  std::printf("peak_rss %ld KiB\n", peak_rss_kib());
  std::printf("presses %d\n", presses);
  std::printf("missed %d\n", missed);
  std::printf("latency_median %.1f ms\n", median);
  std::printf("latency_p10 %.1f ms\n", percentile(s, 0.1));
  std::printf("latency_p90 %.1f ms\n", percentile(s, 0.9));
  std::printf("latency_max %.1f ms\n", s.empty() ? 0.0 : *std::max_element(s.begin(), s.end()));
  std::printf("protocol_median %.1f ms\n", protocol_ms);
  std::printf("protocol_range %.0f..%.0f ms\n", lowest_ms, highest_ms);
  std::printf("protocol_share %.0f %%\n", median > 0.0 ? protocol_ms / median * 100.0 : 0.0);
  return s.empty() ? 1 : 0;
}

}  // namespace
}  // namespace vr

int main(int argc, char** argv) { return vr::run(argc, argv); }
