/*
 * Converts between raw bytes and the fields of a frame. Requests are checked and unpacked by
 * parse_request, and build_response lays out the answers; both go through the same little-endian
 * helpers. The helpers do no bounds checks, so callers must make sure the field lies inside the
 * frame.
 */
#include "sim/frames.h"

#include <algorithm>

namespace vr::sim {

void put_u16(std::span<std::uint8_t> frame, std::size_t at, std::uint16_t v) {
  frame[at] = static_cast<std::uint8_t>(v & 0xFF);
  frame[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

void put_u32(std::span<std::uint8_t> frame, std::size_t at, std::uint32_t v) {
  for (std::size_t i = 0; i < 4; ++i) frame[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint16_t get_u16(std::span<const std::uint8_t> frame, std::size_t at) {
  return static_cast<std::uint16_t>(frame[at] | (frame[at + 1] << 8));
}

std::uint32_t get_u32(std::span<const std::uint8_t> frame, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(frame[at + i]) << (8 * i);
  return v;
}

std::optional<Request> parse_request(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != frame_block_bytes) return std::nullopt;
  if (get_u16(bytes, 2) != 0 || get_u16(bytes, 4) != frame_marker ||
      get_u32(bytes, 8) != frame_trailer)
    return std::nullopt;
  Request r;
  // The flag is XORed in, so a sync with a new key arrives as 0x69 and such a poll as 0x5A.
  switch (bytes[0]) {
    case command_sync: r.sync = true; break;
    case command_sync ^ new_key_flag: r.sync = true; r.new_key = true; break;
    case command_poll: break;
    case command_poll ^ new_key_flag: r.new_key = true; break;
    default: return std::nullopt;
  }
  r.key = bytes[1];
  r.sequence = get_u16(bytes, 6);
  return r;
}

std::vector<std::uint8_t> build_response(std::uint8_t code, std::uint8_t type,
                                         std::uint16_t sequence,
                                         std::span<const std::uint8_t> payload) {
  // The cap keeps the trailer inside the largest frame: 8180 payload bytes put it at 8188, and it
  // ends at 8192.
  const int length = static_cast<int>(std::min<std::size_t>(payload.size(), largest_payload_bytes));
  // Zero filling supplies the padding on both sides of the trailer. A payload of 249 bytes has its
  // trailer at 260 and takes 384 bytes.
  std::vector<std::uint8_t> frame(static_cast<std::size_t>(frame_bytes(length)), 0);
  frame[0] = code;
  frame[1] = type;
  put_u16(frame, 2, static_cast<std::uint16_t>(length));
  put_u16(frame, 4, frame_marker);
  put_u16(frame, 6, sequence);
  std::copy_n(payload.begin(), length, frame.begin() + 8);
  put_u32(frame, static_cast<std::size_t>(trailer_offset(length)), frame_trailer);
  return frame;
}

}  // namespace vr::sim
