// The running program's engine: the shared mirror, the measurements, the
// render thread and the link thread over a transport. The application
// object starts it and stops it; the screen store and the link control
// record it is given outlive it.
#pragma once

#include <memory>
#include <thread>

#include "engine/engine_threads.h"
#include "engine/engine_view.h"
#include "engine/history.h"
#include "link/clock.h"
#include "link/link_control.h"
#include "link/link_thread.h"
#include "link/mirror.h"
#include "link/transport.h"
#include "readouts/measure.h"
#include "render/render_loop.h"
#include "screen/screen_store.h"

namespace vr {

class PanelEngine final : public EngineThreads, public EngineView {
 public:
  // `history`, when given, keeps what the render thread takes; it must
  // outlive the engine. The link thread runs on `link_clock` when one is
  // given (a replay paces the link on its own), on `clock` otherwise.
  PanelEngine(ScreenStore& screen, LinkControl& link, Transport& transport, Clock& clock,
              SessionHistory* history = nullptr, Clock* link_clock = nullptr);
  PanelEngine(const PanelEngine&) = delete;
  PanelEngine& operator=(const PanelEngine&) = delete;
  // Stops and joins whatever still runs.
  ~PanelEngine() override;

  void start() override;
  void request_stop() override;
  void join() override;
  // A consistent copy of the shared mirror, taken under its lock for the
  // time of the copy only; it may run while both threads do.
  bool snapshot(Mirror& out) override;
  bool spectrum(SpectrumCopy& out) override;

 private:
  ScreenStore& screen_;
  LinkControl& link_;
  Clock& clock_;
  SessionHistory* history_;
  SharedMirror mirror_;
  Measurements measurements_;
  std::unique_ptr<RenderState> render_state_;  // large: kept off the stack
  RenderControl render_control_;
  std::thread render_thread_;
  LinkThread link_thread_;
};

}  // namespace vr
