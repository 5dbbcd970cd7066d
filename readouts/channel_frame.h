// What one frame's measurements of one channel work on.
#pragma once

#include <cstdint>
#include <span>

#include "readouts/edges.h"
#include "readouts/measure.h"
#include "readouts/voltage.h"

namespace vr {

struct ChannelFrame {
  ChannelMeasureState& ms;
  Strip& strip;
  std::span<const std::uint8_t, measured_samples> samples;
  VoltageSettings volts;
  std::uint8_t timebase_index;
  bool amplitude_ok;
  // The frame's edge count, made once and shared by Frequency and Period.
  bool edges_counted = false;
  EdgeCount edges{};
};

// The no-reading rule of the time kinds for an invalid frame: draw the mark
// once per run of invalid frames. Resets the kind's totals through `reset`.
template <typename Reset>
void time_kind_invalid(ChannelFrame& f, MeasureKind kind, Reset reset) {
  std::uint8_t& phase = f.ms.time_phase[time_slot(kind)];
  if ((phase & no_reading_phase) != 0) return;
  phase = no_reading_phase;
  reset();
  draw_no_reading(f.ms.box_mask[static_cast<int>(kind)], f.strip);
}

// Advances a time kind's phase after a valid frame; 128 + 1 gives 1, so the
// first valid frame after the mark counts as the first of four.
inline void time_kind_advance(ChannelFrame& f, MeasureKind kind) {
  std::uint8_t& phase = f.ms.time_phase[time_slot(kind)];
  phase = static_cast<std::uint8_t>((phase + 1) % 4);
}

inline bool time_kind_due(const ChannelFrame& f, MeasureKind kind) {
  return f.ms.time_phase[time_slot(kind)] == 3;
}

}  // namespace vr
