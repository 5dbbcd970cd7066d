// Request and response frames as the instrument sees them.
//
// Every frame starts with an 8-byte header: code, argument, payload length
// (u16), frame marker 266 (u16), sequence number (u16), all little-endian;
// then the payload, then the trailer 0x55AA5AA5 at the payload length
// rounded up to a multiple of 4, then zero padding to a whole number of
// 128-byte blocks. A request is one block with no payload.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vr::sim {

inline constexpr int frame_block_bytes = 128;
inline constexpr std::uint16_t frame_marker = 266;
inline constexpr std::uint32_t frame_trailer = 0x55AA5AA5;
inline constexpr int largest_frame_bytes = 8192;
inline constexpr int largest_payload_bytes = largest_frame_bytes - 12;

inline constexpr std::uint8_t command_sync = 0xE1;
inline constexpr std::uint8_t command_poll = 0xD2;
inline constexpr std::uint8_t new_key_flag = 0x88;  // XORed into the command

inline constexpr std::uint8_t code_poll_answer = 0x3C;  // '<'
inline constexpr std::uint8_t code_sync_answer = 0x4B;  // 'K'

struct Request {
  bool sync = false;     // 0xE1 (else 0xD2)
  bool new_key = false;  // command XOR 0x88
  std::uint8_t key = 0;
  std::uint16_t sequence = 0;
};

// The request in `bytes`, or nothing when they are not exactly one block
// carrying a known command, length 0, the marker and the trailer.
std::optional<Request> parse_request(std::span<const std::uint8_t> bytes);

// Offset of the trailer for a payload of `length` bytes.
constexpr int trailer_offset(int length) { return (length + 11) & ~3; }

// Bytes a frame with `length` payload bytes occupies: whole blocks up to
// and including the trailer.
constexpr int frame_bytes(int length) {
  const int end = trailer_offset(length) + 4;
  return (end + frame_block_bytes - 1) / frame_block_bytes * frame_block_bytes;
}

// A complete response frame. `payload` must not exceed largest_payload_bytes.
std::vector<std::uint8_t> build_response(std::uint8_t code, std::uint8_t type,
                                         std::uint16_t sequence,
                                         std::span<const std::uint8_t> payload);

// Little-endian fields inside a frame.
void put_u16(std::span<std::uint8_t> frame, std::size_t at, std::uint16_t v);
void put_u32(std::span<std::uint8_t> frame, std::size_t at, std::uint32_t v);
std::uint16_t get_u16(std::span<const std::uint8_t> frame, std::size_t at);
std::uint32_t get_u32(std::span<const std::uint8_t> frame, std::size_t at);

}  // namespace vr::sim
