/*
 * Wraps a POSIX descriptor as a RecordFile and builds the block-wise appender on top of it. Calls
 * cut short by a signal are repeated, and other errors come back as errno values, which
 * BlockAppender turns into an Outcome with a readable reason.
 */
#include "engine/record_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vr {
namespace {

class PosixRecordFile final : public RecordFile {
 public:
  explicit PosixRecordFile(int fd) : fd_(fd) {}
  ~PosixRecordFile() override { ::close(fd_); }

  int append(std::span<const char> bytes) override {
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno;
      if (n == 0) return EIO;
      // A write may take only part of the bytes, so the loop goes on with the rest.
      bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return 0;
  }
  int sync() override { return ::fdatasync(fd_) == 0 ? 0 : errno; }
  int truncate(std::uint64_t size) override {
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) return errno;
    // ftruncate leaves the file offset where it was; without the seek the next write would start
    // past the new end and leave a gap of zeros.
    return ::lseek(fd_, static_cast<off_t>(size), SEEK_SET) < 0 ? errno : 0;
  }

 private:
  int fd_;
};

}  // namespace

std::unique_ptr<RecordFile> posix_record_file(int fd) { return std::make_unique<PosixRecordFile>(fd); }

int read_at(int fd, std::string& out, std::uint64_t offset, std::size_t size) {
  out.assign(size, '\0');
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, out.data() + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;  // shorter than its size said
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

BlockAppender::Outcome BlockAppender::fail(int err, std::string_view what) {
  // Whatever part of the block reached the file goes again: the file ends
  // with the last whole block.
  file_->truncate(size_);
  file_->sync();
  return {false, true, std::string(what) + ": " + std::strerror(err)};
}

BlockAppender::Outcome BlockAppender::append(std::string_view block) {
  if (file_ == nullptr) return {false, false, "the file is closed"};
  // A block that fills the limit exactly still fits: with 900 bytes held and a limit of 1000, 100
  // more are written and 101 are refused.
  if (max_bytes_ != 0 && size_ + block.size() > max_bytes_) return {false, false, "the size limit is reached"};
  if (const int err = file_->append(block); err != 0) return fail(err, "cannot write");
  if (const int err = file_->sync(); err != 0) return fail(err, "cannot flush");
  // Counted only after the flush, so fail() can cut back to this size.
  size_ += block.size();
  return {};
}

}  // namespace vr
