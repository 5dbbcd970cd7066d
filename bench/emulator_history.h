// A history of the emulated instrument's session with both channels on
// and the measure menu open (the readouts' share of each step counts),
// filled in virtual time; made once per benchmark program and kept for its
// life, as every benchmark of the program steps through the same one.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/history.h"
#include "engine/offline_session.h"
#include "link/key_codes.h"
#include "link/session/cooperative_clock.h"
#include "sim/emulator.h"

namespace vr::bench {

inline SessionHistory* emulator_history(std::uint32_t virtual_ms) {
  auto* h = new SessionHistory();
  CooperativeClock clock;
  sim::EmulatedInstrument instrument(clock);
  LinkControl link;
  OfflineSession session{instrument, clock, link, h};
  auto result = std::make_unique<ScreenStore>();
  run_offline_session(
      session,
      [&] {
        press_key(link, key::ch2_menu);
        clock.sleep_ms(400);
        press_key(link, key::measure);
        clock.sleep_ms(virtual_ms);
      },
      *result);
  return h;
}

}  // namespace vr::bench
