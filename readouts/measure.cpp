#include "readouts/measure.h"

namespace vr {

void reset_measurements(Measurements& m, const InstrumentState& state) {
  (void)m;
  (void)state;
}

void measure_frame(Measurements& m, int channel, const InstrumentState& state,
                   const ChannelRecord& record) {
  (void)m;
  (void)channel;
  (void)state;
  (void)record;
}

}  // namespace vr
