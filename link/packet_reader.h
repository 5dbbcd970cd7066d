// Reading a bulk IN endpoint as a byte stream.
//
// A device may send more in one packet than a caller asks for (a high-speed
// device's 512-byte packets against a 128-byte read); asking the endpoint
// for less than a packet would overflow. So the reader always asks the
// endpoint for whole packets into a buffer of its own, hands each caller
// what it asked for and keeps the rest for the next read. Bytes that a
// timed-out transfer did move are kept too. Short transfers are gathered
// (a device may send a frame's blocks as separate short transfers); a
// zero-length packet, which a device sends after a frame that fills its
// last packet, ends a read that has bytes and is skipped at the start of
// one. The device is reached through BulkIn, so the logic is tested
// without one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "link/clock.h"

namespace vr {

enum class BulkStatus {
  ok,         // the transfer completed (possibly short)
  timed_out,  // the time-out passed; `transferred` bytes did arrive
  failed,     // this transfer failed, the device is still there
  gone,       // the device vanished or was never there
};

struct BulkResult {
  BulkStatus status = BulkStatus::ok;
  int transferred = 0;
};

class BulkIn {
 public:
  virtual ~BulkIn() = default;
  // One transfer of at most `length` bytes (a multiple of the packet size),
  // waiting at most `timeout_ms` (at least 1).
  virtual BulkResult bulk_read(std::uint8_t* buffer, int length, int timeout_ms) = 0;
};

class PacketReader {
 public:
  // Largest response the link reads, so one transfer can take a whole frame.
  static constexpr int capacity_bytes = 8192;

  explicit PacketReader(int packet_size = 64);

  // Forgets buffered bytes and sets the packet size (clamped to 1 to
  // capacity_bytes), as for a newly opened device.
  void reset(int packet_size);

  struct Result {
    int bytes = 0;
    bool gone = false;
  };

  // Fills `out` with up to `length` bytes, from the buffer first and then
  // from transfers, until `length` bytes are there, a transfer times out or
  // fails, or `timeout_ms` has passed on `clock`. When the device is gone
  // the buffer is dropped and the result is 0 bytes with `gone` set.
  Result read(BulkIn& device, Clock& clock, std::uint8_t* out, int length, int timeout_ms);

  int packet_size() const { return packet_size_; }
  std::size_t buffered() const { return end_ - begin_; }

 private:
  int take(std::uint8_t* out, int length);

  int packet_size_ = 64;
  std::vector<std::uint8_t> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

}  // namespace vr
