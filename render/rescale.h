// Re-scaling of a held record: between a settings change and the next
// record of a channel, the last record is redrawn as if captured with the
// new time base, horizontal position, volts/div and channel position.
//
// Arithmetic is done in double precision; every value the drawing keeps
// is rounded to a 32-bit float at the point where it is stored, so the
// windows come out exactly as the instrument's own screen computes them.
// Where a divisor would be 0 (a captured time base or volts/div of 0, or a
// window whose high equals its low) or a result is not finite, that axis
// is drawn without re-scaling.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "link/instrument_state.h"
#include "link/mirror.h"

namespace vr {

inline constexpr int held_point_count = 251;

// Record positions, in display points (two samples each), of display
// point 0 (x 263) and display point 250.
struct SweepWindow {
  float start = 0.0f;
  float end = 0.0f;
  bool operator==(const SweepWindow&) const = default;
};

// Sample values that map to the trace values 27.5 and 227.5.
struct ChannelWindow {
  float low = 27.0f;
  float high = 227.0f;
  bool operator==(const ChannelWindow&) const = default;
};

inline constexpr SweepWindow identity_sweep_window{0.0f, 250.0f};
inline constexpr ChannelWindow identity_channel_window{27.0f, 227.0f};

// The horizontal position in display points: hpos_coarse (negated when its
// sign byte is 0) times 20, plus or minus hpos_fine / 2.
float horizontal_position_of(const InstrumentState& state);

// The sweep window for the current time base and position against those
// at capture. A captured time base of 0 gives the identity window.
SweepWindow compute_sweep_window(float timebase_scale, float timebase_scale_at_capture,
                                 float horizontal_position, float horizontal_position_at_capture);

// A channel's window for its current volts/div and position against those
// at capture. A captured volts/div of 0 gives the identity window.
ChannelWindow compute_channel_window(float volts_per_div, float volts_per_div_at_capture,
                                     std::uint8_t position, std::uint8_t position_at_capture);

// Sample n of a channel record: byte n / 2 for even n, 256 + n / 2 for odd.
constexpr std::uint8_t record_sample(const ChannelRecord& record, int n) {
  return record[static_cast<std::size_t>((n & 1) ? 256 + n / 2 : n / 2)];
}

// Resamples `record` through both windows into 251 display points: 0 where
// the position falls outside the record or next to a sample of 0, else a
// value 27..227 (27 and 227 standing for values beyond the window).
void resample_held_record(const ChannelRecord& record, ChannelWindow window, SweepWindow sweep,
                          std::span<std::uint8_t, held_point_count> out);

}  // namespace vr
