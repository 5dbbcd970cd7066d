// Placeholder bodies; payload and state-block decoding replace them.
#include "link/mirror.h"

namespace vr {

void decode_state_block(Mirror&, std::span<const std::uint8_t, state_block_bytes>) {}
void decode_payload(Mirror&, std::uint8_t, std::span<const std::uint8_t>) {}
void note_undecoded_response(Mirror& mirror) {
  mirror.flags.trace_clear_pending = 1;
  mirror.flags.payload_arrived = 1;
}

}  // namespace vr
