// The program's own link logic and render loop run together in virtual
// time: no real sleeping, and the same result on every run.
//
// The link thread, the render thread and a driver (the caller) share one
// cooperative clock, so only one of them runs at any moment and time jumps
// from one wake-up to the next. The driver lets time pass by sleeping on
// the clock and may press keys meanwhile; when it returns, the layer slots
// are taken exactly as they stand at that virtual moment.
#pragma once

#include <cstdint>
#include <functional>

#include <optional>

#include "link/link_control.h"
#include "link/session/capture_reader.h"
#include "link/session/cooperative_clock.h"
#include "link/transport.h"
#include "render/render_loop.h"
#include "screen/screen_store.h"

namespace vr {

struct OfflineSession {
  Transport& transport;   // must use `clock` for any time it takes
  CooperativeClock& clock;
  LinkControl& link;
  CycleObserver* observer = nullptr;  // told of every render cycle, e.g. a history
  // The link thread's clock when not `clock` itself: a replay's, which
  // paces the link on `clock` (ReplayTransport::link_clock).
  Clock* link_clock = nullptr;
};

// Runs the render start-up and then both loops until `drive` returns, and
// copies the slots and their visible flags at that moment into `result`.
// Returns the virtual time at which `drive` returned.
std::uint32_t run_offline_session(OfflineSession& session, const std::function<void()>& drive,
                                  ScreenStore& result);

// What vr520-render draws: the capture replayed through both loops, on the
// capture's own timeline, until virtual time `at_ms`, or, without it, until the replay has ended and
// `settle_ms` more have passed. Ends for any capture: the replay ends when
// either the recorded writes or reads run out, and no transfer lasts longer
// than the link's longest time-out. Returns the virtual time at the end.
inline constexpr std::uint32_t settle_after_replay_ms = 500;
std::uint32_t render_capture(CaptureReader reader, std::optional<std::uint32_t> at_ms, ScreenStore& result,
                             std::uint32_t settle_ms = settle_after_replay_ms);

}  // namespace vr
