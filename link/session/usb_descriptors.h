// The USB device and configuration descriptors a capture starts with, so
// that Wireshark knows the interface class and the endpoints of the bulk
// transfers that follow.
//
// The emulated instrument's are those of a high-speed device with one
// vendor-specific interface (class 0xFF) and the link's two bulk endpoints
// of 512-byte packets, under the default USB id 1209:0001. The USB backend
// can pass the descriptors it reads from the real device instead.
#pragma once

#include <cstdint>
#include <vector>

namespace vr {

struct UsbDescriptors {
  std::vector<std::uint8_t> device;         // 18 bytes, type 1
  std::vector<std::uint8_t> configuration;  // the whole set, wTotalLength bytes, type 2
};

UsbDescriptors emulated_usb_descriptors();

}  // namespace vr
