// The PC's mirror of the instrument's settings, decoded from the 96-byte
// state block. Field names, widths and initial values are those the
// instrument's screen starts with before the first block arrives; the
// offset of each field in the block is given beside it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace vr {

// Keeps one plain value per setting and lends out views that let the same code handle either
// channel. InstrumentState owns the values; channel_fields binds a ChannelFields to one channel's
// members, so a write through the view changes the state itself and the view must not outlive it.
// Nothing here locks, so a state shared between threads needs its caller's lock. The offsets
// beside the fields skip 8, 11, 12 and 85, which have no field.
struct InstrumentState {
  std::uint8_t menu_page = 5;                 // 0
  std::uint8_t trig_type = 0;                 // 1
  std::uint8_t edge_source = 0;               // 2
  std::uint8_t edge_slope = 0;                // 3
  std::uint8_t trig_mode = 0;                 // 4
  std::uint8_t edge_coupling = 0;             // 5
  std::uint8_t pulse_source = 0;              // 6
  std::uint8_t pulse_polarity = 0;            // 7
  std::uint8_t pulse_when = 0;                // 9
  std::uint8_t video_source = 0;              // 10
  std::uint8_t video_sync = 0;                // 13
  std::uint8_t ch1_display_on = 1;            // 14
  std::uint8_t ch2_display_on = 0;            // 15
  std::uint8_t ch1_coupling = 0;              // 16
  std::uint8_t ch1_bw_limit = 0;              // 17
  std::uint8_t ch1_vdiv_fine = 0;             // 18
  std::uint8_t ch1_probe = 0;                 // 19
  std::uint8_t ch1_invert = 0;                // 20
  std::uint8_t ch2_coupling = 0;              // 21
  std::uint8_t ch2_bw_limit = 0;              // 22
  std::uint8_t ch2_vdiv_fine = 0;             // 23
  std::uint8_t ch2_probe = 0;                 // 24
  std::uint8_t ch2_invert = 0;                // 25
  std::uint8_t menu_language = 1;             // 26
  // Takes block bytes 27 and 28, so the next field starts at 29. In the struct, 24 one-byte
  // members come before it, which puts it at offset 24, not 27: a block has to be decoded field by
  // field, since copying it over the struct would misplace values.
  std::uint16_t ch1_bw_level = 500;           // 27
  std::uint16_t ch2_bw_level = 500;           // 29
  std::array<std::uint8_t, 10> ref_shown{};   // 31..40
  std::uint8_t ref_page = 0;                  // 41
  std::uint8_t ref_save_mode = 0;             // 42
  std::uint8_t setups_page = 0;               // 43
  std::uint8_t setups_save = 0;               // 44
  std::uint8_t xy_mode = 0;                   // 45
  std::uint8_t contrast = 75;                 // 46
  std::array<std::uint8_t, 5> measure_box_kind{};    // 47..51
  std::array<std::uint8_t, 5> measure_box_source{};  // 52..56
  std::uint8_t acquire_mode = 128;            // 57
  std::uint8_t pulse_width_unit = 1;          // 58
  std::uint16_t pulse_width_value = 50;       // 59
  std::uint8_t math_setting = 128;            // 61
  std::uint8_t ch1_position = 127;            // 62
  std::uint8_t ch2_position = 127;            // 63
  std::uint8_t ch1_vdiv_index = 5;            // 64
  std::uint8_t ch2_vdiv_index = 5;            // 65
  std::uint16_t ch1_vdiv_mantissa = 500;      // 66
  std::uint16_t ch2_vdiv_mantissa = 500;      // 68
  std::uint8_t ch1_vdiv_decade_down = 0;      // 70
  std::uint8_t ch2_vdiv_decade_down = 0;      // 71
  std::uint8_t tp_inverse = 0;                // 72
  std::uint8_t hpos_coarse_sign = 1;          // 73
  std::uint8_t hpos_fine_sign = 1;            // 74
  // Four block bytes, 75 to 78, which is why the next field starts at 79.
  std::uint32_t hpos_coarse = 0;              // 75
  std::uint8_t hpos_fine = 0;                 // 79
  std::uint8_t timebase_index = 2;            // 80
  std::uint8_t trigger_source = 0;            // 81
  std::uint8_t ch1_trigger_level = 117;       // 82
  std::uint8_t ch2_trigger_level = 117;       // 83
  std::uint8_t acquisition_status = 3;        // 84
  std::uint8_t fft_rate = 0;                  // 86
  std::uint8_t fft_db_scale_index = 0;        // 87
  std::uint8_t full_bandwidth = 0;            // 88
  std::uint8_t fft_window_index = 0;          // 89
  // Signed, as is the field after it: the bit pattern 0xFFFF means -1 here, not 65535.
  std::int16_t fft_vertical_position = 0;     // 90
  std::int16_t fft_hpos = 0;                  // 92
  std::uint8_t fft_zoom = 1;                  // 94
  std::uint8_t menu_busy_item = 0;            // 95

  // Compares member by member, arrays included, so a difference in a single field makes two states
  // unequal. A field added later joins the comparison by itself.
  bool operator==(const InstrumentState&) const = default;
};

// The last field is the single byte at 95, hence 96. This is the size of the block, not of the
// struct, so sizeof(InstrumentState) cannot stand in for it.
inline constexpr std::size_t state_block_bytes = 96;

// One channel's fields of a state, by reference (const when the state is),
// for code that treats CH1 and CH2 alike; the state keeps the block's flat
// fields. Channel 0 is CH1, 1 is CH2.
template <typename State>
struct ChannelFields {
  // A const view object would not make its references const, so constness is taken from State: a
  // const InstrumentState yields const std::uint8_t&, a mutable one std::uint8_t&.
  template <typename T>
  using Field = std::conditional_t<std::is_const_v<State>, const T, T>&;
  // The order of these members is a contract with channel_fields, which fills them by position.
  // Swapping two of the same type still compiles but crosses their values.
  Field<std::uint8_t> display_on;
  Field<std::uint8_t> coupling;
  Field<std::uint8_t> bw_limit;
  Field<std::uint8_t> vdiv_fine;
  Field<std::uint8_t> probe;
  Field<std::uint8_t> invert;
  // The width must match the state's member exactly; a const reference of a wider type would bind
  // to a converted temporary instead of the state.
  Field<std::uint16_t> bw_level;
  Field<std::uint8_t> position;
  Field<std::uint8_t> vdiv_index;
  Field<std::uint16_t> vdiv_mantissa;
  Field<std::uint8_t> vdiv_decade_down;
  Field<std::uint8_t> trigger_level;
};

// State is deduced with its constness, so one template serves readers and writers.
template <typename State>
  requires std::is_same_v<std::remove_const_t<State>, InstrumentState>
constexpr ChannelFields<State> channel_fields(State& s, int channel) {
  // Just 1 selects CH2; any other number, such as 2 or -1, yields CH1, so callers must keep to 0
  // and 1.
  if (channel == 1)
    return {s.ch2_display_on, s.ch2_coupling,  s.ch2_bw_limit,      s.ch2_vdiv_fine,
            s.ch2_probe,      s.ch2_invert,    s.ch2_bw_level,      s.ch2_position,
            s.ch2_vdiv_index, s.ch2_vdiv_mantissa, s.ch2_vdiv_decade_down, s.ch2_trigger_level};
  // Same order as the CH2 list. Through this view, assigning 7 to vdiv_index sets s.ch1_vdiv_index
  // to 7.
  return {s.ch1_display_on, s.ch1_coupling,  s.ch1_bw_limit,      s.ch1_vdiv_fine,
          s.ch1_probe,      s.ch1_invert,    s.ch1_bw_level,      s.ch1_position,
          s.ch1_vdiv_index, s.ch1_vdiv_mantissa, s.ch1_vdiv_decade_down, s.ch1_trigger_level};
}

}  // namespace vr
