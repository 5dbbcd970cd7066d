// The instrument over USB (libusb-1.0), as a Transport.
//
// There is no open or close call: the first transfer opens the first device
// with the configured vendor and product id, detaches a kernel driver bound
// to its interface 0 and claims it. Pipe 2 is the bulk IN endpoint 0x82,
// pipe 3 the bulk OUT endpoint 0x03; any other pipe fails. The IN endpoint
// is read in whole packets through a PacketReader, so bytes a packet
// carries beyond a read are kept for the next one.
//
// With no device (or no USB subsystem at all) a call returns 0 at once.
// When the device vanishes mid-transfer the call returns 0, the handle is
// closed and the next call searches again, so unplugging and plugging the
// instrument back in needs no restart. A time-out returns the bytes moved
// so far; no call waits longer than its time-out. Used by one thread.
#pragma once

#include <cstdint>

#include "link/clock.h"
#include "link/packet_reader.h"
#include "link/transport.h"

struct libusb_context;
struct libusb_device_handle;

namespace vr {

inline constexpr std::uint8_t usb_endpoint_in = 0x82;   // pipe 2
inline constexpr std::uint8_t usb_endpoint_out = 0x03;  // pipe 3

// The default identifiers are the pid.codes test pair 1209:0001, which no
// product ships with, so the panel never claims some other device by
// mistake; the instrument's own pair is given on the command line.
inline constexpr std::uint16_t usb_default_vendor_id = 0x1209;
inline constexpr std::uint16_t usb_default_product_id = 0x0001;

class UsbTransport final : public Transport {
 public:
  explicit UsbTransport(std::uint16_t vendor_id = usb_default_vendor_id,
                        std::uint16_t product_id = usb_default_product_id);
  UsbTransport(const UsbTransport&) = delete;
  UsbTransport& operator=(const UsbTransport&) = delete;
  ~UsbTransport() override;

  int write(int pipe, const std::uint8_t* buffer, int length, int timeout_ms) override;
  int read(int pipe, std::uint8_t* buffer, int length, int timeout_ms) override;

  // True while a device is open and claimed.
  bool connected() const { return handle_ != nullptr; }

 private:
  bool ensure_open();
  void close_device();

  std::uint16_t vendor_id_;
  std::uint16_t product_id_;
  libusb_context* context_ = nullptr;
  libusb_device_handle* handle_ = nullptr;
  PacketReader reader_;
  SystemClock clock_;
};

}  // namespace vr
