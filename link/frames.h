// Request and response frames of the instrument link.
//
// Frame layout, requests and responses alike (little-endian):
//
//   0  u8   code      request: command 0xE1 sync / 0xD2 poll, XOR 0x88 when
//                     it announces a new key press; response: '<' or 'K'
//   1  u8   argument  request: the key code; response: the payload type
//   2  u16  L         payload length (0 in a request)
//   4  u16  marker    266
//   6  u16  sequence  a response echoes the last request written
//   8  L    payload
//   (L + 11) & ~3     u32 trailer 0x55AA5AA5
//   then zero padding to the end of the last 128-byte block.
//
// A request is one block; a response takes as many blocks as its trailer
// needs, 64 at most (L up to 8180). The checks are pure functions over
// bytes; send_request and receive_response add the transfers and timing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "link/clock.h"
#include "link/link_control.h"
#include "link/transport.h"

namespace vr {

inline constexpr std::uint8_t command_sync = 0xE1;
inline constexpr std::uint8_t command_poll = 0xD2;
inline constexpr std::uint8_t new_key_xor = 0x88;
inline constexpr std::uint8_t response_code_data = 0x3C;  // '<'
inline constexpr std::uint8_t response_code_sync = 0x4B;  // 'K'

inline constexpr std::uint16_t frame_marker = 266;
inline constexpr std::uint32_t frame_trailer = 0x55AA5AA5;
inline constexpr std::size_t frame_block_bytes = 128;
inline constexpr std::size_t max_response_bytes = 8192;
inline constexpr std::size_t max_payload_bytes = max_response_bytes - 12;
inline constexpr std::size_t payload_offset = 8;

inline constexpr int transfer_timeout_ms = 1000;
// A transfer that fails sooner than this found no instrument at all; one
// that fails later met an instrument that did not answer in time.
inline constexpr std::uint32_t absent_threshold_ms = 666;

// What send_request and receive_response report; each is also the next
// step of the link thread.
enum class Outcome : int {
  written = 2,        // request written; read the response next
  read_timed_out = 3, // no first block within the time-out
  stale = 4,          // well formed, but answers another request
  bad = 5,            // malformed, too long, or its continuation timed out
  ready = 6,          // a valid response is in the receive buffer
  write_timed_out = 7,
  absent = 8,         // a transfer failed at once
};

// Offset of the trailer for a payload of `length` bytes.
constexpr std::size_t trailer_offset(std::size_t length) { return (length + 11) & ~std::size_t{3}; }

// Number of 128-byte blocks a response with `length` payload bytes takes.
constexpr std::size_t response_blocks(std::size_t length) {
  return (trailer_offset(length) + 4 + frame_block_bytes - 1) / frame_block_bytes;
}

// Writes a request frame.
void build_request(std::span<std::uint8_t, frame_block_bytes> out, std::uint8_t code,
                   std::uint8_t key, std::uint16_t sequence);

struct HeaderCheck {
  bool well_formed = false;  // marker 266 and L + 12 within 8192 bytes
  std::uint16_t length = 0;
  std::size_t blocks = 0;
};

// Checks the first block of a response.
HeaderCheck check_response_header(std::span<const std::uint8_t, frame_block_bytes> first_block);

// Checks a whole response whose header passed: the trailer, then the
// sequence number. Returns bad, stale or ready. `frame` must hold at least
// check.blocks blocks.
Outcome check_response_frame(std::span<const std::uint8_t> frame, const HeaderCheck& check,
                             std::uint16_t expected_sequence);

// The link's own side of the exchange; zero at start, one per link.
struct FrameState {
  // The code of the last press taken from the queue; every request carries
  // it, and announces it once (again after a write that timed out).
  std::uint8_t key_code = 0;
  bool new_key_pending = false;
  std::uint16_t request_sequence = 0;   // of the last request built
  std::uint16_t expected_sequence = 0;  // of the last request written
  std::uint16_t payload_length = 0;     // of the response in receive_buffer
  std::array<std::uint8_t, max_response_bytes> receive_buffer{};
  std::array<std::uint8_t, frame_block_bytes> request_buffer{};
};

// Builds and writes one request with `command` (command_sync or
// command_poll), announcing the next queued press, if any, unless one
// still waits to be announced again. A fast failure drops the press taken.
// Returns written, write_timed_out or absent.
Outcome send_request(FrameState& frames, LinkControl& control, Transport& transport,
                     Clock& clock, std::uint8_t command);

// Reads and checks one response. Returns read_timed_out, stale, bad, ready
// or absent; on ready the frame is in frames.receive_buffer and its payload
// length in frames.payload_length. A malformed header is drained with one
// further read so that the next exchange starts on a frame boundary.
Outcome receive_response(FrameState& frames, Transport& transport, Clock& clock);

}  // namespace vr
