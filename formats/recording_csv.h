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
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "link/instrument_state.h"
#include "link/mirror.h"

namespace vr {

inline constexpr std::string_view record_header =
    "record,arrival (s),time (s),value (V),volts/div (V),time/div (s),probe,channel\n";

// The rows of one record of channel 0 or 1: record number `number`, seen
// at `arrival_ms` (wall-clock ms since 1970), 512 rows earliest first.
std::string record_rows(const InstrumentState& state, const ChannelRecord& record, int channel,
                        std::uint64_t number, std::int64_t arrival_ms);

}  // namespace vr
