// Recording a link session as a pcap file that Wireshark reads as USB bulk
// transfers (linktype 220, one usbmon header per packet).
//
// The capture opens with the device's descriptors as the two standard
// GET_DESCRIPTOR control transfers (device, then configuration), the way
// usbmon sees them when a device is enumerated, so Wireshark knows what
// the bulk endpoints belong to. Then every transfer call becomes two
// packets with the same id: a submission ('S') and a completion ('C'),
// each stamped with the moment it happened, to the microsecond where the
// clock has it. A write's submission carries the request bytes and its
// completion the count written; a read's submission carries the count
// asked for and its completion the bytes read. Each record goes to the file
// in one write, so whatever ends the program, the file holds every whole
// record written before.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "link/clock.h"
#include "link/session/usb_descriptors.h"
#include "link/session/usbmon.h"
#include "link/transport.h"

namespace vr {

// The capture file. Each record goes to the file in one write(2), so a
// kill loses at most the record being written; a write that does not go
// through whole (a full disk) is cut back to the last whole record, and
// nothing more is written. The file is held under an exclusive lock
// (flock) while open, so a second panel capturing to it is refused before
// it can destroy the first one's session.
class PcapWriter {
 public:
  PcapWriter() = default;
  PcapWriter(const PcapWriter&) = delete;
  PcapWriter& operator=(const PcapWriter&) = delete;
  ~PcapWriter();

  // Creates (or replaces) the file. Refuses, before touching it, a file
  // that another writer holds or that is `keep` (the same file by device
  // and inode, whatever its name: the capture being replayed). Anything but
  // a regular file (a FIFO, a device, a directory) fails at once, without
  // waiting for a reader. On failure returns false with error().
  bool open(const std::string& path, const std::string& keep = {});
  // Appends one packet; after the first failure nothing more is written.
  void write_packet(const UsbmonHeader& header, std::span<const std::uint8_t> data);
  // Every record is in the file once write_packet returns; kept for callers
  // that mark the end of a transfer.
  void flush() {}
  void close();

  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }
  // The last open() failed to protect a file: another writer's, or `keep`.
  bool refused() const { return refused_; }
  // Called once, with the message, when writing first fails.
  void on_error(std::function<void(const std::string&)> report) { report_ = std::move(report); }

 private:
  void fail(const std::string& message);
  void write_packet_bytes();  // record_, in one write

  std::string path_;
  std::vector<std::uint8_t> record_;
  int fd_ = -1;
  std::uint64_t size_ = 0;  // where the last whole record ends
  bool refused_ = false;
  std::string error_;
  std::function<void(const std::string&)> report_;
};

// A transport that passes every call to `inner` and records it. Timestamps
// are `start_us` (microseconds since the epoch) plus the clock's elapsed
// time, so a capture made in virtual time is reproducible. The descriptors
// are written when the transport is made; give the device's own where the
// backend can read them.
class CaptureTransport final : public Transport {
 public:
  CaptureTransport(Transport& inner, Clock& clock, PcapWriter& writer, std::int64_t start_us,
                   const UsbDescriptors& descriptors = emulated_usb_descriptors());

  int write(int pipe, const std::uint8_t* buffer, int length, int timeout_ms) override;
  int read(int pipe, std::uint8_t* buffer, int length, int timeout_ms) override;

 private:
  // Microseconds since the transport was made. The clock's counters wrap
  // (microseconds every 71 minutes, milliseconds every 49 days); the
  // millisecond count tells how often the microsecond one wrapped.
  std::int64_t elapsed_us();
  UsbmonHeader header(char type, std::uint8_t transfer_type, std::uint8_t endpoint, std::int64_t at_us) const;
  void write_descriptor(std::uint8_t type, const std::vector<std::uint8_t>& bytes);

  Transport& inner_;
  Clock& clock_;
  PcapWriter& writer_;
  std::int64_t start_us_;
  std::uint32_t last_ms_;
  std::uint32_t last_us_;
  std::int64_t elapsed_us_ = 0;
  std::uint64_t next_id_ = 1;
};

// Microseconds since the epoch, for a live capture's start_us.
std::int64_t wall_clock_us();

}  // namespace vr
