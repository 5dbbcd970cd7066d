#include "engine/panel_engine.h"

#include <pthread.h>

namespace vr {

PanelEngine::PanelEngine(ScreenStore& screen, LinkControl& link, Transport& transport, Clock& clock,
                         SessionHistory* history, Clock* link_clock)
    : screen_(screen),
      link_(link),
      clock_(clock),
      history_(history),
      render_state_(std::make_unique<RenderState>()),
      link_thread_(link, mirror_, transport, link_clock != nullptr ? *link_clock : clock) {}

PanelEngine::~PanelEngine() {
  request_stop();
  join();
}

void PanelEngine::start() {
  // The render thread first: it draws the whole screen from the initial
  // state at once, so the panel is complete with no instrument attached.
  if (!render_thread_.joinable()) {
    render_thread_ = start_render_thread(RenderContext{screen_, mirror_, measurements_, clock_}, *render_state_,
                                         render_control_, history_);
    // Named, so that top and /proc tell the threads apart.
    pthread_setname_np(render_thread_.native_handle(), "vr-render");
  }
  link_thread_.start();
}

void PanelEngine::request_stop() {
  link_.stop_requested.store(true);
  render_control_.stop_requested.store(true, std::memory_order_release);
}

void PanelEngine::join() {
  // The render thread ends within a cycle; the link may be inside a
  // transfer and take up to about two seconds.
  stop_render_thread(render_control_, render_thread_);
  link_thread_.stop_and_join();
}

bool PanelEngine::spectrum(SpectrumCopy& out) {
  out = render_state_->spectrum_shown.copy();
  return out.version != 0;
}

bool PanelEngine::snapshot(Mirror& out) {
  std::lock_guard<std::mutex> guard(mirror_.lock);
  out = mirror_.data;
  return true;
}

}  // namespace vr
