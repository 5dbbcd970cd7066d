// The text of a measurement log: one row per new record of a channel that
// is on, with the readings of that record and the settings they were
// taken with:
//
//   time (UTC),elapsed (s),channel,time/div (s),volts/div (V),probe,coupling,Frequency (Hz),...
//
// time is the wall-clock time the record was seen, ISO 8601 in UTC with
// milliseconds ("2026-12-23T17:10:00.123Z"); elapsed counts seconds from
// the start of the log in this run; time/div, volts/div and probe (the
// factor, 10 for 10X) are formats/units.h's numbers; coupling is DC, AC or
// GND. Then one column per reading, named with its unit, holding the
// shortest decimal that reads back as the same double (std::to_chars),
// and nothing where the record gave no valid value.
//
// The column names come first, then "# name: value" lines as the CSV
// export writes them (the settings at the start, and when the log
// started), so that readers which skip comment lines load the file in one
// call: numpy.genfromtxt(f, delimiter=",", names=True, comments="#") and
// pandas.read_csv(f, comment="#"). The names line must come first: with
// names=True, numpy takes the first line, a comment or not, for the names.
//
// A log goes on in a file whose first line has the same columns. Each run
// that starts or continues it writes a "# log started:" or "# log
// continued:" line with the settings, which is where elapsed counts from.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "link/instrument_state.h"

namespace vr {

// A reading's column: its name and unit, "Frequency" and "Hz".
struct ReadingColumn {
  std::string_view name;
  std::string_view unit;
};

// The first line, "time (UTC),...,Frequency (Hz),...\n", with a column per
// reading in the order given.
std::string measurement_columns(std::span<const ReadingColumn> readings);

// The lines a run writes before its first row: "# log started: TIME" (or
// "# log continued: TIME" for a file that had rows) and the settings
// lines of the CSV export. `ms` is wall-clock ms since 1970.
std::string measurement_log_comments(const InstrumentState& state, std::int64_t ms, bool continued);

// One row of channel 0 or 1 seen at `arrival_ms` (wall-clock ms since
// 1970), `elapsed_ms` after the log started, ending in "\n". A value that
// is missing or not finite leaves its cell empty.
std::string measurement_row(const InstrumentState& state, int channel, std::int64_t arrival_ms,
                            std::uint64_t elapsed_ms, std::span<const std::optional<double>> values);

// "2026-12-23T17:10:00.123Z" for wall-clock ms since 1970.
std::string utc_ms_text(std::int64_t ms);

// The shortest decimal that reads back as `v`, in the C locale's form
// ("0.001", "1e-07", "-2.5").
std::string round_trip_text(double v);

// Where an earlier log in a file ends: the bytes to keep, its last line
// ended. A last row cut short (by a power cut in its write) is not kept.
struct MeasurementLogEnd {
  std::uint64_t keep = 0;     // the file's bytes up to its last whole line
  std::uint64_t dropped = 0;  // the bytes of a last row cut short
};

// Reads the end of an existing file from its first bytes `head` (at least
// the columns' length, when the file has them) and its last bytes `tail`,
// beginning at `tail_offset` in the file, of `size` bytes in all. Fails,
// saying why, on a file whose first line is not `columns`, or whose last
// line is longer than `tail`.
Result<MeasurementLogEnd> measurement_log_end(std::string_view head, std::string_view tail,
                                              std::uint64_t tail_offset, std::string_view columns);

}  // namespace vr
