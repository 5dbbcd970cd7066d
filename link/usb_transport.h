// The instrument over USB (libusb-1.0), as a Transport.
//
// There is no open or close call: the first transfer opens the device the
// selector names, detaches a kernel driver bound to its interface 0 and
// claims it. Pipe 2 is the bulk IN endpoint 0x82, pipe 3 the bulk OUT
// endpoint 0x03; any other pipe fails. The IN endpoint is read in whole
// packets through a PacketReader, so bytes a packet carries beyond a read
// are kept for the next one. A stalled endpoint is cleared and the call
// reports nothing moved; the link goes on with its next exchange.
//
// With no device (or no USB subsystem at all) a call returns 0 at once.
// When the device vanishes mid-transfer the call returns 0, the handle is
// closed and the next call searches again, so unplugging and plugging the
// instrument back in needs no restart. A time-out returns the bytes moved
// so far; no call waits longer than its time-out.
//
// Why no instrument is linked goes to a LinkStatus (no device with that id,
// with the instrument-class devices there are; permission denied; another
// program holds it; a kernel driver that cannot be detached; a device that
// opens but does not answer, after usb_unanswered_limit transfers in a row
// that failed or brought nothing); each new cause is also handed once to
// the report function. Opening clears it, except that a device that does
// not answer stays said until a byte comes back, however often it is
// reopened.
//
// write and read are for one thread (the link's). Where libusb has
// hot-plug support, start_hotplug() runs a thread that waits on libusb's
// events and, when a device arrives, wakes the WakingClock the link
// sleeps on, so the link reopens at once instead of after its retry pause.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/result.h"
#include "link/clock.h"
#include "link/link_identity.h"
#include "link/link_status.h"
#include "link/packet_reader.h"
#include "link/transport.h"
#include "link/usb_selector.h"

struct libusb_context;
struct libusb_device;
struct libusb_device_handle;

namespace vr {

inline constexpr std::uint8_t usb_endpoint_in = 0x82;   // pipe 2
inline constexpr std::uint8_t usb_endpoint_out = 0x03;  // pipe 3
// One failed or empty transfer may be a glitch; this many in a row, with
// not a byte read between them, is a device that does not answer.
inline constexpr int usb_unanswered_limit = 3;

// The system's clock, whose sleeps wake() ends early.
class WakingClock final : public Clock {
 public:
  std::uint32_t now_ms() override { return system_.now_ms(); }
  void sleep_ms(std::uint32_t ms) override;
  void wake();
  std::uint32_t wakes() const { return wakes_.load(); }

 private:
  SystemClock system_;
  std::mutex lock_;
  std::condition_variable woken_;
  std::uint64_t generation_ = 0;
  std::atomic<std::uint32_t> wakes_{0};
};

// One device of the instrument's kind: a vendor-specific interface with
// the bulk endpoints 0x82 and 0x03.
struct UsbInstrumentInfo {
  int bus = 0;
  int address = 0;
  std::uint16_t vendor = 0;
  std::uint16_t product = 0;
  std::string serial;    // empty when it cannot be read
  bool can_open = false;
  std::string problem;   // why it cannot be opened
};

// The instrument-class devices present, in bus and address order, or why
// there is no USB subsystem to ask.
Result<std::vector<UsbInstrumentInfo>> list_usb_instruments();

using UsbReport = std::function<void(const std::string& message)>;

class UsbTransport final : public Transport {
 public:
  // `status` and `identity` may be null (the transport then keeps its
  // own). Each open writes the device's bus, address and serial number
  // into `identity`, keeping what else it holds.
  explicit UsbTransport(UsbSelector selector = {}, LinkStatus* status = nullptr, UsbReport report = {},
                        SharedLinkIdentity* identity = nullptr);
  UsbTransport(const UsbTransport&) = delete;
  UsbTransport& operator=(const UsbTransport&) = delete;
  ~UsbTransport() override;

  int write(int pipe, const std::uint8_t* buffer, int length, int timeout_ms) override;
  int read(int pipe, std::uint8_t* buffer, int length, int timeout_ms) override;

  // True while a device is open and claimed.
  bool connected() const { return handle_ != nullptr; }
  const LinkStatus& status() const { return *status_; }
  const SharedLinkIdentity& identity() const { return *identity_; }

  // Starts the hot-plug thread when libusb supports hot-plug; false when it
  // does not (the link's retry then finds the device).
  bool start_hotplug(WakingClock& wake);
  std::uint32_t arrivals() const { return arrivals_.load(); }
  // From libusb's event handling: a device arrived.
  void note_arrival();

 private:
  bool ensure_open();
  enum class Attempt { opened, not_this_one, refused };
  // On refused, `cause` and `why` say why.
  Attempt try_open(libusb_device* device, LinkCause& cause, std::string& why);
  void close_device();
  void lost_device();
  std::string absent_text();
  void note(LinkCause cause, std::string text);
  // A transfer on the open device failed (`why`: the libusb error) or
  // brought nothing in its time-out; answered() ends the run.
  void unanswered(const std::string& why);
  void answered();
  void stop_hotplug();

  UsbSelector selector_;
  LinkStatus own_status_;
  LinkStatus* status_;
  UsbReport report_;
  SharedLinkIdentity own_identity_;
  SharedLinkIdentity* identity_;
  libusb_context* context_ = nullptr;
  libusb_device_handle* handle_ = nullptr;
  PacketReader reader_;
  SystemClock clock_;

  // Hot-plug: the thread, its stop flag and the arrivals it saw. Without a
  // device the link only looks again when an arrival moved the count.
  std::thread hotplug_thread_;
  std::atomic<int> hotplug_stop_{0};
  int hotplug_handle_ = 0;
  bool hotplug_registered_ = false;
  WakingClock* wake_ = nullptr;
  std::atomic<std::uint32_t> arrivals_{0};
  std::uint32_t arrivals_seen_ = 0;
  bool searched_ = false;
  // The last "no device" text and the instrument places it was made from.
  std::vector<std::pair<int, int>> absent_places_;
  std::string absent_text_;
  // Failed or empty transfers in a row on the device open now (and the
  // one reopened after a failure), and whether that was said.
  int unanswered_ = 0;
  bool unanswered_said_ = false;
};

}  // namespace vr
