// The few values the window and the link thread share, in one record that
// both are given by reference. The window (and any other source of key
// presses) pushes into `keys`, the link thread takes from it; the window
// writes the stop request, the link thread writes connection_state.
#pragma once

#include <atomic>
#include <cstdint>

#include "link/key_queue.h"
#include "link/link_identity.h"
#include "link/link_status.h"
#include "link/record_notice.h"

namespace vr {

inline constexpr std::int32_t connection_offline = 0;
inline constexpr std::int32_t connection_linked = 1;        // requests accepted, not synchronised
inline constexpr std::int32_t connection_synchronised = 2;  // responses are decoded

struct LinkControl {
  std::atomic<std::int32_t> connection_state{connection_offline};
  // Presses waiting for a request, one per request, in order.
  KeyQueue keys;
  // The last code accepted and how many were accepted: what the window
  // pressed, for its own use. The link reads neither.
  std::atomic<std::uint8_t> pending_key{0};
  std::atomic<std::uint32_t> key_press_count{0};
  // Set by the window when it goes away; the link thread ends after the
  // step it is running.
  std::atomic<bool> stop_requested{false};
  // Why no instrument is linked, for the window and standard error.
  LinkStatus status;
  // How the link reaches its instrument, for *IDN? and remote clients.
  SharedLinkIdentity identity;
  // Told by the link thread of each payload that brought a channel record;
  // the measurements and a recording sleep on it.
  LinkRecords records;
};

// What became of a press. True only when queued, so a caller that needs
// no cause tests it as a bool; one that reports the refusal says which.
struct KeyPress {
  enum Cause : std::uint8_t { queued, offline, queue_full };
  Cause cause = queued;
  explicit operator bool() const { return cause == queued; }
};

// A key press or knob step for the instrument: queued only while an
// instrument is linked and while the queue has room. Safe from any thread.
inline KeyPress press_key(LinkControl& control, std::uint8_t key_code) {
  if (control.connection_state.load(std::memory_order_relaxed) == connection_offline) return {KeyPress::offline};
  if (!control.keys.push(key_code)) return {KeyPress::queue_full};
  control.pending_key.store(key_code, std::memory_order_relaxed);
  control.key_press_count.fetch_add(1, std::memory_order_release);
  return {KeyPress::queued};
}

}  // namespace vr
