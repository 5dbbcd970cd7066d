// The measurement log: one row per record the live measurements measure
// (formats/measurement_csv.h), appended to a CSV file for as long as the
// user wants, with the statistics counting exactly the same records: the
// log is the LiveMeasurements' sink and runs on its thread.
//
// What always holds on disk is the recorder's discipline
// (engine/record_file.h): each row is one write flushed with fdatasync
// before the next, so a kill -9 loses at most the row being written and
// every row before it reads back whole; a failed write (a full disk) cuts
// the file back to its last whole row and ends the log with the reason,
// while the program goes on.
//
// The file is opened by formats/output_guard.h's rules, as a recording's
// is (a regular file only, never the run's captures, locked while the log
// runs), and never emptied unasked: a log with the same columns is
// continued, an empty file starts afresh, and anything else is left as it
// is and refused unless the caller asks for it to be replaced.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/result.h"
#include "engine/measurements.h"
#include "engine/record_file.h"
#include "engine/recorder.h"
#include "formats/output_guard.h"

namespace vr {

// What a refused log file is told.
inline constexpr OutputWords log_words{"another program is logging to this file", "log to another file"};

// The log's first line: the settings' columns and one per reading of
// reading_infos, in its order.
const std::string& measurement_log_columns();

// Where the new rows go: after `size` bytes kept (0: a new file, which
// gets the columns first); `dropped` bytes of a last row cut short by an
// earlier end were cut off.
struct LogStart {
  std::uint64_t size = 0;
  std::uint64_t dropped = 0;
};

struct OpenedLog {
  std::unique_ptr<RecordFile> file;  // positioned at the end, locked while it lives
  LogStart start;
};

// Opens `target` for a log by the rules above, or says why it cannot (the
// file is then as it was).
Result<OpenedLog> open_log_file(const RecordTarget& target);

class MeasurementLog final : public MeasurementSink {
 public:
  // Logs into `file` from `at`, the log starting at `start_ms` of the clock
  // the measurements pass to take(). The limits are RecordLimits': bytes of
  // the whole file, and seconds after which no row is written.
  MeasurementLog(std::string path, std::unique_ptr<RecordFile> file, LogStart at, RecordLimits limits,
                 std::uint32_t start_ms);
  // Opens the target and makes the log, or says why it cannot.
  static Result<std::shared_ptr<MeasurementLog>> start(const RecordTarget& target, RecordLimits limits,
                                                       std::uint32_t now_ms);

  // Appends the record's row (with the columns and comment lines before
  // the first). False once the log has ended.
  bool take(const RecordReadings& record, std::int64_t arrival_ms, std::uint32_t now_ms) override;
  // With a time limit the log ends at it even while no record comes.
  std::optional<std::uint32_t> time_left_ms(std::uint32_t now_ms) override;
  bool time_passed(std::uint32_t now_ms) override;
  // Ends the log (Stop logging, Exit, a signal) with `why` and closes the
  // file, releasing its lock, even while the measuring thread still holds
  // the log.
  void stop(std::string why = "stopped");
  // Called once, on the measuring thread, when a limit or a failure ends
  // the log (not on stop), with the status' reason.
  void on_end(std::function<void(const std::string&)> tell);

  const std::string& path() const { return path_; }
  // Rows as records; `failed` when an error ended it.
  const RecordingStatus& status() const { return status_; }
  // "m.csv holds 12 rows", for a file continued "m.csv holds 12 more rows",
  // and what was dropped of an earlier end.
  std::string summary() const;

 private:
  void end(std::string why, bool failed);
  // True (and the log ended) once the time limit has passed; under lock_.
  bool past_time_limit(std::uint32_t now_ms);

  std::string path_;
  RecordLimits limits_;
  std::uint32_t start_ms_;
  LogStart at_;
  RecordingStatus status_;
  mutable std::mutex lock_;  // the measuring thread writes; the window or the owner stops
  BlockAppender out_;
  bool wrote_head_ = false;
  bool ended_ = false;
  std::function<void(const std::string&)> tell_;
};

}  // namespace vr
