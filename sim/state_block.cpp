/*
 * Turns one set of instrument settings into the byte block that goes to the PC, each field at a
 * fixed offset. The overload taking a span does the work in the caller's buffer: it clears the
 * block, then assigns single bytes directly and passes wider numbers to two helpers that split
 * them, low byte first. The other overload wraps it for callers that want a fresh array. Nothing
 * is kept between calls, and no value is range-checked on the way.
 */
#include "sim/state_block.h"

#include <algorithm>

namespace vr::sim {
namespace {

void put16(std::span<std::uint8_t, state_block_bytes> out, std::size_t at, std::uint16_t v) {
  out[at] = static_cast<std::uint8_t>(v & 0xFF);
  out[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// Shifts by 0, 8, 16 and 24 bits, so 0x01020304 is stored as 04 03 02 01.
void put32(std::span<std::uint8_t, state_block_bytes> out, std::size_t at, std::uint32_t v) {
  for (std::size_t i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

void encode_state_block(const InstrumentState& s, std::span<std::uint8_t, state_block_bytes> out) {
  // The caller's buffer may hold an earlier block, and the offsets skipped below would otherwise
  // keep its bytes.
  std::fill(out.begin(), out.end(), std::uint8_t{0});
  out[0] = s.menu_page;
  out[1] = s.trig_type;
  out[2] = s.edge_source;
  out[3] = s.edge_slope;
  out[4] = s.trig_mode;
  out[5] = s.edge_coupling;
  out[6] = s.pulse_source;
  out[7] = s.pulse_polarity;
  out[9] = s.pulse_when;
  out[10] = s.video_source;
  out[13] = s.video_sync;
  out[14] = s.ch1_display_on;
  out[15] = s.ch2_display_on;
  out[16] = s.ch1_coupling;
  out[17] = s.ch1_bw_limit;
  out[18] = s.ch1_vdiv_fine;
  out[19] = s.ch1_probe;
  out[20] = s.ch1_invert;
  out[21] = s.ch2_coupling;
  out[22] = s.ch2_bw_limit;
  out[23] = s.ch2_vdiv_fine;
  out[24] = s.ch2_probe;
  out[25] = s.ch2_invert;
  out[26] = s.menu_language;
  put16(out, 27, s.ch1_bw_level);
  put16(out, 29, s.ch2_bw_level);
  // The array's own size sets the length; ten bytes fit before ref_page at 41.
  std::copy(s.ref_shown.begin(), s.ref_shown.end(), out.begin() + 31);
  out[41] = s.ref_page;
  out[42] = s.ref_save_mode;
  out[43] = s.setups_page;
  out[44] = s.setups_save;
  out[45] = s.xy_mode;
  out[46] = s.contrast;
  // Five bytes fit here before the sources begin at 52, and five more there before 57.
  std::copy(s.measure_box_kind.begin(), s.measure_box_kind.end(), out.begin() + 47);
  std::copy(s.measure_box_source.begin(), s.measure_box_source.end(), out.begin() + 52);
  out[57] = s.acquire_mode;
  out[58] = s.pulse_width_unit;
  put16(out, 59, s.pulse_width_value);
  out[61] = s.math_setting;
  out[62] = s.ch1_position;
  out[63] = s.ch2_position;
  out[64] = s.ch1_vdiv_index;
  out[65] = s.ch2_vdiv_index;
  put16(out, 66, s.ch1_vdiv_mantissa);
  put16(out, 68, s.ch2_vdiv_mantissa);
  out[70] = s.ch1_vdiv_decade_down;
  out[71] = s.ch2_vdiv_decade_down;
  out[72] = s.tp_inverse;
  out[73] = s.hpos_coarse_sign;
  out[74] = s.hpos_fine_sign;
  put32(out, 75, s.hpos_coarse);
  out[79] = s.hpos_fine;
  out[80] = s.timebase_index;
  out[81] = s.trigger_source;
  out[82] = s.ch1_trigger_level;
  out[83] = s.ch2_trigger_level;
  out[84] = s.acquisition_status;
  out[86] = s.fft_rate;
  out[87] = s.fft_db_scale_index;
  out[88] = s.full_bandwidth;
  out[89] = s.fft_window_index;
  // The cast keeps the bit pattern of a negative position: -2 becomes 0xFFFE, stored as FE FF.
  put16(out, 90, static_cast<std::uint16_t>(s.fft_vertical_position));
  put16(out, 92, static_cast<std::uint16_t>(s.fft_hpos));
  out[94] = s.fft_zoom;
  out[95] = s.menu_busy_item;
}

StateBlock encode_state_block(const InstrumentState& s) {
  StateBlock block{};
  encode_state_block(s, block);
  return block;
}

}  // namespace vr::sim
