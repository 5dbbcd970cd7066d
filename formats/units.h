// The units of what the instrument sends, read through the settings on
// screen: the time and voltage of a channel record's samples, the volts
// and time per division, the probe's factor, the spectrum's bins in hertz
// and decibels, and the plain decimals every writer prints them with. The
// CSV export, the recordings, the sigrok session, the cursors and the
// remote commands all read them here, so they agree to the last digit.
//
// A 512-byte channel record holds sample n at byte n / 2 for even n (the
// display points: point i is drawn at x = 263 - i) and at byte 256 + n / 2
// for odd n, half a point further left. Sample n thus lies n / 2 points
// left of x 263, and the larger n, the earlier it was taken.
//
// Times and voltages are integers (tenths of a nanosecond, tens of
// nanovolts), exact for every setting; plain_decimal writes them in
// seconds and volts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "link/instrument_state.h"
#include "link/mirror.h"

namespace vr {

inline constexpr int record_samples = 512;
inline constexpr int tenth_ns_decimals = 10;  // tenths of a nanosecond as seconds
inline constexpr int ten_nv_decimals = 8;     // tens of nanovolts as volts

// `v` / 10^decimals as a plain decimal with a point and without trailing
// zeros, whatever the locale: plain_decimal(-1250, 3) is "-1.25".
std::string plain_decimal(std::int64_t v, int decimals);

// The probe's factor for codes 0..3 (1X to 1000X), 0 for any other code.
std::int64_t probe_factor(std::uint8_t probe);

// The time of sample n (0..511) relative to the trigger point, in tenths of
// a nanosecond; nothing for a time base above 30, which has no scale.
std::optional<std::int64_t> sample_time_tenth_ns(const InstrumentState& state, int n);

// The voltage of sample `value` of channel 0 (CH1) or 1 (CH2), in units of
// 10 nV; nothing for value 0 (no data), a volts/div range outside 1..11 or a
// probe code above 3, for which the screen shows no scale either.
std::optional<std::int64_t> sample_volts_10nv(const InstrumentState& state, int channel, std::uint8_t value);

// The time at screen column x (a trace point lies at x = 263 - n / 2), as
// sample_time_tenth_ns of sample 2 * (263 - x); columns left of the trace
// extend the same scale.
std::optional<std::int64_t> column_time_tenth_ns(const InstrumentState& state, int x);

// The voltage of channel 0 or 1 at screen row y (a trace value v is drawn
// on row v - 9), as sample_volts_10nv of value y + 9; nothing for a row
// outside 0..239.
std::optional<std::int64_t> row_volts_10nv(const InstrumentState& state, int channel, int y);

// Whether the state shows the spectrum in place of the traces.
bool spectrum_view(const InstrumentState& state);

// Whether channel 0 or 1 is written: it is switched on and its trace is on
// screen, which the spectrum view replaces (its records are then stale).
bool channel_exported(const InstrumentState& state, int channel);

// Volts per division of channel 0 or 1 at the probe tip, in units of
// 10 nV, as the status line shows it times the probe; nothing where the
// status line shows no scale.
std::optional<std::int64_t> volts_per_div_10nv(const InstrumentState& state, int channel);

// Time per division in tenths of a nanosecond; nothing for a time base
// above 30, which has no scale.
std::optional<std::int64_t> time_per_div_tenth_ns(const InstrumentState& state);

// One spectrum bin as drawn: its frequency from the screen's Hz/Div (ten
// divisions span the bins on screen) and its level in dB, 20 log10 of the
// magnitude after the screen's shaping, so that 0 dB lies at the
// spectrum's vertical position and one division is the dB/div shown.
struct SpectrumBin {
  int bin = 0;
  double hz = 0.0;
  double db = 0.0;
};

// The bins on screen (first_bin .. first_bin + bin_step, those within
// 0..512), lowest first; empty for a window index above 3, which draws no
// spectrum.
std::vector<SpectrumBin> spectrum_bins(const InstrumentState& state, const FftRecord& record);

}  // namespace vr
