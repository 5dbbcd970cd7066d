/*
 * Writes measurement readings as CSV rows to a file that may already hold rows of an earlier log.
 * open_log_file() settles where writing begins, start() builds the log on it, and take() appends
 * until a limit, a failed write or stop() ends it. The public calls that touch the changing
 * members hold lock_, while end() and past_time_limit() rely on their caller holding it.
 */
#include "engine/measurement_log.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "formats/measurement_csv.h"

namespace vr {
const std::string& measurement_log_columns() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid.
  static const std::string columns = [] {
    std::array<ReadingColumn, reading_count> readings{};
    for (std::size_t i = 0; i < reading_count; ++i) readings[i] = {reading_infos[i].name, reading_infos[i].unit};
    return measurement_columns(readings);
  }();
  return columns;
}

Result<OpenedLog> open_log_file(const RecordTarget& target) {
  const std::string& path = target.path;
  const std::string& columns = measurement_log_columns();
  Result<FoundOutput> found = find_output(target, log_words, columns.size());
  if (!found) return found.status();
  const int fd = found->file.fd();
  // Takes errno as an argument, so it is read right after the call that failed, before the message
  // is built.
  const auto said = [&path](int err) { return failure(path + ": " + std::strerror(err)); };
  LogStart at;
  if (found->size > 0) {
    const Result<MeasurementLogEnd> end = measurement_log_end(found->head, found->tail, found->tail_offset, columns);
    if (!end) return refuse_to_continue(target, end.cause());
    // A row cut short would not load (numpy refuses a row with fewer
    // cells); it holds no whole reading's row to keep.
    if (end->dropped != 0 && (::ftruncate(fd, static_cast<off_t>(end->keep)) != 0 || ::fdatasync(fd) != 0))
      return said(errno);
    // With 960 bytes to keep and 40 dropped, the file now ends at 960 and the first new row starts
    // there.
    at = {end->keep, end->dropped};
  }
  if (::lseek(fd, static_cast<off_t>(at.size), SEEK_SET) < 0) return said(errno);
  // The descriptor changes hands only here, after the checks and the seek have succeeded.
  return OpenedLog{posix_record_file(found->file.release()), at};
}

MeasurementLog::MeasurementLog(std::string path, std::unique_ptr<RecordFile> file, LogStart at, RecordLimits limits,
                               std::uint32_t start_ms)
    : path_(std::move(path)), limits_(limits), start_ms_(start_ms), at_(at), out_(std::move(file), at.size, limits.max_bytes) {
  status_.running.store(true);
  // The byte count covers the whole file, so it starts with what was kept.
  status_.bytes.store(at.size);
}

Result<std::shared_ptr<MeasurementLog>> MeasurementLog::start(const RecordTarget& target, RecordLimits limits,
                                                              std::uint32_t now_ms) {
  Result<OpenedLog> opened = open_log_file(target);
  if (!opened) return opened.status();
  return std::make_shared<MeasurementLog>(target.path, std::move(opened->file), opened->start, limits, now_ms);
}

bool MeasurementLog::take(const RecordReadings& record, std::int64_t arrival_ms, std::uint32_t now_ms) {
  std::lock_guard<std::mutex> hold(lock_);
  if (ended_ || past_time_limit(now_ms)) return false;
  const std::uint32_t elapsed_ms = now_ms - start_ms_;
  std::string block;
  if (!wrote_head_) {
    // A continued file already has its columns and gets just the comment lines. Head and first row
    // go into one append, and wrote_head_ is set after it succeeds.
    if (at_.size == 0) block = measurement_log_columns();
    block += measurement_log_comments(record.state, arrival_ms, at_.size != 0);
  }
  block += measurement_row(record.state, record.channel, arrival_ms, elapsed_ms, record.values);
  const BlockAppender::Outcome done = out_.append(block);
  if (!done.written) {
    end(done.why, done.failed);
    return false;
  }
  wrote_head_ = true;
  status_.records.fetch_add(1);
  status_.bytes.store(out_.size());
  return true;
}

// Both callers check ended_ first, so a log that has ended is not ended again with a new reason.
bool MeasurementLog::past_time_limit(std::uint32_t now_ms) {
  if (time_limit_left(limits_, start_ms_, now_ms) != 0u) return false;
  end("the time limit is reached", false);
  return true;
}

std::optional<std::uint32_t> MeasurementLog::time_left_ms(std::uint32_t now_ms) {
  std::lock_guard<std::mutex> hold(lock_);
  if (ended_) return std::nullopt;
  return time_limit_left(limits_, start_ms_, now_ms);
}

bool MeasurementLog::time_passed(std::uint32_t now_ms) {
  std::lock_guard<std::mutex> hold(lock_);
  return !ended_ && !past_time_limit(now_ms);
}

// The file is closed and the reason set before running turns false, so whoever sees it false finds
// both settled. tell_ runs with lock_ held: a callback that calls stop() or on_end() on this log
// would deadlock.
void MeasurementLog::end(std::string why, bool failed) {
  ended_ = true;
  out_.close();
  if (failed) status_.failed.store(true);
  status_.set_end(why);
  status_.running.store(false);
  if (tell_) tell_(why);
}

void MeasurementLog::stop(std::string why) {
  std::lock_guard<std::mutex> hold(lock_);
  // The first reason stands: a stop after a limit or a failure changes nothing.
  if (ended_) return;
  tell_ = nullptr;  // asked for: nothing to tell
  end(std::move(why), false);
}

// A callback set after the log has ended is not called.
void MeasurementLog::on_end(std::function<void(const std::string&)> tell) {
  std::lock_guard<std::mutex> hold(lock_);
  tell_ = std::move(tell);
}

std::string MeasurementLog::summary() const {
  // Counts the rows written by this log, not those already in a continued file.
  const std::uint64_t n = status_.records.load();
  std::string s = path_ + " holds " + std::to_string(n) + (at_.size == 0 ? " rows" : " more rows");
  if (at_.dropped != 0)
    s += " (a last row cut short by an earlier end, " + std::to_string(at_.dropped) + " bytes, was dropped)";
  return s;
}

}  // namespace vr
