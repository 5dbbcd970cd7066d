/*
 * Appends new records of the exported channels to a row file or an HDF5 file on a thread of its
 * own, until a stop, a limit or an error ends it. Recording::start() picks the format from the
 * path, opens and checks the file and builds a Recorder; run() then copies the mirror for new
 * records and feeds it to step(). A Recorder ends through finish(), which leaves the reason in the
 * RecordingStatus, where other threads can read it. The Recorder and its file stay open until
 * join().
 */
#include "engine/recorder.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <memory>

#include "formats/recording_csv.h"
#include "formats/recording_h5.h"
#include "formats/units.h"

namespace vr {
namespace {

// Enough of the end of a file for its last row: a recording's is under
// 200 bytes, a measurement log's under 500.
constexpr std::uint64_t tail_bytes = 64 * 1024;

}  // namespace

void RecordingStatus::set_end(std::string why) {
  // The reason is a string, which cannot be read while another thread assigns it, so both
  // accessors take the lock.
  std::lock_guard<std::mutex> guard(lock_);
  end_ = std::move(why);
}

std::string RecordingStatus::end() const {
  std::lock_guard<std::mutex> guard(lock_);
  return end_;
}

Result<FoundOutput> find_output(const RecordTarget& target, const OutputWords& words, std::size_t header_bytes) {
  const std::string& path = target.path;
  Result<GuardedFile> guarded = open_guarded_output(path, target.keep, words);
  if (!guarded) return guarded.status();
  const auto said = [&path](int err) { return failure(path + ": " + std::strerror(err)); };
  FoundOutput found;
  const int fd = guarded->fd();
  found.size = guarded->size();
  found.file = std::move(*guarded);
  if (found.size > 0 && target.replace) {
    // Asked for, and only now: the guards and the lock have passed.
    if (::ftruncate(fd, 0) != 0) return said(errno);
    found.size = 0;
  } else if (found.size > 0) {
    // A file of 100000 bytes is read from offset 34464 on. One of 65536 bytes or less is read
    // whole, and its tail then overlaps the head.
    found.tail_offset = found.size > tail_bytes ? found.size - tail_bytes : 0;
    if (const int err = read_at(fd, found.head, 0, static_cast<std::size_t>(std::min<std::uint64_t>(found.size, header_bytes)));
        err != 0)
      return said(err);
    if (const int err = read_at(fd, found.tail, found.tail_offset, static_cast<std::size_t>(found.size - found.tail_offset));
        err != 0)
      return said(err);
  }
  return found;
}

Status refuse_to_continue(const RecordTarget& target, const std::string& why) {
  return failure(target.path + ": " + why + ", so it is left as it is" +
                 (target.how_to_replace.empty() ? "" : " (" + target.how_to_replace + ")"));
}

Result<OpenedRecord> open_record_file(const RecordTarget& target) {
  const std::string& path = target.path;
  Result<FoundOutput> found = find_output(target, record_words, record_header.size());
  if (!found) return found.status();
  const int fd = found->file.fd();
  const auto said = [&path](int err) { return failure(path + ": " + std::strerror(err)); };
  RecordStart at;
  if (found->size > 0) {
    const Result<RecordingEnd> end = recording_end(found->head, found->tail, found->tail_offset);
    if (!end) return refuse_to_continue(target, end.cause());
    at.size = found->size;
    at.last_record = end->last_record;
    if (end->cut_row) {
      // The cut row keeps what it has and ends its line, so it is read as
      // one short row and the new rows begin on lines of their own.
      if (::pwrite(fd, "\n", 1, static_cast<off_t>(at.size)) != 1 || ::fdatasync(fd) != 0)
        return said(errno != 0 ? errno : EIO);
      ++at.size;
    }
  }
  // The row writer appends at the descriptor's own offset, which the reads and the newline above
  // did not move, so it is set to the end here.
  if (::lseek(fd, static_cast<off_t>(at.size), SEEK_SET) < 0) return said(errno);
  // release() hands the descriptor over to the new RecordFile, which closes it from now on.
  return OpenedRecord{posix_record_file(found->file.release()), at};
}

Result<OpenedH5Record> open_h5_record_file(const RecordTarget& target, std::uint64_t max_bytes) {
  // Only the signature is read here; the writer looks at the rest.
  Result<FoundOutput> found = find_output(target, record_words, 8);
  if (!found) return found.status();
  if (found->size > 0) {
    if (!has_h5_signature(found->head)) return refuse_to_continue(target, "not an HDF5 file");
    if (const Status ours = check_h5_recording(target.path); !ours.ok())
      return refuse_to_continue(target, ours.cause());
  }
  Result<std::unique_ptr<H5RecordingWriter>> writer =
      H5RecordingWriter::open(target.path, found->file.fd(), wall_ms_now(), max_bytes);
  if (!writer) return writer.status();
  // The numbering covers both channels together, so the last record's number is the sum of their
  // counts.
  RecordStart at{found->size, (*writer)->records(0) + (*writer)->records(1)};
  // The writer was only given the descriptor's number, so the guard that owns it goes along and is
  // kept in the Recorder.
  return OpenedH5Record{std::move(*writer), std::move(found->file), at};
}

Recorder::Recorder(OpenedH5Record h5, RecordLimits limits, RecordingStatus& status)
    : out_(nullptr, 0, 0),
      h5_guard_(std::move(h5.guard)),
      h5_(std::move(h5.file)),
      limits_(limits),
      status_(status),
      first_number_(h5.start.last_record + 1) {}

Recorder::~Recorder() = default;

bool Recorder::write_h5(const Mirror& m, int channel, std::int64_t arrival_ms) {
  std::string why;
  const H5RecordingWriter::Appended done = h5_->append(m.state, m.trace(channel), channel, arrival_ms, why);
  if (done != H5RecordingWriter::Appended::written) {
    // Only an error sets the failed flag; another outcome, such as a limit, ends the recording
    // with its reason alone.
    if (done == H5RecordingWriter::Appended::failed) status_.failed.store(true);
    finish(why);
    return false;
  }
  status_.bytes.store(h5_->size());
  return true;
}

Recorder::Recorder(std::unique_ptr<RecordFile> file, RecordLimits limits, RecordingStatus& status, RecordStart at)
    : out_(std::move(file), at.size, limits.max_bytes),
      limits_(limits),
      status_(status),
      first_number_(at.last_record + 1) {}

bool Recorder::start(std::uint32_t now_ms) {
  start_ms_ = now_ms;
  // Set before the header is written, because a failed write calls finish(), which clears it
  // again.
  status_.running.store(true);
  if (h5_) {
    status_.bytes.store(h5_->size());
    return true;
  }
  status_.bytes.store(out_.size());
  // Only an empty file gets the header; a continued one already has it.
  return out_.size() != 0 || write_block(std::string(record_header));
}

bool Recorder::write_block(const std::string& block) {
  const BlockAppender::Outcome done = out_.append(block);
  if (!done.written) {
    if (done.failed) status_.failed.store(true);
    finish(done.why);
    return false;
  }
  status_.bytes.store(out_.size());
  return true;
}

bool Recorder::step(const Mirror& m, std::uint32_t now_ms, std::int64_t arrival_ms) {
  if (ended_) return false;
  // The first step only notes the versions, so a record that was there before the recording began
  // is not written, unlike in MeasurementBoard.
  if (!have_versions_) {
    have_versions_ = true;
    seen_ch1_ = m.versions.ch1_trace;
    seen_ch2_ = m.versions.ch2_trace;
  }
  const ChannelRecord* records[] = {&m.ch1_trace, &m.ch2_trace};
  std::uint32_t* seen[] = {&seen_ch1_, &seen_ch2_};
  const std::uint32_t versions[] = {m.versions.ch1_trace, m.versions.ch2_trace};
  for (int ch = 0; ch < 2; ++ch) {
    if (versions[ch] == *seen[ch]) continue;
    *seen[ch] = versions[ch];
    // The version is already noted, so a record that came while the channel was off is not written
    // later.
    if (!channel_exported(m.state, ch)) continue;
    // Rows carry on the file's numbering: after a last record 41, first_number_ is 42 and the
    // third record written, with records_ at 2, gets 44.
    if (h5_) {
      if (!write_h5(m, ch, arrival_ms)) return false;
    } else if (!write_block(record_rows(m.state, *records[ch], ch, first_number_ + records_, arrival_ms))) return false;
    ++records_;
    status_.records.store(records_);
  }
  // Checked after the writing, so a record that arrives together with the time limit is still
  // kept.
  return check_time(now_ms);
}

std::optional<std::uint32_t> Recorder::time_left_ms(std::uint32_t now_ms) const {
  if (ended_) return std::nullopt;
  return time_limit_left(limits_, start_ms_, now_ms);
}

bool Recorder::check_time(std::uint32_t now_ms) {
  if (ended_) return false;
  // With no limit the result is empty, which also differs from 0, so the recording goes on.
  if (time_left_ms(now_ms) != 0u) return true;
  finish("the time limit is reached");
  return false;
}

void Recorder::finish(std::string why) {
  // The first reason stands: a later "stopped" does not replace a limit or an error.
  if (ended_) return;
  ended_ = true;
  // The reason is stored before running drops, so whoever sees the recording ended can already
  // read why.
  status_.set_end(std::move(why));
  status_.running.store(false);
}

Recording::Recording(EngineView& engine, RecordNotice& records, Clock& clock, RecordTarget target,
                     RecordLimits limits)
    : engine_(engine), records_(records), clock_(clock), target_(std::move(target)), limits_(limits) {}

Recording::~Recording() {
  request_stop();
  join();
}

Status Recording::start() {
  if (is_h5_path(target_.path)) {
    Result<OpenedH5Record> opened = open_h5_record_file(target_, limits_.max_bytes);
    if (!opened) return opened.status();
    at_ = opened->start;
    h5_ = true;
    recorder_ = std::make_unique<Recorder>(std::move(*opened), limits_, status_);
  } else {
    Result<OpenedRecord> opened = open_record_file(target_);
    if (!opened) return opened.status();
    at_ = opened->start;
    recorder_ = std::make_unique<Recorder>(std::move(opened->file), limits_, status_, at_);
  }
  // A header that cannot be written is reported here, before a thread exists, with the reason
  // finish() left in the status.
  if (!recorder_->start(clock_.now_ms())) return failure(target_.path + ": " + status_.end());
  thread_ = std::thread([this] { run(); });
  pthread_setname_np(thread_.native_handle(), "vr-record");
  return {};
}

void Recording::run() {
  auto mirror = std::make_unique<Mirror>();
  bool copied = false;
  // The count before the copy: a record told between the two is then seen
  // again at once rather than missed.
  std::uint64_t seen = records_.told();
  bool fresh = true;  // the first copy notes what is there
  while (!stop_requested_.load()) {
    // Once one copy has succeeded, copied stays true, and a later failed snapshot steps on the
    // earlier copy, whose versions are already noted.
    if (fresh) copied = engine_.snapshot(*mirror) || copied;
    // Woken by the time limit alone, the last copy holds nothing new.
    const std::uint32_t now = clock_.now_ms();
    // Both calls return false only after the Recorder has finished with its own reason, so the
    // thread leaves without adding "stopped".
    if (copied ? !recorder_->step(*mirror, now, wall_ms_now()) : !recorder_->check_time(now)) return;
    // The clock is read again because writing took time, and the wait should end at the limit
    // itself.
    const std::uint64_t told = records_.wait(seen, stop_requested_, recorder_->time_left_ms(clock_.now_ms()));
    fresh = told != seen;
    seen = told;
  }
  recorder_->finish("stopped");
}

void Recording::request_stop() {
  stop_requested_.store(true);
  records_.wake();
}

void Recording::join() {
  if (thread_.joinable()) thread_.join();
  // The file is closed once the thread is done with it.
  recorder_.reset();
}

std::string Recording::summary() const {
  const std::uint64_t n = status_.records.load();
  if (at_.size == 0) return target_.path + " holds " + std::to_string(n) + " whole records";
  std::string s = target_.path + " holds " + std::to_string(n) + " more whole records";
  if (h5_) return s + " (" + std::to_string(at_.last_record + n) + " in all)";
  // After a last record 41, three more give "numbers 42 to 44"; with none written the range would
  // run backwards, so it is left out.
  if (n > 0)
    s += " (numbers " + std::to_string(at_.last_record + 1) + " to " + std::to_string(at_.last_record + n) + ")";
  return s;
}

std::string size_text(std::uint64_t bytes) {
  if (bytes < 1000) return std::to_string(bytes) + " B";
  if (bytes < 1'000'000) return std::to_string(bytes / 1000) + " kB";
  // Cut off rather than rounded: 2560000 bytes are 25 tenths and read "2.5 MB", just as 1999 bytes
  // read "1 kB".
  const std::uint64_t tenths = bytes / 100'000;
  return std::to_string(tenths / 10) + '.' + std::to_string(tenths % 10) + " MB";
}

}  // namespace vr
