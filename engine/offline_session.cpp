/*
 * Runs the render loop and the link loop on two threads against a shared cooperative clock while
 * the caller's function drives time forward, then copies out the screen layers. render_capture()
 * uses this with a replayed capture as the transport and a driver that only sleeps. The layers are
 * copied before either loop is told to stop, so the shutdown cannot alter the result.
 */
#include "engine/offline_session.h"

#include <memory>
#include <thread>

#include "link/link_thread.h"
#include "link/mirror.h"
#include "link/session/replay.h"
#include "readouts/measure.h"
#include "render/render_loop.h"

namespace vr {
namespace {

void copy_slots(ScreenStore& from, ScreenStore& to) {
  // Takes both locks together without risk of deadlock, whatever order another thread takes them
  // in.
  std::scoped_lock both(from.lock, to.lock);
  to.layer_slots = from.layer_slots;
  to.layer_visible = from.layer_visible;
}

}  // namespace

std::uint32_t run_offline_session(OfflineSession& s, const std::function<void()>& drive,
                                  ScreenStore& result) {
  // Large records: kept off the stack.
  auto screen = std::make_unique<ScreenStore>();
  auto mirror = std::make_unique<SharedMirror>();
  auto measurements = std::make_unique<Measurements>();
  auto render_state = std::make_unique<RenderState>();
  RenderControl render_control;
  RenderContext context{*screen, *mirror, *measurements, s.clock};
  LinkThread link(s.link, *mirror, s.transport, s.link_clock != nullptr ? *s.link_clock : s.clock);

  // The same order as the window: the render thread first, then the link.
  const int driver = s.clock.add_participant();
  const int renderer = s.clock.add_participant();
  const int linker = s.clock.add_participant();
  s.clock.attach(driver);

  std::thread render_thread([&] {
    s.clock.attach(renderer);
    render_thread_main(context, *render_state, render_control, s.observer);
    s.clock.leave();
  });
  std::thread link_thread([&] {
    s.clock.attach(linker);
    link.run();
    s.clock.leave();
  });

  drive();
  // Nothing else runs until this participant sleeps or leaves.
  const std::uint32_t stopped_at = s.clock.now_ms();
  copy_slots(*screen, result);

  render_control.stop_requested.store(true, std::memory_order_release);
  s.link.stop_requested.store(true, std::memory_order_release);
  // The driver has to leave before it joins: while it held its turn, neither loop could run on to
  // see its stop flag, and the joins would wait forever.
  s.clock.leave();
  render_thread.join();
  link_thread.join();
  return stopped_at;
}

std::uint32_t render_capture(CaptureReader reader, std::optional<std::uint32_t> at_ms, ScreenStore& result,
                             std::uint32_t settle_ms) {
  constexpr std::uint32_t poll_ms = 10;
  CooperativeClock clock;
  LinkControl link;
  ReplayTransport replay(std::move(reader), clock, nullptr, &link);
  OfflineSession session{replay, clock, link, nullptr, &replay.link_clock()};
  return run_offline_session(
      session,
      [&] {
        if (at_ms) {
          clock.sleep_ms(*at_ms);
          return;
        }
        while (!replay.exhausted()) clock.sleep_ms(poll_ms);
        clock.sleep_ms(settle_ms);
      },
      result);
}

}  // namespace vr
