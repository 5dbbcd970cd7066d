// The file a long writer appends to (a recording, a measurement log) and
// the discipline both keep: each block goes out with one write and is
// flushed to the device (fdatasync) before the next, so a kill -9 or a
// power cut loses at most the block being written; a failed write or
// flush (a full disk) cuts the file back to its last whole block, so what
// was written before stays whole.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace vr {

// The file the rows go to; the seam where tests make writes fail.
class RecordFile {
 public:
  virtual ~RecordFile() = default;
  // Each returns 0 or an errno value.
  virtual int append(std::span<const char> bytes) = 0;  // all of it, or an error
  virtual int sync() = 0;
  virtual int truncate(std::uint64_t size) = 0;
};

// The file behind descriptor `fd`, written at its offset; closes it when
// it goes.
std::unique_ptr<RecordFile> posix_record_file(int fd);

// All `size` bytes of `fd` at `offset` into `out`, or an errno value (EIO
// for a file shorter than that).
int read_at(int fd, std::string& out, std::uint64_t offset, std::size_t size);

// Appends whole blocks to a file holding `size` bytes, up to `max_bytes`
// in all (0: no limit).
class BlockAppender {
 public:
  BlockAppender(std::unique_ptr<RecordFile> file, std::uint64_t size, std::uint64_t max_bytes)
      : file_(std::move(file)), size_(size), max_bytes_(max_bytes) {}

  struct Outcome {
    bool written = true;
    bool failed = false;  // by an error, not the size limit
    std::string why;      // when not written: "the size limit is reached", "cannot write: No space left on device"
  };
  // Writes `block` whole and flushes it, or leaves the file as it was.
  Outcome append(std::string_view block);
  std::uint64_t size() const { return size_; }  // whole blocks only
  // Closes the file (and releases its lock) now.
  void close() { file_.reset(); }

 private:
  Outcome fail(int err, std::string_view what);

  std::unique_ptr<RecordFile> file_;
  std::uint64_t size_;
  std::uint64_t max_bytes_;
};

}  // namespace vr
