// Which USB device is the instrument: by vendor and product id (the
// default), by its place on the bus (bus number and address, as lsusb
// prints them), or by its serial number, for two instruments on one PC.
// Plain data without libusb, so the command line can parse it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vr {

// The default identifiers are the pid.codes test pair 1209:0001, which no
// product ships with, so the panel never claims some other device by
// mistake; the instrument's own pair is given on the command line.
inline constexpr std::uint16_t usb_default_vendor_id = 0x1209;
inline constexpr std::uint16_t usb_default_product_id = 0x0001;

struct UsbSelector {
  std::uint16_t vendor = usb_default_vendor_id;
  std::uint16_t product = usb_default_product_id;
  // Set: the device at this bus and address, whatever its ids.
  std::optional<int> bus;
  std::optional<int> address;
  // Not empty: the instrument-class device with this serial number,
  // whatever its ids.
  std::string serial;

  friend bool operator==(const UsbSelector&, const UsbSelector&) = default;
};

// "VID:PID" (hexadecimal, one to four digits each, with or without 0x),
// "BUS/ADDRESS" (decimal, 1 to 255 and 1 to 127, as in /dev/bus/usb/001/004)
// or "serial=TEXT" (1 to 126 printable characters). Anything else: nothing.
std::optional<UsbSelector> parse_usb_selector(std::string_view text);

// How a message names the device asked for: "1209:0001", "001/004",
// "serial ABC".
std::string describe(const UsbSelector& selector);

}  // namespace vr
