// Reading a capture back as a stream of bulk transfers, one record at a
// time, so memory stays the same whatever the file's size.
//
// The file is a classic pcap file (microsecond or nanosecond, either byte
// order) of linktype 220. Each transfer is a submission ('S') and a
// completion ('C') with the same id; the completion gives the result and,
// for a read, the bytes. Whatever a damaged or hostile file holds:
// - a record cut short, or trailing bytes that are no record, end the
//   capture where the last whole record ends (one warning with the count of
//   bytes dropped);
// - control transfers (the device's descriptors) are passed over quietly;
//   other endpoints, transfer types and malformed packets are counted;
// - timestamps of any value give a defined result: a completion before its
//   submission lasts 0 ms, and no transfer lasts longer than the link's
//   longest time-out (one warning for each transfer cut).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"

namespace vr {

struct Transfer {
  enum class Kind : std::uint8_t { write, read };
  Kind kind = Kind::read;
  std::vector<std::uint8_t> data;  // read completions only
  int result = 0;                  // bytes transferred
  std::uint32_t duration_ms = 0;   // submission to completion, capped
  std::int64_t at_ms = 0;          // the completion, from the capture's first record
};

// A timestamp of seconds and microseconds as microseconds; seconds beyond
// what 64 bits hold in microseconds saturate.
std::int64_t timestamp_us(std::int64_t seconds, std::int64_t microseconds);
// Milliseconds from `from_us` to `to_us`, rounded; 0 when `to_us` is not later.
std::uint64_t elapsed_ms(std::int64_t from_us, std::int64_t to_us);

class CaptureReader {
 public:
  using Warn = std::function<void(const std::string&)>;

  CaptureReader() = default;
  CaptureReader(CaptureReader&& other) noexcept;
  CaptureReader& operator=(CaptureReader&& other) noexcept;
  CaptureReader(const CaptureReader&) = delete;
  CaptureReader& operator=(const CaptureReader&) = delete;
  ~CaptureReader();

  // Opens the file and scans its record headers once (for the length and
  // the warnings about the whole file). A failure names the file and the
  // fault. Anything but a regular file (a FIFO, a device, a directory) is
  // refused at once, without waiting for a writer. `warn` gets each
  // warning line.
  Status open(const std::string& path, Warn warn = {});
  // The same over bytes in memory, which must outlive the reader; `name`
  // stands for the file in messages.
  Status open_memory(std::span<const std::uint8_t> bytes, const std::string& name, Warn warn = {});

  // The next bulk transfer in file order; false at the end of the capture.
  bool next(Transfer& out);
  // Back to the first record.
  bool rewind();

  std::int64_t length_ms() const { return length_ms_; }
  std::size_t skipped() const { return skipped_; }
  std::uint64_t dropped_bytes() const { return dropped_bytes_; }
  const std::string& name() const { return name_; }

 private:
  struct Record {
    std::uint32_t caplen;
  };
  Status start();
  // Reads the next record header; false at the end (or where the file is damaged).
  bool next_record(Record& record);
  void scan();
  void close();

  std::FILE* file_ = nullptr;
  std::string name_;
  Warn warn_;
  bool swapped_ = false;
  std::uint64_t size_ = 0;  // of the whole file
  std::uint64_t at_ = 0;    // offset of the next record
  std::uint64_t end_ = 0;   // where the last whole record ends
  bool have_first_ = false;
  std::int64_t first_us_ = 0;
  std::int64_t length_ms_ = 0;
  std::size_t skipped_ = 0;
  std::uint64_t dropped_bytes_ = 0;
  std::vector<std::uint8_t> packet_;
  // Submissions waiting for their completion: id and moment. Bounded, so a
  // file of submissions without completions costs no memory.
  std::deque<std::pair<std::uint64_t, std::int64_t>> pending_;
};

}  // namespace vr
