// cursor_shots: the front panel on the emulated instrument with its cursors,
// and in the spectrum view with the frequency cursor and the peak table,
// grabbed from the display for the documentation. Run it under Xvfb with
// room for the readout beside the window:
//
//   xvfb-run -a -s "-screen 0 1400x800x24" cursor_shots OUTDIR
//
// writes cursors.png and peaks.png.
#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QScreen>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "app/cursor_overlay.h"
#include "app/cursor_panel.h"
#include "app/vistar_dlg.h"
#include "bench/emulated_panel.h"
#include "sim/emulator.h"
#include "sim/panel.h"
#include "tools/square_wave.h"

namespace vr {
namespace {

void run_for(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    QApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(5);
  }
}

// Presses a key and waits (at most five seconds) until the instrument's
// settings satisfy `done`.
bool press(LinkControl& link, const sim::EmulatedInstrument& sim, std::uint8_t code,
           const std::function<bool(const sim::Panel&)>& done) {
  for (int i = 0; i < 50 && !press_key(link, code); ++i) run_for(100);
  for (int i = 0; i < 50 && !done(sim.panel()); ++i) run_for(100);
  run_for(700);
  return done(sim.panel());
}

// Places the time cursors on two rising edges of CH1 and the voltage
// cursors on its two levels, as read from the trace slot.
void place_on_square(ScreenStore& screen, CursorSettings& c) {
  Plane trace;
  {
    std::lock_guard<std::mutex> hold(screen.lock);
    trace = screen.layer_slots[1];
  }
  const auto [high, low] = square_rows(trace);
  const std::vector<int> edges = rising_edges(trace, high, low);
  if (edges.size() >= 2) {
    place_cursor(c, CursorId::t1, edges[0], 0);
    place_cursor(c, CursorId::t2, edges[1], 0);
  }
  place_cursor(c, CursorId::v1, 0, low);
  place_cursor(c, CursorId::v2, 0, high);
}

// The window and the readout beside it, as the display shows them.
bool grab(const QWidget& window, const QWidget& readout, const std::filesystem::path& path) {
  QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return false;
  const QRect both = window.frameGeometry().united(readout.frameGeometry());
  return screen->grabWindow(0).copy(both).save(QString::fromStdString(path.string()));
}

}  // namespace
}  // namespace vr

int main(int argc, char** argv) {
  using namespace vr;
  if (argc != 2) {
    std::fprintf(stderr, "usage: cursor_shots OUTDIR\n");
    return 2;
  }
  QApplication app(argc, argv);
  const std::filesystem::path out = argv[1];
  std::filesystem::create_directories(out);

  bench::EmulatedParts parts;
  const sim::EmulatedInstrument& sim = parts.instrument;
  LinkControl& link = parts.link;
  int status = 0;
  {
    bench::EmulatedPanel session(parts, parts.instrument);
    CvistarDlg& panel = session.window;
    PanelEngine& engine = session.engine;
    run_for(2000);
    CursorTool& tool = panel.cursors();
    CursorSettings& c = tool.settings();
    c.time_shown = c.volts_shown = true;
    c.selected = CursorId::t2;
    place_on_square(*parts.screen, c);
    tool.panel().show_settings();
    tool.show_panel();
    panel.screen_view()->update();
    run_for(800);
    if (!grab(panel, tool.panel(), out / "cursors.png")) status = 1;

    const auto page_is = [](std::uint8_t page) { return [page](const sim::Panel& p) { return p.state.menu_page == page; }; };
    bool ok = press(link, sim, key::ch2_menu, page_is(sim::page::ch2)) &&
              press(link, sim, key::ch2_menu, [](const sim::Panel& p) { return p.state.ch2_display_on != 0; });
    const sim::VoltsPerDiv before = sim.panel().vdiv[1];
    ok = ok && press(link, sim, key::auto_set, [&](const sim::Panel& p) { return !(p.vdiv[1] == before); }) &&
         press(link, sim, key::math_menu, page_is(sim::page::math)) &&
         press(link, sim, key::f1, [](const sim::Panel& p) { return (p.state.math_setting & 0x80) == 0; });
    for (int i = 0; ok && i < 6 && sim.panel().state.math_setting != 4; ++i) {
      const std::uint8_t op = sim.panel().state.math_setting;
      ok = press(link, sim, key::f1 + 1, [op](const sim::Panel& p) { return p.state.math_setting != op; });
    }
    ok = ok && press(link, sim, knob_code(knob::time_div, -15), [](const sim::Panel& p) { return p.state.fft_rate == 15; }) &&
         press(link, sim, knob_code(knob::time_div, -2), [](const sim::Panel& p) { return p.state.fft_rate == 17; });
    if (!ok) {
      std::fprintf(stderr, "cursor_shots: the spectrum view did not come up\n");
      status = 1;
    }
    c.frequency_shown = true;
    c.selected = CursorId::f;
    // The frequency cursor on the largest peak.
    SpectrumCopy shown;
    auto mirror = std::make_unique<Mirror>();
    if (engine.spectrum(shown) && engine.snapshot(*mirror)) {
      const std::vector<SpectrumPeak> peaks = spectrum_peaks(mirror->state, shown);
      if (!peaks.empty())
        place_cursor(c, CursorId::f,
                     cursor_left + static_cast<int>((peaks[0].bin - shown.scale.first_bin) * 250 / shown.scale.bin_step), 0);
    }
    tool.panel().show_settings();
    tool.refresh();
    panel.screen_view()->update();
    run_for(800);
    if (!grab(panel, tool.panel(), out / "peaks.png")) status = 1;
    session.close();
  }
  return status;
}
