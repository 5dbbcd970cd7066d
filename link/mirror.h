// The mirrored instrument: settings, channel records, spectrum record,
// reference buffers and the change flags that announce them.
//
// The link thread decodes payloads into the one SharedMirror under its lock.
// The render thread never reads the shared copy while drawing: at the start
// of a cycle in which payload_arrived is raised it takes a consistent copy
// of what changed into a Mirror of its own (take_mirror), so a record or
// state block is never drawn half-written and no flag is lost.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <span>

#include "link/instrument_state.h"

namespace vr {

struct ChangeFlags {
  std::uint8_t payload_arrived = 0;
  std::uint8_t trace_clear_pending = 1;
  std::uint8_t settings_changed = 0;
  std::uint8_t trace_data_changed = 0;
  std::uint8_t ch1_trace_status = 0xF0;
  std::uint8_t ch2_trace_status = 0xF0;
  std::uint8_t fft_record_status = 0xF0;
  std::array<std::uint8_t, 5> state_changed_5{};
};

// Counters that the decoder moves each time it writes a part of the mirror,
// so that the hand-over copies only what changed.
struct MirrorVersions {
  std::uint32_t state = 0;
  std::uint32_t ch1_trace = 0;
  std::uint32_t ch2_trace = 0;
  std::uint32_t fft_record = 0;
  std::array<std::uint32_t, 20> ref_buffers{};
};

inline constexpr std::size_t channel_record_bytes = 512;
inline constexpr std::size_t fft_record_bytes = 1024;
inline constexpr std::size_t ref_buffer_bytes = 256;
inline constexpr int ref_buffer_count = 20;

using ChannelRecord = std::array<std::uint8_t, channel_record_bytes>;
using FftRecord = std::array<std::uint8_t, fft_record_bytes>;
using RefBuffer = std::array<std::uint8_t, ref_buffer_bytes>;

struct Mirror {
  InstrumentState state;
  ChannelRecord ch1_trace{};
  ChannelRecord ch2_trace{};
  FftRecord fft_record{};
  std::array<RefBuffer, ref_buffer_count> ref_buffers{};
  ChangeFlags flags;
  MirrorVersions versions;

  // A channel's record: 0 is CH1, 1 is CH2.
  const ChannelRecord& trace(int channel) const { return channel == 1 ? ch2_trace : ch1_trace; }
};

// Decodes a 96-byte state block into mirror.state, raising state_changed_5
// for every box whose kind or source changed.
void decode_state_block(Mirror& mirror, std::span<const std::uint8_t, state_block_bytes> block);

// Decodes one payload of type 4 to 31 (other types change nothing) and
// raises its flags. `payload` is what the receive buffer holds from its
// byte 8 on; bytes a type needs beyond its end read as 0.
void decode_payload(Mirror& mirror, std::uint8_t type, std::span<const std::uint8_t> payload);

// What the link does for a response whose type lies outside 4 to 31.
void note_undecoded_response(Mirror& mirror);

struct SharedMirror {
  std::mutex lock;
  Mirror data;
};

// Render side. When shared.data.flags.payload_arrived is raised, copies the
// parts that changed since `local` was last filled, the status bytes, and
// the edge flags (ORed into local's, then cleared in the shared copy), and
// returns true; otherwise changes nothing and returns false.
bool take_mirror(SharedMirror& shared, Mirror& local);

// Render start-up: clears both channel records and marks every reference
// empty (byte 248 = 1) in the shared copy, then copies all of it into local
// with payload_arrived cleared.
void start_mirror(SharedMirror& shared, Mirror& local);

}  // namespace vr
