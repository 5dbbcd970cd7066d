// The few values the window and the link thread share, in one record that
// both are given by reference. Each has one writer: the window writes the
// key pair and the stop request, the link thread writes connection_state.
#pragma once

#include <atomic>
#include <cstdint>

#include "link/link_status.h"

namespace vr {

inline constexpr std::int32_t connection_offline = 0;
inline constexpr std::int32_t connection_linked = 1;        // requests accepted, not synchronised
inline constexpr std::int32_t connection_synchronised = 2;  // responses are decoded

struct LinkControl {
  std::atomic<std::int32_t> connection_state{connection_offline};
  std::atomic<std::uint8_t> pending_key{0};
  std::atomic<std::uint32_t> key_press_count{0};
  // Set by the window when it goes away; the link thread ends after the
  // step it is running.
  std::atomic<bool> stop_requested{false};
  // Why no instrument is linked, for the window and standard error.
  LinkStatus status;
};

// The window's side of a key press or knob step: forwarded only while an
// instrument is linked. The code is stored before the count moves, so a
// request that sees the new count also carries the new code.
inline bool press_key(LinkControl& control, std::uint8_t key_code) {
  if (control.connection_state.load(std::memory_order_relaxed) == connection_offline) return false;
  control.pending_key.store(key_code, std::memory_order_relaxed);
  control.key_press_count.fetch_add(1, std::memory_order_release);
  return true;
}

}  // namespace vr
