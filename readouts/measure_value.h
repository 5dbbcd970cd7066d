// One measurement of one record at full resolution, in volts, seconds or
// hertz, for readers that want the number rather than the drawn digits
// (the remote-control server). It uses the same counters, levels and
// scale tables as the readouts the MEASURE menu draws, on one frame,
// without the four-frame average; a time reading keeps the half sample the
// drawn average adds, so both agree on a steady signal.
#pragma once

#include <optional>

#include "link/instrument_state.h"
#include "link/mirror.h"
#include "readouts/measure.h"

namespace vr {

// Nothing when the kind is Off or unknown, the channel is not 0 or 1, the
// channel's volts/div or probe has no scale, the time base has no time
// readouts (above 21), or the frame gives no reading (the screen's
// no-reading mark).
std::optional<double> measure_value(MeasureKind kind, const InstrumentState& state, int channel,
                                    const ChannelRecord& record);

}  // namespace vr
