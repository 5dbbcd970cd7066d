// The front panel on the emulated instrument in one process, wired as
// `vr520-panel --simulate` wires it: the engine over the emulator (or over
// a transport of the caller's around it), the window reading the engine,
// the threads started once the window is built, asked to stop as the
// window closes and joined after it. For the session benchmarks and the
// tools that grab the window; a header alone, so the tools reach it with
// the benchmarks off.
#pragma once

#include <QObject>

#include <memory>

#include "app/vistar_dlg.h"
#include "engine/panel_engine.h"
#include "link/clock.h"
#include "link/link_control.h"
#include "screen/screen_store.h"
#include "sim/emulator.h"

namespace vr::bench {

// The instrument, and what the engine and the window share; they outlive
// the panel made over them.
struct EmulatedParts {
  SystemClock clock;
  sim::EmulatedInstrument instrument{clock};
  std::unique_ptr<ScreenStore> screen = std::make_unique<ScreenStore>();  // large: kept off the stack
  LinkControl link;
};

class EmulatedPanel {
 public:
  // Over `transport`: parts.instrument, or a transport around it. The
  // window is shown and the threads run on return.
  EmulatedPanel(EmulatedParts& parts, Transport& transport)
      : engine(*parts.screen, parts.link, transport, parts.clock), window(*parts.screen, parts.link, &engine) {
    QObject::connect(&window, &CvistarDlg::closing, [this] { engine.request_stop(); });
    engine.start();
    window.show();
  }
  EmulatedPanel(const EmulatedPanel&) = delete;
  EmulatedPanel& operator=(const EmulatedPanel&) = delete;

  // Closes the window, which asks the threads to stop, and waits for them.
  // Without it the window goes first and the engine then stops its threads.
  void close() {
    window.close();
    engine.join();
  }

  PanelEngine engine;
  CvistarDlg window;
};

}  // namespace vr::bench
