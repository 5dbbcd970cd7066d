// The window's step through the history: one record on from the shown one
// (the history's player, the picture compared and composed again, the
// repaint asked for and done), at 1 x and 4 x, with persistence off and
// at 128 records; the history is a minute of both channels of the emulated
// instrument with the measure menu open.
#include <benchmark/benchmark.h>

#include <QApplication>

#include <cstdio>
#include <memory>

#include "app/persistence.h"
#include "app/vistar_dlg.h"
#include "bench/emulator_history.h"
#include "engine/history.h"

namespace vr {
namespace {

// Off screen on a 1920 x 1200 screen, which holds the window at 4 x.
QApplication& need_widgets() {
  static QApplication* app = [] {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
      static const char config[] = "/tmp/vr520-bench-screens.json";
      if (std::FILE* f = std::fopen(config, "w")) {
        std::fputs(R"({"screens": [{"name": "big", "x": 0, "y": 0, "width": 1920, "height": 1200,)"
                   R"( "logicalDpi": 96, "logicalBaseDpi": 96}]})",
                   f);
        std::fclose(f);
      }
      qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + config);
    }
    static int argc = 1;
    static char name[] = "vr520-bench";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
  }();
  return *app;
}

SessionHistory& one_minute() {
  static SessionHistory* history = bench::emulator_history(60'000);
  return *history;
}

void BM_WindowStep(benchmark::State& st) {
  need_widgets();
  SessionHistory& history = one_minute();
  auto screen = std::make_unique<ScreenStore>();
  LinkControl link;
  CvistarDlg panel(*screen, link, nullptr);
  panel.set_history(&history);
  panel.show();
  panel.set_zoom(static_cast<int>(st.range(0)));
  panel.set_persistence(static_cast<int>(st.range(1)));
  QApplication::processEvents();
  const HistorySpan span = history.span();
  panel.seek_history(span.first);
  for (auto _ : st) {
    if (panel.shown_record() + 1 >= span.end) panel.seek_history(span.first);  // one jump in hundreds of steps
    panel.step_history(+1);
    QApplication::processEvents();  // the repaint it asked for
  }
  st.counters["records"] = static_cast<double>(span.end - span.first);
  st.counters["shown_zoom"] = panel.zoom();
}
BENCHMARK(BM_WindowStep)
    ->ArgNames({"zoom", "persistence"})
    ->Args({1, persistence_off})
    ->Args({4, persistence_off})
    ->Args({1, 128})
    ->Args({4, 128})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vr
