// "Export data...": the channel records on screen as CSV text, one row per
// sample in time order, time and volts computed from the mirrored settings
// through the units of formats/units.h. The larger a sample's number, the
// earlier it was taken: the rows run from sample 511 down to sample 0. A
// sample of value 0 has no data and leaves its cell empty.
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

#include <string>
#include <string_view>

#include "base/result.h"
#include "formats/units.h"
#include "link/instrument_state.h"
#include "link/mirror.h"

namespace vr {

inline constexpr std::string_view export_csv_filter = "CSV file (*.csv)";
inline constexpr std::string_view export_csv_extension = "csv";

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

// The spectrum view's file: "frequency (Hz),level (dB)", the settings
// lines, one row per bin on screen but the constant term: with bin 0 on
// screen, its level is a last comment line, "# constant term (0 Hz, not
// in the rows), level (dB): 48.116". Levels are on the screen's dB scale,
// 20 log10 of the magnitude in sample steps (formats/units.h).
std::string spectrum_csv(const InstrumentState& state, const FftRecord& record, std::string_view taken = {});

// Writes the CSV of `mirror` to `path` (the spectrum in the spectrum view,
// the channels otherwise), replacing an existing file whole or not at all.
// A failure is write_failure's (image_file.h), naming the file.
Status export_waveform(const Mirror& mirror, const std::string& path);

// The text of the box shown when exporting failed, in the form "Save" uses.
std::string export_failure_text(const Status& failed);

}  // namespace vr
