// Opening a file that a long run writes into (a recording, a log): the
// rules every such writer follows, so that no run destroys a file the
// user still needs.
//
// - Only a regular file, or a new one, is taken: a FIFO, a device or a
//   folder is refused without being opened for writing, and the open
//   itself never blocks (O_NONBLOCK, checked again on the descriptor).
// - A file that is one of the run's other files (the capture being
//   replayed, the capture being written) is refused by device and inode,
//   so another name, a hard link or a symlink is caught too. A protected
//   file that does not exist yet cannot be the same file.
// - An exclusive lock (flock) is taken and held for as long as the
//   descriptor is open: a second program writing to the same file is
//   refused at its start.
// - Nothing is truncated or written here: the caller decides, from whether
//   the file existed and its size, to continue it or replace it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vr {

// A file the output must not be, and what it is, for the refusal:
// {"cap.pcap", "the capture being replayed"}.
struct ProtectedFile {
  std::string path;
  std::string role;
};

// What the refusals say, in the caller's words.
struct OutputWords {
  std::string_view busy = "another program is writing to this file";  // the lock is held
  std::string_view elsewhere = "write to another file";               // after naming a protected file
};

// An open, locked output file: read and write, at offset 0. Closing it
// releases the lock.
class GuardedFile {
 public:
  GuardedFile() = default;
  GuardedFile(int fd, bool existed, std::uint64_t size) : fd_(fd), existed_(existed), size_(size) {}
  GuardedFile(GuardedFile&& other) noexcept { *this = std::move(other); }
  GuardedFile& operator=(GuardedFile&& other) noexcept;
  GuardedFile(const GuardedFile&) = delete;
  GuardedFile& operator=(const GuardedFile&) = delete;
  ~GuardedFile();

  int fd() const { return fd_; }
  bool existed() const { return existed_; }  // false: made by this open
  std::uint64_t size() const { return size_; }  // at the open
  // Gives up the descriptor (and with it the lock) to the caller.
  int release();

 private:
  int fd_ = -1;
  bool existed_ = false;
  std::uint64_t size_ = 0;
};

// A refusal when `path` exists and is one of `protect`, without opening
// anything: for a caller that must ask before another writer of the run
// empties a file the output may be.
Status refuse_protected(const std::string& path, std::span<const ProtectedFile> protect,
                        const OutputWords& words = {});

// Opens `path` (creating it, mode 0644 less the umask) by the rules
// above, or says why not: "PATH: is the capture being replayed (cap.pcap);
// record to another file", "PATH: another program is recording to this
// file", "PATH: not a regular file", or the system's own words.
Result<GuardedFile> open_guarded_output(const std::string& path, std::span<const ProtectedFile> protect,
                                        const OutputWords& words = {});

}  // namespace vr
