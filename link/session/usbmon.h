// The 64-byte Linux usbmon packet header of pcap linktype 220
// (LINKTYPE_USB_LINUX_MMAPPED), as Wireshark reads it. All fields are
// little-endian in the file:
//
//   0 u64 id            16 s64 seconds        40 8 bytes setup (zero)
//   8 u8  type S/C      24 s32 microseconds   48 s32 interval
//   9 u8  transfer (3)  28 s32 status         52 s32 start frame
//  10 u8  endpoint      32 u32 length         56 u32 transfer flags
//  11 u8  device        36 u32 captured len   60 u32 descriptor count
//  12 u16 bus  14 u8 flag_setup ('-', or 0 when setup holds a control
//  request)  15 u8 flag_data (0 when data follows)
#pragma once

#include <cstddef>
#include <cstdint>
#include <array>
#include <optional>
#include <span>

namespace vr {

inline constexpr std::size_t usbmon_header_bytes = 64;
inline constexpr int linktype_usb_linux_mmapped = 220;

inline constexpr std::uint8_t usb_transfer_control = 2;
inline constexpr std::uint8_t usb_transfer_bulk = 3;
inline constexpr std::uint8_t endpoint_bulk_out = 0x03;  // pipe 3
inline constexpr std::uint8_t endpoint_bulk_in = 0x82;   // pipe 2
inline constexpr std::uint8_t endpoint_control_in = 0x80;  // endpoint 0, device to host

// Descriptor types of the standard GET_DESCRIPTOR request.
inline constexpr std::uint8_t usb_descriptor_device = 1;
inline constexpr std::uint8_t usb_descriptor_configuration = 2;

inline constexpr std::int32_t usb_status_pending = -115;   // -EINPROGRESS, a submission
inline constexpr std::int32_t usb_status_ok = 0;
inline constexpr std::int32_t usb_status_timed_out = -110;  // -ETIMEDOUT
inline constexpr std::int32_t usb_status_no_device = -19;   // -ENODEV, a fast failure

struct UsbmonHeader {
  std::uint64_t id = 0;
  std::uint8_t type = 'S';  // 'S' submission, 'C' completion
  std::uint8_t transfer_type = usb_transfer_bulk;
  std::uint8_t endpoint = 0;
  std::uint8_t device = 1;
  std::uint16_t bus = 1;
  std::uint8_t flag_setup = '-';
  std::uint8_t flag_data = 0;
  std::int64_t seconds = 0;
  std::int32_t microseconds = 0;
  std::int32_t status = 0;
  std::uint32_t length = 0;
  std::uint32_t captured_length = 0;
  std::array<std::uint8_t, 8> setup{};  // a control submission's request
};

void encode_usbmon_header(const UsbmonHeader& header, std::span<std::uint8_t, usbmon_header_bytes> out);

// Empty when fewer than 64 bytes are given.
std::optional<UsbmonHeader> decode_usbmon_header(std::span<const std::uint8_t> bytes);

}  // namespace vr
