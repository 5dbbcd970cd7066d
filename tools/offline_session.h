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

#include "link/link_control.h"
#include "link/session/cooperative_clock.h"
#include "link/transport.h"
#include "screen/screen_store.h"

namespace vr {

struct OfflineSession {
  Transport& transport;   // must use `clock` for any time it takes
  CooperativeClock& clock;
  LinkControl& link;
};

// Runs the render start-up and then both loops until `drive` returns, and
// copies the slots and their visible flags at that moment into `result`.
// Returns the virtual time at which `drive` returned.
std::uint32_t run_offline_session(OfflineSession& session, const std::function<void()>& drive,
                                  ScreenStore& result);

}  // namespace vr
