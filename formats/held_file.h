// Records read back from a file for review: a long recording (CSV or
// HDF5) or a sigrok session written by the panel. Each record carries the
// channels it holds, as the instrument sent them (0 = no data), the
// settings it was taken with, and when it was taken. The window draws them
// as held records on the screen frame, one at a time.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"
#include "link/instrument_state.h"
#include "link/mirror.h"

namespace vr {

struct HeldRecord {
  double seconds = 0;                   // since the file's first record
  InstrumentState state;                // the settings the file stores; the rest as at power-up
  std::array<bool, 2> has{};            // which channels this record carries
  std::array<ChannelRecord, 2> trace{};  // CH1, CH2
};

struct HeldFile {
  std::string kind;                    // "HDF5 recording", "CSV recording", "sigrok session"
  std::int64_t start_utc_ms = 0;       // wall-clock time of seconds 0; 0 when unknown
  std::vector<HeldRecord> records;     // earliest first; never empty
  std::vector<std::string> warnings;   // e.g. that the file ends in a cut record, dropped
};

}  // namespace vr
