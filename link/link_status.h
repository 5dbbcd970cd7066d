// Why the link does not reach an instrument, as one line of text for the
// window (status area, tooltip, the notice over the screen, the title) and
// for standard error. The transport or the program that owns it sets it;
// the window reads a copy. A cause is said once: setting the same cause and
// text again changes nothing, so a 300 ms retry does not repeat a message.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace vr {

enum class LinkCause : std::int32_t {
  none = 0,           // linked, or nothing to say
  no_device,          // no device with the id asked for
  permission_denied,  // present, but this user may not open it
  busy,               // another program holds its interface
  kernel_driver,      // a kernel driver holds it and cannot be detached
  io_error,           // cannot be opened or claimed for another reason
  replay_ended,       // a replayed capture has run out
  capture_failed,     // the capture file could not be written
  no_answer,          // opened and claimed, but its transfers fail or bring nothing
};

struct LinkStatusSnapshot {
  LinkCause cause = LinkCause::none;
  std::string text;
  std::uint32_t version = 0;  // moves with every change
};

// What the notice over the window's screen says: the text, and where no
// device with the id is present, how to try the panel without one. Standard
// error, the tooltip and the title keep the text alone.
inline std::string notice_text(const LinkStatusSnapshot& status) {
  if (status.cause != LinkCause::no_device) return status.text;
  return status.text + " (try vr520-panel --simulate for the emulated instrument)";
}

class LinkStatus {
 public:
  // True when this changed the status (a new cause or a new text).
  bool set(LinkCause cause, std::string text) {
    std::lock_guard<std::mutex> hold(lock_);
    if (cause == now_.cause && text == now_.text) return false;
    now_.cause = cause;
    now_.text = std::move(text);
    ++now_.version;
    version_.store(now_.version, std::memory_order_release);
    return true;
  }
  bool clear() { return set(LinkCause::none, {}); }
  // The snapshot's version without taking the text: a reader that polls
  // copies the text only when this moved.
  std::uint32_t version() const { return version_.load(std::memory_order_acquire); }
  LinkStatusSnapshot snapshot() const {
    std::lock_guard<std::mutex> hold(lock_);
    return now_;
  }

 private:
  mutable std::mutex lock_;
  LinkStatusSnapshot now_;
  std::atomic<std::uint32_t> version_{0};
};

}  // namespace vr
