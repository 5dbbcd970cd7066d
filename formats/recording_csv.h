// The text of a long recording: every record of the channels on screen in
// long form, one row per sample:
//
//   record,arrival (s),time (s),value (V),volts/div (V),time/div (s),probe,channel
//
// record counts the records written from 1; arrival is the wall-clock time
// the record was seen, in seconds since 1970 (UTC); time and value are the
// numbers the CSV export writes (an empty value where a sample has no
// data); volts/div, time/div and probe are the settings the record was
// taken with. One header line, no comment lines: any CSV reader loads it
// as it is (csv.DictReader, pandas.read_csv, a spreadsheet).
//
// The channel comes last in its row, so a row cut short by a kill or a
// power cut lacks it (or shows a part of "CH1"), while every number before
// it is whole.
//
// A recording goes on in the file of an earlier one with the same header:
// its records follow the last, numbered on from the last number. A last
// row cut short is kept and its line ended first, so it stays a row of its
// own, lacking its channel, rather than running into the first new row.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "link/instrument_state.h"
#include "link/mirror.h"

namespace vr {

inline constexpr std::string_view record_header =
    "record,arrival (s),time (s),value (V),volts/div (V),time/div (s),probe,channel\n";

// The rows of one record of channel 0 or 1: record number `number`, seen
// at `arrival_ms` (wall-clock ms since 1970), 512 rows earliest first.
std::string record_rows(const InstrumentState& state, const ChannelRecord& record, int channel,
                        std::uint64_t number, std::int64_t arrival_ms);

// Where an earlier recording in a file ends.
struct RecordingEnd {
  std::uint64_t last_record = 0;  // 0: the header alone
  bool cut_row = false;           // the file does not end with its line
};

// Reads the end of an existing file from its first bytes `head` (at least
// the header's length, when the file has them) and its last bytes `tail`,
// which begin at `tail_offset` in the file (0: `tail` is the whole file).
// Fails, saying why, on a file that is not a recording with these columns:
// another first line, or a last whole row that does not begin with a
// record number. A cut row whose number is whole counts as that record's;
// one cut inside its number may belong to the next record, so that number
// is taken as used too, and the numbers stay unique.
Result<RecordingEnd> recording_end(std::string_view head, std::string_view tail, std::uint64_t tail_offset);

}  // namespace vr
