/*
 * Builds request frames and receives and checks the responses, one exchange at a time.
 * send_request goes first: a complete write records the sequence number that receive_response then
 * demands of the reply. Both work on the buffers and counters in FrameState, and both use the
 * duration of a failed transfer to tell an absent instrument from a slow one. A key press travels
 * inside a request and stays pending until a write succeeds or fails fast.
 */
#include "link/frames.h"

#include <algorithm>

namespace vr {
namespace {

std::uint16_t u16_at(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

std::uint32_t u32_at(std::span<const std::uint8_t> b, std::size_t at) {
  // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would be
  // shifted into the sign bit.
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) |
         (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

void put_u16(std::span<std::uint8_t> b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

void put_u32(std::span<std::uint8_t> b, std::size_t at, std::uint32_t v) {
  for (std::size_t i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A transfer that moved too little: absent if it failed at once.
Outcome short_transfer(std::uint32_t elapsed_ms, Outcome slow) {
  return elapsed_ms < absent_threshold_ms ? Outcome::absent : slow;
}

}  // namespace

void build_request(std::span<std::uint8_t, frame_block_bytes> out, std::uint8_t code,
                   std::uint8_t key, std::uint16_t sequence) {
  // Clearing first leaves bytes 2 and 3 at 0, where a response carries its length; that agrees
  // with the trailer's place for an empty payload.
  std::fill(out.begin(), out.end(), std::uint8_t{0});
  out[0] = code;
  out[1] = key;
  put_u16(out, 4, frame_marker);
  put_u16(out, 6, sequence);
  put_u32(out, trailer_offset(0), frame_trailer);
}

HeaderCheck check_response_header(std::span<const std::uint8_t, frame_block_bytes> first_block) {
  HeaderCheck check;
  check.length = u16_at(first_block, 2);
  // The length limit is part of being well formed because the block count derived from it decides
  // how much receive_response reads into its buffer.
  check.well_formed = u16_at(first_block, 4) == frame_marker && check.length <= max_payload_bytes;
  if (check.well_formed) check.blocks = response_blocks(check.length);
  return check;
}

Outcome check_response_frame(std::span<const std::uint8_t> frame, const HeaderCheck& check,
                             std::uint16_t expected_sequence) {
  std::size_t at = trailer_offset(check.length);
  if (!check.well_formed || frame.size() < at + 4) return Outcome::bad;
  // The trailer is tested before the sequence number, so stale means an intact frame that answers
  // a different request.
  if (u32_at(frame, at) != frame_trailer) return Outcome::bad;
  if (u16_at(frame, 6) != expected_sequence) return Outcome::stale;
  return Outcome::ready;
}

Outcome send_request(FrameState& frames, LinkControl& control, Transport& transport,
                     Clock& clock, std::uint8_t command) {
  // A key still pending from a slow failure goes out again before the next one is taken from the
  // queue, which keeps the presses in order.
  if (!frames.new_key_pending) {
    if (const auto next = control.keys.take()) {
      frames.key_code = *next;
      frames.new_key_pending = true;
    }
  }
  // Byte 1 carries the last key code in every request; only the altered command code marks it as a
  // new press.
  std::uint8_t code = frames.new_key_pending ? static_cast<std::uint8_t>(command ^ new_key_xor) : command;
  ++frames.request_sequence;
  build_request(frames.request_buffer, code, frames.key_code, frames.request_sequence);

  std::uint32_t start = clock.now_ms();
  int written = transport.write(pipe_out, frames.request_buffer.data(),
                                static_cast<int>(frame_block_bytes), transfer_timeout_ms);
  // Unsigned subtraction survives the clock's wrap: from 0xFFFFFFF0 to 0x10 is 32 ms.
  std::uint32_t elapsed = clock.now_ms() - start;
  if (written == static_cast<int>(frame_block_bytes)) {
    frames.new_key_pending = false;
    frames.expected_sequence = frames.request_sequence;
    return Outcome::written;
  }
  // A slow failure met an instrument: announce the same key again. A fast
  // one found none, and the key press is dropped.
  frames.new_key_pending = elapsed >= absent_threshold_ms;
  return short_transfer(elapsed, Outcome::write_timed_out);
}

Outcome receive_response(FrameState& frames, Transport& transport, Clock& clock) {
  std::uint8_t* buffer = frames.receive_buffer.data();
  constexpr int block = static_cast<int>(frame_block_bytes);

  std::uint32_t start = clock.now_ms();
  int got = transport.read(pipe_in, buffer, block, transfer_timeout_ms);
  std::uint32_t elapsed = clock.now_ms() - start;
  if (got < block) return short_transfer(elapsed, Outcome::read_timed_out);

  HeaderCheck check =
      check_response_header(std::span<const std::uint8_t, frame_block_bytes>(buffer, frame_block_bytes));
  if (!check.well_formed) {
    // Drain the rest of whatever this is; its bytes are not kept.
    transport.read(pipe_in, buffer, static_cast<int>(max_response_bytes), transfer_timeout_ms);
    return Outcome::bad;
  }

  if (check.blocks > 1) {
    int rest = static_cast<int>((check.blocks - 1) * frame_block_bytes);
    start = clock.now_ms();
    got = transport.read(pipe_in, buffer + block, rest, transfer_timeout_ms);
    elapsed = clock.now_ms() - start;
    // The header has already arrived, so a slow failure here counts as a broken frame and not as a
    // read timeout.
    if (got < rest) return short_transfer(elapsed, Outcome::bad);
  }

  Outcome outcome = check_response_frame(
      std::span<const std::uint8_t>(buffer, check.blocks * frame_block_bytes), check,
      frames.expected_sequence);
  // The length is stored only for an accepted frame. After any other outcome it keeps its old
  // value, although the buffer may have been overwritten.
  if (outcome == Outcome::ready) frames.payload_length = check.length;
  return outcome;
}

}  // namespace vr
