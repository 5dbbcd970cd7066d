// Long recordings: every new record of the channels on screen appended to
// a CSV file in the long form of formats/recording_csv.h, one row per
// sample, or, for a name ending in .h5 or .hdf5, to the HDF5 datasets of
// formats/recording_h5.h; each record stamped with the wall-clock time it
// was seen, as soon as the link has told of it (link/record_notice.h).
//
// What always holds on disk: each record is written with one write and
// flushed to the device (fdatasync) before the next, so a kill -9 or a
// power cut loses at most the record being written, and a row it cuts
// short lacks its channel (recording_csv.h). A failed write (a full disk)
// cuts the file back to its last whole record and ends the recording with
// the reason; the panel goes on.
//
// The file is opened by the rules of formats/output_guard.h (a regular
// file only, never the run's captures, locked for the recording's life)
// and is never emptied unasked: an earlier recording with the same header
// is continued, an empty file starts afresh, and anything else is left as
// it is and refused unless the caller asks for it to be replaced.
//
// An HDF5 recording keeps the same rules by its own means (recording_h5.h):
// each record flushed before the next, an earlier HDF5 recording of the
// panel continued, any other file refused unless replaced, a failed write
// ending the recording with the records before kept.
//
// Recorder is the step logic, fed a mirror copy and the time; Recording
// runs it on its own thin thread over anything that gives mirror copies
// (the window's engine, or a window-less one), a RecordNotice and a Clock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/result.h"
#include "engine/engine_view.h"
#include "engine/record_file.h"
#include "formats/output_guard.h"
#include "link/clock.h"
#include "link/mirror.h"
#include "link/record_notice.h"

namespace vr {

class H5RecordingWriter;

struct RecordLimits {
  std::uint64_t max_bytes = 0;    // 0: no size limit
  std::uint32_t max_seconds = 0;  // 0: no duration limit
};

// How long after `now_ms` a recording or log started at `start_ms` reaches
// its duration limit: 0 once it has, nothing without one. The clock wraps
// like a 32-bit tick counter: the difference is right for any limit under
// 49 days, which the command line holds to.
inline std::optional<std::uint32_t> time_limit_left(const RecordLimits& limits, std::uint32_t start_ms,
                                                    std::uint32_t now_ms) {
  if (limits.max_seconds == 0) return std::nullopt;
  const std::uint64_t limit_ms = std::uint64_t{limits.max_seconds} * 1000;
  const std::uint32_t elapsed_ms = now_ms - start_ms;
  return elapsed_ms >= limit_ms ? 0u : static_cast<std::uint32_t>(limit_ms - elapsed_ms);
}

// What the window shows: written by the recording's thread, read by any.
struct RecordingStatus {
  std::atomic<bool> running{false};
  std::atomic<std::uint64_t> records{0};
  std::atomic<std::uint64_t> bytes{0};  // the file's size
  std::atomic<bool> failed{false};      // ended by an error, not by a stop or a limit

  void set_end(std::string why);
  std::string end() const;

 private:
  mutable std::mutex lock_;
  std::string end_;  // why the recording ended; empty while it runs
};

// Where a recording goes and what it must leave alone.
// What a refused recording file is told.
inline constexpr OutputWords record_words{"another program is recording to this file", "record to another file"};

struct RecordTarget {
  std::string path;
  bool replace = false;              // start the file afresh, whatever it holds
  std::vector<ProtectedFile> keep = {};  // the run's other files, which it must not be
  std::string how_to_replace = {};       // told with the refusal of a file that is not a recording
};

// A long-running output file as it is found, for a writer that continues
// it: its first bytes (its header's length) and its last 64 KiB, where the
// last whole row is. Nothing is held once the file is replaced.
struct FoundOutput {
  GuardedFile file;  // locked; at offset 0
  std::uint64_t size = 0;
  std::string head;
  std::string tail;
  std::uint64_t tail_offset = 0;
};

// Opens the target by the guard's rules and empties it when `replace` asks
// (only after the guards and the lock); otherwise reads its ends.
Result<FoundOutput> find_output(const RecordTarget& target, const OutputWords& words, std::size_t header_bytes);

// The refusal of an existing file that is not one to continue, for `why`
// ("not a recording"): "PATH: why, so it is left as it is (how to replace)".
Status refuse_to_continue(const RecordTarget& target, const std::string& why);

// Where the new records go in the file: after `size` bytes kept, numbered
// from `last_record` + 1. A size of 0 means a new file, which gets the
// header first.
struct RecordStart {
  std::uint64_t size = 0;
  std::uint64_t last_record = 0;  // for HDF5, the records already in the file
};

struct OpenedRecord {
  std::unique_ptr<RecordFile> file;  // positioned at the end, locked while it lives
  RecordStart start;
};

// Opens the target for a recording, or says why it cannot (the file is
// then as it was). An earlier recording cut short by a kill gets its last
// line ended here, so that the new rows begin on a line of their own.
Result<OpenedRecord> open_record_file(const RecordTarget& target);

struct OpenedH5Record {
  std::unique_ptr<H5RecordingWriter> file;  // locked while it lives
  GuardedFile guard;                        // the lock on the same file
  RecordStart start;
};

// Opens the target for an HDF5 recording by the same rules, or says why it
// cannot (the file is then as it was); `max_bytes` is the size limit.
Result<OpenedH5Record> open_h5_record_file(const RecordTarget& target, std::uint64_t max_bytes);

class Recorder {
 public:
  Recorder(std::unique_ptr<RecordFile> file, RecordLimits limits, RecordingStatus& status, RecordStart at = {});
  Recorder(OpenedH5Record h5, RecordLimits limits, RecordingStatus& status);
  ~Recorder();

  // Writes the header into a new file; false (status says why) when that fails.
  bool start(std::uint32_t now_ms);
  // Appends the records that are new in `mirror` since the last step (the
  // first step only notes what is there), each a whole block. `arrival_ms`
  // is the wall-clock time in ms since 1970. False once recording ended.
  bool step(const Mirror& mirror, std::uint32_t now_ms, std::int64_t arrival_ms);
  // Ends the recording when its time limit has come; false once it ended.
  bool check_time(std::uint32_t now_ms);
  // How long after `now_ms` the time limit comes, 0 once it has; nothing
  // without one or once the recording has ended.
  std::optional<std::uint32_t> time_left_ms(std::uint32_t now_ms) const;
  // Ends the recording (stop, Exit, a signal) with `why`.
  void finish(std::string why);

 private:
  bool write_block(const std::string& block);
  bool write_h5(const Mirror& mirror, int channel, std::int64_t arrival_ms);

  BlockAppender out_;
  GuardedFile h5_guard_;                   // released after h5_ has closed the file
  std::unique_ptr<H5RecordingWriter> h5_;  // set: the records go here, not to out_
  RecordLimits limits_;
  RecordingStatus& status_;
  std::uint32_t start_ms_ = 0;
  std::uint64_t first_number_ = 1;
  std::uint64_t records_ = 0;  // written by this recording
  bool have_versions_ = false;
  std::uint32_t seen_ch1_ = 0;
  std::uint32_t seen_ch2_ = 0;
  bool ended_ = false;
};

// A recording on its own thread: each time `records` tells of a new
// record, a copy of the engine's mirror goes through Recorder::step. It
// sleeps otherwise, with a time-out only for the time limit.
class Recording {
 public:
  Recording(EngineView& engine, RecordNotice& records, Clock& clock, RecordTarget target, RecordLimits limits);
  Recording(const Recording&) = delete;
  Recording& operator=(const Recording&) = delete;
  ~Recording();

  // Opens the file and starts the thread, or says why it cannot.
  Status start();
  void request_stop();
  void join();

  const std::string& path() const { return target_.path; }
  const RecordingStatus& status() const { return status_; }
  // "rec.csv holds 12 whole records", or for a file continued
  // "rec.csv holds 12 more whole records (numbers 58 to 69)"; an HDF5
  // file continued "rec.h5 holds 12 more whole records (70 in all)".
  std::string summary() const;

 private:
  void run();

  EngineView& engine_;
  RecordNotice& records_;
  Clock& clock_;
  RecordTarget target_;
  RecordLimits limits_;
  RecordingStatus status_;
  RecordStart at_;
  bool h5_ = false;
  std::unique_ptr<Recorder> recorder_;
  std::atomic<bool> stop_requested_{false};
  std::thread thread_;
};

// "4.5 MB", "812 kB", "300 B": a size for the window's line.
std::string size_text(std::uint64_t bytes);

}  // namespace vr
