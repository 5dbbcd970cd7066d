// A session of the front panel on the emulated instrument in real time,
// timing each key press to the repaint that shows its effect.
//
// The window, its render and link threads and the emulated instrument run
// as `vr520-panel --simulate` runs them, under the offscreen platform
// unless another is given. After synchronising it opens the MEASURE menu;
// then about every half second it clicks MEASURE (which toggles the menu's
// highlight, a change of slot 11) and takes the time from the click to the
// end of the first window update that painted the screen picture with slot
// 11 changed (painted and flushed, not only begun). The press times are
// drawn from a seed of their own in each run (printed, so a run can be
// repeated), so they fall at every phase of the link's poll.
//
// The figures are the mean with its 95 % confidence interval, and the
// part of it beyond the protocol's fixed pauses. Most of the spread is the
// wait for the next poll (0 to 110 ms), which the link's writes show: each
// press is paired with the first request written after it, and the time
// from that request to the end of the paint, less the pauses that follow a
// request (the 80 ms before the answer is read, on average half a render
// cycle, the render loop's 30 ms pause after new settings), is the time
// beyond the protocol, with a
// confidence interval from that narrower spread.
//
// Usage: bench_session_latency [SECONDS [SEED]]   (default 180 s, a random seed)
// Prints one line per figure, "name value unit", for scripts to read.
#include <QApplication>
#include <QEvent>
#include <QPushButton>
#include <QEventLoop>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <mutex>

#include "app/vistar_dlg.h"
#include "bench/emulated_panel.h"
#include "bench/session_common.h"
#include "bench/session_window.h"
#include "link/link_thread.h"
#include "render/render_loop.h"

namespace vr {
namespace {

using namespace vr::bench;

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  const double at = p * static_cast<double>(v.size() - 1);
  const auto lo = static_cast<std::size_t>(at);
  const std::size_t hi = std::min(lo + 1, v.size() - 1);
  return v[lo] + (v[hi] - v[lo]) * (at - static_cast<double>(lo));
}

// The emulated instrument with the times of its recent writes (requests)
// kept, numbered from 1.
class WriteClock final : public Transport {
 public:
  explicit WriteClock(Transport& inner) : inner_(inner) {}
  int write(int pipe, const std::uint8_t* buffer, int length, int timeout_ms) override {
    {
      std::lock_guard<std::mutex> hold(lock_);
      ++writes_;
      times_[writes_ % times_.size()] = Steady::now();
    }
    return inner_.write(pipe, buffer, length, timeout_ms);
  }
  int read(int pipe, std::uint8_t* buffer, int length, int timeout_ms) override {
    return inner_.read(pipe, buffer, length, timeout_ms);
  }
  std::uint64_t count() {
    std::lock_guard<std::mutex> hold(lock_);
    return writes_;
  }
  // The time of write `n`, if it has happened and is still kept.
  std::optional<Steady::time_point> time_of(std::uint64_t n) {
    std::lock_guard<std::mutex> hold(lock_);
    if (n == 0 || n > writes_ || writes_ - n >= times_.size()) return std::nullopt;
    return times_[n % times_.size()];
  }

 private:
  Transport& inner_;
  std::mutex lock_;
  std::array<Steady::time_point, 16> times_{};
  std::uint64_t writes_ = 0;
};

// Times each armed press to the end of the first update of the window in
// which the screen picture was painted with slot 11 changed from before
// the press. Installed on the window (its update requests: paint and
// flush) and on the screen picture (its paint events).
class RepaintWatch : public QObject {
 public:
  RepaintWatch(ScreenStore& screen, QWidget& window, QWidget& view, WriteClock& writes)
      : screen_(screen), window_(window), view_(view), writes_(writes) {}

  void arm() {
    std::lock_guard<std::mutex> hold(screen_.lock);
    before_ = screen_.layer_slots[11];
    pressed_ = Steady::now();
    writes_before_ = writes_.count();
    armed_ = true;
    painted_changed_ = false;
  }
  bool armed() const { return armed_; }
  void disarm() { armed_ = false; }
  const std::vector<double>& samples() const { return samples_; }
  // Per sample: from the first request written after the press to the end
  // of the paint; negative when that request is no longer known.
  const std::vector<double>& after_request() const { return after_request_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (!armed_) return false;
    if (watched == &view_ && event->type() == QEvent::Paint) {
      std::lock_guard<std::mutex> hold(screen_.lock);
      if (screen_.layer_slots[11] != before_) painted_changed_ = true;
      return false;
    }
    if (watched == &window_ && event->type() == QEvent::UpdateRequest) {
      // Handled here so that the clock stops once painting and flushing
      // have ended.
      const bool handled = static_cast<QObject&>(window_).event(event);
      if (painted_changed_) {
        const auto now = Steady::now();
        samples_.push_back(ms_between(pressed_, now));
        // The request that carried the press is the first written after it.
        const std::optional<Steady::time_point> request = writes_.time_of(writes_before_ + 1);
        after_request_.push_back(request ? ms_between(*request, now) : -1.0);
        armed_ = false;
      }
      return handled;
    }
    return false;
  }

 private:
  ScreenStore& screen_;
  QWidget& window_;
  QWidget& view_;
  WriteClock& writes_;
  Plane before_{};
  Steady::time_point pressed_{};
  std::uint64_t writes_before_ = 0;
  std::vector<double> after_request_;
  bool armed_ = false;
  bool painted_changed_ = false;
  std::vector<double> samples_;
};

int run(int argc, char** argv) {
  const double session_s = argc > 1 ? std::atof(argv[1]) : 180.0;
  const unsigned seed = argc > 2 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 0)) : std::random_device{}();
  if (!(session_s > 0.0)) {
    std::fprintf(stderr, "usage: bench_session_latency [SECONDS [SEED]]\n");
    return 2;
  }
  offscreen_unless_given();
  QApplication app(argc, argv);

  EmulatedParts parts;
  WriteClock writes(parts.instrument);
  const auto t0 = Steady::now();
  const double cpu0 = process_cpu_seconds();
  EmulatedPanel session(parts, writes);
  CvistarDlg& panel = session.window;
  QWidget* view = panel.screen_view();
  QPushButton* measure = button_labelled(panel, QStringLiteral("MEASURE"));
  if (view == nullptr || measure == nullptr) {
    std::fprintf(stderr, "bench_session_latency: no screen picture or MEASURE button in the window\n");
    return 1;
  }
  RepaintWatch watch(*parts.screen, panel, *view, writes);
  view->installEventFilter(&watch);
  panel.installEventFilter(&watch);

  // The waits run the window's own event loop, as the program does, so
  // timers and paints are handled the moment they are due.
  if (!run_until([&] { return parts.link.connection_state.load() == connection_synchronised; }, 5000)) {
    std::fprintf(stderr, "bench_session_latency: the link never synchronised\n");
    return 1;
  }
  const double sync_ms = ms_between(t0, Steady::now());
  QTest::mouseClick(measure, Qt::LeftButton);  // opens the menu; the toggles follow
  run_for(500);

  std::mt19937 jitter(seed);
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
  const double cpu_s = process_cpu_seconds() - cpu0;
  session.close();

  // The protocol's own share of a key's way to the screen, from its fixed
  // pauses: the key waits for the next poll (uniform over one poll cycle
  // of 80 + 30 ms), the answer is read 80 ms after the request, the render
  // loop takes it at its next 20 ms cycle and, the press having changed the
  // settings, pauses 30 ms before it draws on, and the window is woken at
  // the end of that cycle. Each wait but the fixed ones is uniform, so the
  // mean of the sum is 55 + 80 + 10 + 30 ms.
  const double poll_cycle = link_response_wait_ms + link_settle_ms;
  const double protocol_ms =
      poll_cycle / 2.0 + link_response_wait_ms + render_cycle_ms / 2.0 + settings_pause_ms;
  // Every wait but the fixed ones at its shortest, or at its longest.
  const double lowest_ms = link_response_wait_ms + settings_pause_ms;
  const double highest_ms = poll_cycle + link_response_wait_ms + render_cycle_ms + settings_pause_ms;

  const std::vector<double>& s = watch.samples();
  // Mean and 95 % half-interval (the normal quantile, sound for the
  // hundreds of presses of a run).
  const auto mean_ci = [](const std::vector<double>& v) {
    const double n = static_cast<double>(v.size());
    double mean = 0.0, var = 0.0;
    for (double x : v) mean += x / n;
    for (double x : v) var += (x - mean) * (x - mean) / std::max(n - 1.0, 1.0);
    return std::pair<double, double>{mean, n > 1.0 ? 1.96 * std::sqrt(var / n) : 0.0};
  };
  const auto [mean, half_ci] = mean_ci(s);
  // From the request that carried the press: what follows is the 80 ms
  // before the answer is read, half a render cycle on average, the 30 ms
  // settings pause, and the work.
  std::vector<double> paired;
  for (double v : watch.after_request())
    if (v >= 0.0) paired.push_back(v);
  const double after_request_pauses = link_response_wait_ms + render_cycle_ms / 2.0 + settings_pause_ms;
  const auto [paired_mean, paired_ci] = mean_ci(paired);
  std::printf("seed %u\n", seed);
  std::printf("session_seconds %.1f s\n", wall_s);
  std::printf("synchronised_after %.0f ms\n", sync_ms);
  std::printf("cpu_per_session_second %.1f ms/s\n", cpu_s / wall_s * 1000.0);
  std::printf("peak_rss %ld KiB\n", peak_rss_kib());
  std::printf("presses %d\n", presses);
  std::printf("missed %d\n", missed);
  std::printf("latency_mean %.2f ms\n", mean);
  std::printf("latency_ci95 %.2f ms\n", half_ci);
  std::printf("latency_median %.1f ms\n", percentile(s, 0.5));
  std::printf("latency_p10 %.1f ms\n", percentile(s, 0.1));
  std::printf("latency_p90 %.1f ms\n", percentile(s, 0.9));
  std::printf("latency_max %.1f ms\n", s.empty() ? 0.0 : *std::max_element(s.begin(), s.end()));
  std::printf("protocol_mean %.1f ms\n", protocol_ms);
  std::printf("protocol_range %.0f..%.0f ms\n", lowest_ms, highest_ms);
  std::printf("beyond_protocol %.2f ms\n", mean - protocol_ms);
  std::printf("paired_presses %zu\n", paired.size());
  std::printf("request_to_paint_mean %.2f ms\n", paired_mean);
  std::printf("after_request_pauses %.1f ms\n", after_request_pauses);
  std::printf("beyond_protocol_paired %.2f ms\n", paired_mean - after_request_pauses);
  std::printf("beyond_protocol_paired_ci95 %.2f ms\n", paired_ci);
  return s.empty() ? 1 : 0;
}

}  // namespace
}  // namespace vr

int main(int argc, char** argv) { return vr::run(argc, argv); }
