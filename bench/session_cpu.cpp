// The CPU a session of the front panel costs while the user only watches:
// the window, its render and link threads and the emulated instrument in
// one process, assembled as `vr520-panel --simulate` assembles them, left
// alone for a number of seconds after the link has synchronised.
//
// The emulator's own share is measured apart: every call into it is timed
// in CPU time of the link thread that makes it, so the rest is what the
// program itself costs. The window thread's share is given as well.
//
// With --measurements the live measurements run beside the engine, as the
// program runs them; --measure-window also opens the measurement window.
//
// Usage: bench_session_cpu [--seconds N] [--zoom 1..4|fit] [--maximised] [--both-channels]
//                          [--measurements] [--measure-window]
// Prints one line per figure, "name value unit", for scripts to read.
#include <QApplication>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "app/panel_settings.h"
#include "app/vistar_dlg.h"
#include "bench/emulated_panel.h"
#include "bench/session_common.h"
#include "bench/session_window.h"
#include "engine/measurements.h"

namespace vr {
namespace {

using namespace vr::bench;

// The emulated instrument with the CPU time spent inside it counted.
class TimedTransport final : public Transport {
 public:
  explicit TimedTransport(Transport& inner) : inner_(inner) {}
  int write(int pipe, const std::uint8_t* buffer, int length, int timeout_ms) override {
    const double t0 = thread_cpu_seconds();
    const int n = inner_.write(pipe, buffer, length, timeout_ms);
    add(t0);
    return n;
  }
  int read(int pipe, std::uint8_t* buffer, int length, int timeout_ms) override {
    const double t0 = thread_cpu_seconds();
    const int n = inner_.read(pipe, buffer, length, timeout_ms);
    add(t0);
    return n;
  }
  double cpu_seconds() const { return static_cast<double>(ns_.load()) / 1e9; }
  void reset() { ns_.store(0); }

 private:
  void add(double t0) { ns_.fetch_add(static_cast<long long>((thread_cpu_seconds() - t0) * 1e9)); }
  Transport& inner_;
  std::atomic<long long> ns_{0};
};

struct Args {
  double seconds = 20.0;
  int zoom = 1;
  bool maximised = false;
  bool both_channels = false;
  bool measurements = false;
  bool measure_window = false;
};

bool parse(int argc, char** argv, Args& a) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--seconds" && has_value) {
      a.seconds = std::atof(argv[++i]);
      if (!(a.seconds > 0.0)) return false;
    } else if (arg == "--zoom" && has_value) {
      const std::string z = argv[++i];
      a.zoom = z == "fit" ? PanelSettings::fit_zoom : std::atoi(z.c_str());
      if (z != "fit" && (a.zoom < 1 || a.zoom > PanelSettings::max_zoom)) return false;
    } else if (arg == "--maximised") {
      a.maximised = true;
    } else if (arg == "--both-channels") {
      a.both_channels = true;
    } else if (arg == "--measurements") {
      a.measurements = true;
    } else if (arg == "--measure-window") {
      a.measurements = a.measure_window = true;
    } else {
      return false;
    }
  }
  return true;
}

int run(int argc, char** argv) {
  Args args;
  if (!parse(argc, argv, args)) {
    std::fprintf(stderr,
                 "usage: bench_session_cpu [--seconds N] [--zoom 1..4|fit] [--maximised] [--both-channels] "
                 "[--measurements] [--measure-window]\n");
    return 2;
  }
  offscreen_unless_given();
  QApplication app(argc, argv);

  EmulatedParts parts;
  TimedTransport timed(parts.instrument);
  EmulatedPanel session(parts, timed);
  CvistarDlg& panel = session.window;
  LiveMeasurements measurements(session.engine, parts.link.records, parts.clock);
  if (args.measurements) {
    measurements.start();
    panel.set_measurements(&measurements);
  }
  if (args.maximised) {
    // Without a window manager nobody acts on "maximised": take the screen.
    if (const QScreen* where = panel.screen()) panel.setGeometry(where->availableGeometry());
  } else {
    panel.set_zoom(args.zoom);
  }
  if (!run_until([&] { return parts.link.connection_state.load() == connection_synchronised; }, 5000)) {
    std::fprintf(stderr, "bench_session_cpu: the link never synchronised\n");
    return 1;
  }
  if (args.both_channels) {
    // CH2 MENU twice: the first opens the menu, the second shows CH2 on screen as well.
    QPushButton* ch2 = button_labelled(panel, QStringLiteral("CH2 MENU"));
    if (ch2 == nullptr) return 1;
    QTest::mouseClick(ch2, Qt::LeftButton);
    run_for(400);
    QTest::mouseClick(ch2, Qt::LeftButton);
  }
  if (args.measure_window) panel.toggle_measurements();
  run_for(1000);  // settle: the menu and the first records drawn

  timed.reset();
  const CvistarDlg::RepaintStats stats0 = panel.repaint_stats();
  const auto t0 = Steady::now();
  const double cpu0 = process_cpu_seconds();
  const double window0 = thread_cpu_seconds();
  const auto wakes0 = thread_wakes();
  run_for(static_cast<int>(args.seconds * 1000.0));
  const auto wakes = thread_wakes();
  const double wall_s = ms_between(t0, Steady::now()) / 1000.0;
  const double cpu_s = process_cpu_seconds() - cpu0;
  const double window_s = thread_cpu_seconds() - window0;
  const double emulator_s = timed.cpu_seconds();
  const CvistarDlg::RepaintStats& stats = panel.repaint_stats();
  const auto moves = static_cast<double>(stats.counter_moves - stats0.counter_moves);
  const auto repaints = static_cast<double>(stats.repaints - stats0.repaints);
  const auto rows = static_cast<double>(stats.rows - stats0.rows);
  const auto pixels = static_cast<double>(stats.pixels - stats0.pixels);
  const QRectF picture = panel.picture_rect();
  measurements.request_stop();
  session.close();
  measurements.join();

  std::printf("session_seconds %.1f s\n", wall_s);
  std::printf("window_size %dx%d px\n", panel.width(), panel.height());
  std::printf("picture_size %.0fx%.0f px\n", picture.width(), picture.height());
  std::printf("cpu_per_second %.2f ms/s\n", cpu_s / wall_s * 1000.0);
  std::printf("emulator_per_second %.2f ms/s\n", emulator_s / wall_s * 1000.0);
  std::printf("program_per_second %.2f ms/s\n", (cpu_s - emulator_s) / wall_s * 1000.0);
  std::printf("window_thread_per_second %.2f ms/s\n", window_s / wall_s * 1000.0);
  std::printf("counter_moves_per_second %.1f /s\n", moves / wall_s);
  std::printf("repaints_per_second %.1f /s\n", repaints / wall_s);
  std::printf("rows_per_repaint %.0f rows\n", repaints > 0 ? rows / repaints : 0.0);
  std::printf("pixels_per_repaint %.0f px\n", repaints > 0 ? pixels / repaints : 0.0);
  std::printf("peak_rss %ld KiB\n", peak_rss_kib());
  print_thread_wakes(wakes0, wakes, wall_s);
  return 0;
}

}  // namespace
}  // namespace vr

int main(int argc, char** argv) { return vr::run(argc, argv); }
