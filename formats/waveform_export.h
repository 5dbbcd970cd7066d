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
//
// Every export names the settings its data was taken with in lines that
// start with "#", right after the column names, so readers that skip
// comment lines load it in one call: pandas.read_csv(f, comment="#"),
// numpy.genfromtxt(f, delimiter=",", names=True), R's read.csv(f,
// comment.char="#").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "link/instrument_state.h"
#include "link/mirror.h"

namespace vr {

inline constexpr int record_samples = 512;
inline constexpr std::string_view export_csv_filter = "CSV file (*.csv)";
inline constexpr std::string_view export_csv_extension = "csv";

// `v` / 10^decimals as a plain decimal with a point and without trailing
// zeros: plain_decimal(-1250, 3) is "-1.25".
std::string plain_decimal(std::int64_t v, int decimals);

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

// Whether channel 0 or 1 is written: it is switched on and its trace is on
// screen, which the spectrum view replaces (its records are then stale).
bool channel_exported(const InstrumentState& state, int channel);

// Volts per division of channel 0 or 1 at the probe tip, in units of
// 10 nV, as the status line shows it times the probe; nothing where the
// status line shows no scale.
std::optional<std::int64_t> volts_per_div_10nv(const InstrumentState& state, int channel);

// The settings the data was taken with, as "# name: value" lines: time/div,
// each channel's volts/div and probe, the trigger, the spectrum's scales in
// the spectrum view, and `taken` (a date) when it is not empty.
std::string settings_comment(const InstrumentState& state, std::string_view taken);

// The current UTC time as ISO 8601, "2026-12-23T17:10:00Z".
std::string utc_now_text();

// The whole file: the header "time (s)" and "CH1 (V)", "CH2 (V)" for the
// channels exported, the settings lines, then 512 rows, earliest first,
// each line ending in "\n". With no channel exported, only the time
// column is written.
std::string waveform_csv(const InstrumentState& state, const ChannelRecord& ch1, const ChannelRecord& ch2,
                         std::string_view taken = {});

// Whether the state shows the spectrum in place of the traces.
bool spectrum_view(const InstrumentState& state);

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

// The spectrum view's file: "frequency (Hz),level (dB)", the settings
// lines, one row per bin on screen.
std::string spectrum_csv(const InstrumentState& state, const FftRecord& record, std::string_view taken = {});

// Writes the CSV of `mirror` to `path` (the spectrum in the spectrum view,
// the channels otherwise), replacing an existing file whole or not at all.
// A failure is write_failure's (image_file.h), naming the file.
Status export_waveform(const Mirror& mirror, const std::string& path);

// The text of the box shown when exporting failed, in the form "Save" uses.
std::string export_failure_text(const Status& failed);

}  // namespace vr
