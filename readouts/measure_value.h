// One measurement of one record at full resolution, in volts, seconds or
// hertz, for readers that want the number rather than the drawn digits
// (the remote-control server). It uses the same counters, levels and
// scale tables as the readouts the MEASURE menu draws, on one frame,
// without the four-frame average. The pulse widths come two ways: as the
// screen draws them, or sound (see Widths).
#pragma once

#include <cstdint>
#include <optional>

#include "link/instrument_state.h"
#include "link/mirror.h"
#include "readouts/measure.h"

namespace vr {

// How a pulse width is counted.
//  as_drawn: the readouts' counters plus the half sample their drawn average
//    adds, so the number agrees with the screen's digits. Both counters take
//    a sample on the middle level (value == (lo + hi) / 2) into their pulse,
//    and each adds half a sample: +width plus -width can pass the period by
//    two samples.
//  sound: the samples of the pulse, no half sample, and a sample on the
//    middle counts to the positive pulse only (the negative width is the
//    positive width of the frame turned upside down), so the two widths of
//    a steady signal add up to its period within a sample.
// Rise and fall times are the same either way.
enum class Widths : std::uint8_t { as_drawn, sound };

// Nothing when the kind is Off or unknown, the channel is not 0 or 1, the
// channel's volts/div or probe has no scale, the time base has no time
// readouts (above 21), or the frame gives no reading (the screen's
// no-reading mark).
std::optional<double> measure_value(MeasureKind kind, const InstrumentState& state, int channel,
                                    const ChannelRecord& record, Widths widths = Widths::as_drawn);

}  // namespace vr
