// "Export data...": the channel records on screen as CSV text, one row per
// sample in time order, time and volts computed from the mirrored settings.
//
// A 512-byte channel record holds sample n at byte n / 2 for even n (the
// display points: point i is drawn at x = 263 - i) and at byte 256 + n / 2
// for odd n, half a point further left. Sample n thus lies n / 2 points
// left of x 263, and the larger n, the earlier it was taken: the rows run
// from sample 511 down to sample 0. A sample of value 0 has no data and
// leaves its cell empty.
//
// Numbers are written from integers (tenths of a nanosecond, tens of
// nanovolts) as plain decimals with a point, whatever the locale.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "link/instrument_state.h"
#include "link/mirror.h"

namespace vr {

inline constexpr int record_samples = 512;
inline constexpr std::string_view export_csv_filter = "CSV file (*.csv)";
inline constexpr std::string_view export_csv_extension = "csv";

// The time of sample n (0..511) relative to the trigger point, in tenths of
// a nanosecond; nothing for a time base above 30, which has no scale.
std::optional<std::int64_t> sample_time_tenth_ns(const InstrumentState& state, int n);

// The voltage of sample `value` of channel 0 (CH1) or 1 (CH2), in units of
// 10 nV; nothing for value 0 (no data), a volts/div range outside 1..11 or a
// probe code above 3, for which the screen shows no scale either.
std::optional<std::int64_t> sample_volts_10nv(const InstrumentState& state, int channel, std::uint8_t value);

// Whether channel 0 or 1 is written: it is switched on and its trace is on
// screen, which the spectrum view replaces (its records are then stale).
bool channel_exported(const InstrumentState& state, int channel);

// The whole file: the header "time (s)" and "CH1 (V)", "CH2 (V)" for the
// channels exported, then 512 rows, earliest first, each line ending in
// "\n". With no channel exported, only the time column is written.
std::string waveform_csv(const InstrumentState& state, const ChannelRecord& ch1, const ChannelRecord& ch2);

// Writes the CSV of `mirror` to `path`, replacing an existing file whole or
// not at all. Returns save_ok or the operating system's failure code
// (image_file.h).
std::uint32_t export_waveform(const Mirror& mirror, const std::string& path);

// The text of the box shown when exporting failed, in the form "Save" uses.
std::string export_failure_text(std::uint32_t code);
// The same in plain words, naming the file (image_file.h).
std::string export_failure_text(std::uint32_t code, std::string_view path);

}  // namespace vr
