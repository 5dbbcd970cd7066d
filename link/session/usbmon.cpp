/*
 * Converts a UsbmonHeader to and from its 64-byte file form, field by field at fixed offsets,
 * shifting multi-byte values one byte at a time so that neither host byte order nor struct padding
 * matters.
 */
#include "link/session/usbmon.h"

#include <algorithm>

namespace vr {
namespace {

template <typename T>
void put(std::span<std::uint8_t, usbmon_header_bytes> out, std::size_t at, T value) {
  // Widening keeps a negative value's two's complement: status -115 is stored as 8D FF FF FF.
  auto v = static_cast<std::uint64_t>(value);
  for (std::size_t i = 0; i < sizeof(T); ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

template <typename T>
T get(std::span<const std::uint8_t> in, std::size_t at) {
  std::uint64_t v = 0;
  // Widened before the shift, because a byte promoted to int cannot be shifted by 32 or more.
  for (std::size_t i = 0; i < sizeof(T); ++i) v |= static_cast<std::uint64_t>(in[at + i]) << (8 * i);
  return static_cast<T>(v);
}

}  // namespace

void encode_usbmon_header(const UsbmonHeader& h, std::span<std::uint8_t, usbmon_header_bytes> out) {
  // Bytes 48 to 63 have no field and stay zero, even when the buffer is reused.
  std::fill(out.begin(), out.end(), std::uint8_t{0});
  put(out, 0, h.id);
  out[8] = h.type;
  out[9] = h.transfer_type;
  out[10] = h.endpoint;
  out[11] = h.device;
  put(out, 12, h.bus);
  out[14] = h.flag_setup;
  out[15] = h.flag_data;
  put(out, 16, h.seconds);
  put(out, 24, h.microseconds);
  put(out, 28, h.status);
  put(out, 32, h.length);
  put(out, 36, h.captured_length);
  std::copy(h.setup.begin(), h.setup.end(), out.begin() + 40);
}

std::optional<UsbmonHeader> decode_usbmon_header(std::span<const std::uint8_t> in) {
  // get() relies on this size check. Longer input is accepted and the rest ignored; no field value
  // is checked.
  if (in.size() < usbmon_header_bytes) return std::nullopt;
  UsbmonHeader h;
  h.id = get<std::uint64_t>(in, 0);
  h.type = in[8];
  h.transfer_type = in[9];
  h.endpoint = in[10];
  h.device = in[11];
  h.bus = get<std::uint16_t>(in, 12);
  h.flag_setup = in[14];
  h.flag_data = in[15];
  h.seconds = get<std::int64_t>(in, 16);
  h.microseconds = get<std::int32_t>(in, 24);
  h.status = get<std::int32_t>(in, 28);
  h.length = get<std::uint32_t>(in, 32);
  h.captured_length = get<std::uint32_t>(in, 36);
  std::copy_n(in.begin() + 40, h.setup.size(), h.setup.begin());
  return h;
}

}  // namespace vr
