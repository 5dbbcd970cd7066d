// The automatic measurements of the MEASURE menu, drawn into the two
// readout strips.
#pragma once

#include <array>
#include <cstdint>

#include "link/instrument_state.h"
#include "link/mirror.h"
#include "screen/canvas.h"

namespace vr {

struct ChannelMeasureState {};

struct Measurements {
  std::array<ChannelMeasureState, 2> channel{};
  Strip ch1_measure_panel{};
  Strip ch2_measure_panel{};
};

// Re-derives the box assignments from the state block and restarts every
// average.
void reset_measurements(Measurements& m, const InstrumentState& state);

// One frame of every enabled measurement of `channel` (0 CH1, 1 CH2) on its
// record, drawing readouts into that channel's strip.
void measure_frame(Measurements& m, int channel, const InstrumentState& state,
                   const ChannelRecord& record);

}  // namespace vr
