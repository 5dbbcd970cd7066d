// The instrument's settings and what its keys and knobs do to them.
//
// `Panel` holds every setting of the state block (`state`) and the few
// values behind them that the block shows only in rounded form (the
// volts/div values, the trigger levels in volts, the horizontal position
// in tenths of a nanosecond) plus the run state. `apply_key` changes it for
// one key code the way the instrument does and keeps the derived block
// fields in step; storing and recalling are handed back to the caller,
// which owns the records and the setup memory. The key map is documented
// in sim/README.md.
#pragma once

#include <array>
#include <cstdint>

#include "link/instrument_state.h"
#include "link/key_codes.h"
#include "sim/scales.h"
#include "sim/signals.h"

namespace vr::sim {

namespace page {
inline constexpr std::uint8_t ch1 = 5;
inline constexpr std::uint8_t math = 6;
inline constexpr std::uint8_t ch2 = 7;
inline constexpr std::uint8_t trigger = 13;
inline constexpr std::uint8_t display = 15;
inline constexpr std::uint8_t acquire = 17;
inline constexpr std::uint8_t ref = 21;
inline constexpr std::uint8_t setups = 22;
inline constexpr std::uint8_t measure_kinds = 116;
inline constexpr std::uint8_t measure_sources = 216;
}  // namespace page

// Ranges the knobs clamp to, in trace units (about five divisions beyond
// either edge of the screen) and in the spectrum's own units.
inline constexpr int lowest_position = 2;
inline constexpr int highest_position = 252;
inline constexpr int lowest_fft_vertical = -500;
inline constexpr int highest_fft_vertical = 1000;

struct Panel {
  InstrumentState state;
  std::array<VoltsPerDiv, 2> vdiv{};
  std::array<double, 2> trigger_volts{};  // at the input, after the probe
  std::int64_t hpos_tenth_ns = 0;         // positive: trigger point left of centre
  bool running = true;
  bool single = false;       // SINGLE SEQ armed, waiting for its record
  bool single_done = false;  // stopped after that record
  bool force_trigger = false;
  bool shifted = false;             // SHIFT pressed: the next key uses its second function
  std::uint8_t selected_box = 0;    // the box "+" and "-" act on, 0 to 4
};

enum class Storage : std::uint8_t { none, save_reference, store_setup, recall_setup };

struct KeyAction {
  Storage storage = Storage::none;
  int item = 0;  // reference 0..9 (A..J) or setup 0..9 (1..10)
};

using Sources = std::array<Source, 2>;

// Settings at power-on, before any auto set.
Panel power_on_panel(std::uint8_t full_bandwidth);

KeyAction apply_key(Panel& p, KeyCode code, const Sources& sources);

// Chooses time base, volts/div, position and trigger so that CH1 shows
// about three periods over about four divisions (and CH2 likewise in the
// lower half when it is on).
void auto_set(Panel& p, const Sources& sources);

// Recomputes the block fields that follow from the other settings: the
// volts/div fields, trigger levels in trace units, the horizontal position
// fields, the trigger source and the acquisition status.
void refresh_state(Panel& p);

InputSettings input_settings(const Panel& p, int channel);
Scale channel_scale(const Panel& p, int channel);
double hpos_seconds(const Panel& p);
bool fft_selected(const InstrumentState& s);
int fft_channel(const InstrumentState& s);  // 0 or 1 while fft_selected
int average_count(const InstrumentState& s);  // 1 in sample mode
double pulse_width_seconds(const InstrumentState& s);

}  // namespace vr::sim
