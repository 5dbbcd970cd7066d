// How the panel reaches its instrument and what tells this panel's link
// apart from every other's: the USB device it opened (its place on the bus
// and the serial number it reports), the capture it replays, or the
// emulated instrument. The program sets it when it chooses the transport;
// the USB transport fills in the device each time it opens one, from the
// link thread; the remote room reads a copy.
//
// A device that goes away stays named until another is opened: the panel
// still stands for that instrument, and the connection state says it is
// absent.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

namespace vr {

struct LinkIdentity {
  enum class Kind : std::uint8_t { none, usb, replay, emulated };
  Kind kind = Kind::none;
  // USB: the device opened last (bus 0: none yet) and the serial number its
  // descriptor gives (empty: it reports none, or it could not be read).
  int bus = 0;
  int address = 0;
  std::string serial;
  std::string file;  // replay: the capture's path as given
  // The panel's process id, which tells apart what nothing else does (two
  // emulations, two replays of one file, a USB panel that found no device).
  std::int64_t process = 0;
  friend bool operator==(const LinkIdentity&, const LinkIdentity&) = default;
};

class SharedLinkIdentity {
 public:
  void set(LinkIdentity identity) {
    std::lock_guard<std::mutex> hold(lock_);
    now_ = std::move(identity);
  }
  LinkIdentity snapshot() const {
    std::lock_guard<std::mutex> hold(lock_);
    return now_;
  }

 private:
  mutable std::mutex lock_;
  LinkIdentity now_;
};

}  // namespace vr
