// The instrument's side of the 96-byte state block: every setting it owns,
// laid out as the PC decodes it. Unused bytes (8, 11, 12, 85) are zero;
// multi-byte fields are little-endian.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "link/instrument_state.h"

namespace vr::sim {

using StateBlock = std::array<std::uint8_t, state_block_bytes>;

void encode_state_block(const InstrumentState& s, std::span<std::uint8_t, state_block_bytes> out);
StateBlock encode_state_block(const InstrumentState& s);

}  // namespace vr::sim
