// Payload and state-block decoding: bytes in, mirror written. No I/O.
//
// Every type takes a fixed number of bytes from the payload whatever length
// the frame declared; bytes past the end of the span read as 0, so a short
// span never makes the decoder read outside it. Each decoded part moves its
// version in mirror.versions so that the render side's hand-over copies it.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "link/mirror.h"

namespace vr {
namespace {

// Copies payload[offset, offset + out.size()) into out; the part that lies
// beyond the payload becomes 0.
void copy_payload(std::span<const std::uint8_t> payload, std::size_t offset,
                  std::span<std::uint8_t> out) {
  std::size_t available = offset < payload.size() ? payload.size() - offset : 0;
  std::size_t n = std::min(available, out.size());
  if (n > 0) std::copy_n(payload.begin() + static_cast<std::ptrdiff_t>(offset), n, out.begin());
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(n), out.end(), std::uint8_t{0});
}

std::uint16_t u16_at(std::span<const std::uint8_t, state_block_bytes> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

std::uint32_t u32_at(std::span<const std::uint8_t, state_block_bytes> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) |
         (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

std::int16_t s16_at(std::span<const std::uint8_t, state_block_bytes> b, std::size_t at) {
  return static_cast<std::int16_t>(u16_at(b, at));
}

// A box-setting byte: stores it and raises the box's change flag when it moved.
void set_detected(std::uint8_t& field, std::uint8_t value, std::uint8_t& changed) {
  if (field != value) changed = 1;
  field = value;
}

void decode_state_from(Mirror& mirror, std::span<const std::uint8_t> payload) {
  std::array<std::uint8_t, state_block_bytes> block;
  copy_payload(payload, 0, block);
  decode_state_block(mirror, block);
}

void copy_channels(Mirror& mirror, std::span<const std::uint8_t> payload, std::size_t offset) {
  copy_payload(payload, offset, mirror.ch1_trace);
  copy_payload(payload, offset + channel_record_bytes, mirror.ch2_trace);
  ++mirror.versions.ch1_trace;
  ++mirror.versions.ch2_trace;
}

void copy_fft(Mirror& mirror, std::span<const std::uint8_t> payload, std::size_t offset) {
  copy_payload(payload, offset, mirror.fft_record);
  ++mirror.versions.fft_record;
}

void mark_settings_arrived(ChangeFlags& f) {
  f.ch1_trace_status |= 0x01;
  f.ch2_trace_status |= 0x01;
  f.fft_record_status |= 0x01;
  f.settings_changed = 1;
}

void feed_ch1(Mirror& m, std::span<const std::uint8_t> p) {
  copy_payload(p, 0, m.ch1_trace);
  ++m.versions.ch1_trace;
  m.flags.ch1_trace_status = 0;
  m.flags.trace_data_changed = 1;
}

void feed_ch2(Mirror& m, std::span<const std::uint8_t> p) {
  copy_payload(p, 0, m.ch2_trace);
  ++m.versions.ch2_trace;
  m.flags.ch2_trace_status = 0;
  m.flags.trace_data_changed = 1;
}

void feed_both_channels(Mirror& m, std::span<const std::uint8_t> p) {
  copy_channels(m, p, 0);
  m.flags.ch1_trace_status = 0;
  m.flags.ch2_trace_status = 0;
  m.flags.trace_data_changed = 1;
}

// Type 7: the same records as type 6, announced as not yet settled.
void feed_both_channels_unsettled(Mirror& m, std::span<const std::uint8_t> p) {
  copy_channels(m, p, 0);
  m.flags.ch1_trace_status |= 0xF0;
  m.flags.ch2_trace_status |= 0xF0;
  m.flags.trace_data_changed = 1;
}

void feed_fft(Mirror& m, std::span<const std::uint8_t> p) {
  copy_fft(m, p, 0);
  m.flags.fft_record_status = 0;
  m.flags.trace_data_changed = 1;
}

void feed_state(Mirror& m, std::span<const std::uint8_t> p) {
  decode_state_from(m, p);
  mark_settings_arrived(m.flags);
}

// Types 10 to 29: bytes 0 to 248 of one reference; 249 to 255 keep theirs.
void feed_reference(Mirror& m, int index, std::span<const std::uint8_t> p) {
  constexpr std::size_t ref_payload_bytes = 249;
  copy_payload(p, 0, std::span<std::uint8_t>(m.ref_buffers[index]).first(ref_payload_bytes));
  ++m.versions.ref_buffers[index];
}

// Type 31, the complete dump:
//   0..95 state block, 96 unused, 97 selector,
//   98..1121 two channel records (selector 0) or the spectrum record,
//   1122..6241 the twenty references, 256 bytes each.
void feed_dump(Mirror& m, std::span<const std::uint8_t> p) {
  constexpr std::size_t selector_at = 97;
  constexpr std::size_t records_at = 98;
  constexpr std::size_t refs_at = 1122;
  decode_state_from(m, p);
  bool channels = selector_at >= p.size() || p[selector_at] == 0;
  if (channels)
    copy_channels(m, p, records_at);
  else
    copy_fft(m, p, records_at);
  for (int i = 0; i < ref_buffer_count; ++i) {
    copy_payload(p, refs_at + static_cast<std::size_t>(i) * ref_buffer_bytes, m.ref_buffers[i]);
    ++m.versions.ref_buffers[i];
  }
  mark_settings_arrived(m.flags);
  m.flags.trace_data_changed = 1;
}

}  // namespace

void decode_state_block(Mirror& mirror, std::span<const std::uint8_t, state_block_bytes> b) {
  InstrumentState& s = mirror.state;
  std::array<std::uint8_t, 5>& changed = mirror.flags.state_changed_5;
  s.menu_page = b[0];
  s.trig_type = b[1];
  s.edge_source = b[2];
  s.edge_slope = b[3];
  s.trig_mode = b[4];
  s.edge_coupling = b[5];
  s.pulse_source = b[6];
  s.pulse_polarity = b[7];
  // 8 unused
  s.pulse_when = b[9];
  s.video_source = b[10];
  // 11, 12 unused
  s.video_sync = b[13];
  s.ch1_display_on = b[14];
  s.ch2_display_on = b[15];
  s.ch1_coupling = b[16];
  s.ch1_bw_limit = b[17];
  s.ch1_vdiv_fine = b[18];
  s.ch1_probe = b[19];
  s.ch1_invert = b[20];
  s.ch2_coupling = b[21];
  s.ch2_bw_limit = b[22];
  s.ch2_vdiv_fine = b[23];
  s.ch2_probe = b[24];
  s.ch2_invert = b[25];
  s.menu_language = b[26];
  s.ch1_bw_level = u16_at(b, 27);
  s.ch2_bw_level = u16_at(b, 29);
  for (std::size_t j = 0; j < s.ref_shown.size(); ++j) s.ref_shown[j] = b[31 + j];
  s.ref_page = b[41];
  s.ref_save_mode = b[42];
  s.setups_page = b[43];
  s.setups_save = b[44];
  s.xy_mode = b[45];
  s.contrast = b[46];
  for (std::size_t i = 0; i < 5; ++i) set_detected(s.measure_box_kind[i], b[47 + i], changed[i]);
  for (std::size_t i = 0; i < 5; ++i) set_detected(s.measure_box_source[i], b[52 + i], changed[i]);
  s.acquire_mode = b[57];
  s.pulse_width_unit = b[58];
  s.pulse_width_value = u16_at(b, 59);
  s.math_setting = b[61];
  s.ch1_position = b[62];
  s.ch2_position = b[63];
  s.ch1_vdiv_index = b[64];
  s.ch2_vdiv_index = b[65];
  s.ch1_vdiv_mantissa = u16_at(b, 66);
  s.ch2_vdiv_mantissa = u16_at(b, 68);
  s.ch1_vdiv_decade_down = b[70];
  s.ch2_vdiv_decade_down = b[71];
  s.tp_inverse = b[72];
  s.hpos_coarse_sign = b[73];
  s.hpos_fine_sign = b[74];
  s.hpos_coarse = u32_at(b, 75);
  s.hpos_fine = b[79];
  s.timebase_index = b[80];
  s.trigger_source = b[81];
  s.ch1_trigger_level = b[82];
  s.ch2_trigger_level = b[83];
  s.acquisition_status = b[84];
  // 85 unused: every block is followed by trace_clear_pending anyway
  s.fft_rate = b[86];
  s.fft_db_scale_index = b[87];
  s.full_bandwidth = b[88];
  s.fft_window_index = b[89];
  s.fft_vertical_position = s16_at(b, 90);
  s.fft_hpos = s16_at(b, 92);
  s.fft_zoom = b[94];
  s.menu_busy_item = b[95];
  ++mirror.versions.state;
}

void decode_payload(Mirror& mirror, std::uint8_t type, std::span<const std::uint8_t> payload) {
  switch (type) {
    case 4: feed_ch1(mirror, payload); break;
    case 5: feed_ch2(mirror, payload); break;
    case 6: feed_both_channels(mirror, payload); break;
    case 7: feed_both_channels_unsettled(mirror, payload); break;
    case 8: feed_fft(mirror, payload); break;
    case 9: feed_state(mirror, payload); break;
    case 30: break;
    case 31: feed_dump(mirror, payload); break;
    default:
      if (type >= 10 && type <= 29) {
        feed_reference(mirror, type - 10, payload);
        break;
      }
      return;  // not a payload type: nothing decoded, no flag
  }
  mirror.flags.trace_clear_pending = 1;
  mirror.flags.payload_arrived = 1;
}

void note_undecoded_response(Mirror& mirror) {
  mirror.flags.trace_clear_pending = 1;
  mirror.flags.payload_arrived = 1;
}

}  // namespace vr
