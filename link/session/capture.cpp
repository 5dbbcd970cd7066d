#include "link/session/capture.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "link/session/file_message.h"

namespace vr {
namespace {

// A transfer that came back short after this long had the device there but
// silent; a shorter one means the device is gone. The link uses the same rule.
constexpr std::uint32_t slow_failure_ms = 666;

std::int32_t completion_status(int transferred, int wanted, std::uint32_t elapsed_ms) {
  if (transferred >= wanted) return usb_status_ok;
  if (elapsed_ms >= slow_failure_ms) return usb_status_timed_out;
  return transferred > 0 ? usb_status_ok : usb_status_no_device;
}

std::uint8_t endpoint_of(int pipe) { return pipe == pipe_out ? endpoint_bulk_out : endpoint_bulk_in; }

std::string not_regular(const std::string& path, mode_t mode) {
  return path + ": is " + std::string(file_kind(mode)) + ", not a regular file; capture to a file";
}

}  // namespace

PcapWriter::~PcapWriter() { close(); }

bool PcapWriter::open(const std::string& path, const std::string& keep) {
  close();
  error_.clear();
  refused_ = false;
  path_ = path;
  size_ = 0;
  // Only a regular file: a FIFO would block the open until a reader came,
  // and a device (a disk, say) is no place for a capture. Checked by name
  // first so that a device is not even opened, and again on the open file.
  struct stat named {};
  if (::stat(path.c_str(), &named) == 0 && !S_ISREG(named.st_mode)) {
    error_ = not_regular(path, named.st_mode);
    return false;
  }
  // Not truncated yet: the checks below come first, or a refused file
  // would already be lost. O_NONBLOCK: a FIFO put in place since the check
  // fails here (ENXIO) or is refused below instead of blocking; on the
  // regular file that is kept, the flag changes nothing.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) {
    error_ = path + ": " + std::strerror(errno);
    return false;
  }
  struct stat mine {};
  if (::fstat(fd, &mine) != 0) {
    error_ = path + ": " + std::strerror(errno);
    ::close(fd);
    return false;
  }
  if (!S_ISREG(mine.st_mode)) {
    error_ = not_regular(path, mine.st_mode);
    ::close(fd);
    return false;
  }
  struct stat other {};
  if (!keep.empty() && ::stat(keep.c_str(), &other) == 0 && mine.st_dev == other.st_dev &&
      mine.st_ino == other.st_ino) {
    ::close(fd);
    refused_ = true;
    error_ = path + ": is the capture being replayed (" + keep + "); capture to another file";
    return false;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    ::close(fd);
    refused_ = err == EWOULDBLOCK;
    error_ = path + ": " +
             (err == EWOULDBLOCK ? std::string("another program is capturing to this file")
                                 : std::string(std::strerror(err)));
    return false;
  }
  if (::ftruncate(fd, 0) != 0) {
    error_ = path + ": " + std::strerror(errno);
    ::close(fd);
    return false;
  }
  fd_ = fd;
  // The classic pcap file header, little-endian, microsecond timestamps.
  std::uint8_t header[24] = {0xD4, 0xC3, 0xB2, 0xA1, 2, 0, 4, 0};
  const std::uint32_t snaplen = 65535;
  for (int i = 0; i < 4; ++i) {
    header[16 + i] = static_cast<std::uint8_t>(snaplen >> (8 * i));
    header[20 + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(linktype_usb_linux_mmapped) >> (8 * i));
  }
  errno = 0;
  if (::write(fd_, header, sizeof header) != static_cast<ssize_t>(sizeof header)) {
    error_ = path + ": " + std::strerror(errno != 0 ? errno : ENOSPC);
    close();
    return false;
  }
  size_ = sizeof header;
  return true;
}

void PcapWriter::fail(const std::string& message) {
  if (failed()) return;
  error_ = path_ + ": " + message;
  if (report_) report_(error_);
}

void PcapWriter::write_packet_bytes() {
  ssize_t n;
  do n = ::write(fd_, record_.data(), record_.size());
  while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(record_.size())) {
    size_ += record_.size();
    return;
  }
  const int err = n < 0 ? errno : ENOSPC;  // a short write: the disk took only part of it
  // Cut back to the last whole record, so the file reads back cleanly.
  if (n > 0 && ::ftruncate(fd_, static_cast<off_t>(size_)) == 0) ::lseek(fd_, static_cast<off_t>(size_), SEEK_SET);
  fail(err == ENOSPC || err == EFBIG || err == EDQUOT
           ? std::string(std::strerror(err)) + "; the capture ends at its last whole record"
           : std::string(std::strerror(err)));
}

void PcapWriter::write_packet(const UsbmonHeader& header, std::span<const std::uint8_t> data) {
  if (fd_ < 0 || failed()) return;
  // The file header gives a snapshot length of 65535 for the whole packet.
  const std::size_t n = std::min<std::size_t>(data.size(), 65535 - usbmon_header_bytes);
  const std::size_t packet = usbmon_header_bytes + n;
  record_.resize(16 + packet);
  std::uint8_t* r = record_.data();
  // The pcap record header: seconds, microseconds, captured and original length.
  const std::uint32_t fields[4] = {static_cast<std::uint32_t>(header.seconds),
                                   static_cast<std::uint32_t>(header.microseconds),
                                   static_cast<std::uint32_t>(packet), static_cast<std::uint32_t>(packet)};
  for (int f = 0; f < 4; ++f)
    for (int i = 0; i < 4; ++i) r[4 * f + i] = static_cast<std::uint8_t>(fields[f] >> (8 * i));
  UsbmonHeader h = header;
  h.captured_length = static_cast<std::uint32_t>(n);
  encode_usbmon_header(h, std::span<std::uint8_t, usbmon_header_bytes>(r + 16, usbmon_header_bytes));
  if (n > 0) std::memcpy(r + 16 + usbmon_header_bytes, data.data(), n);
  write_packet_bytes();
}

void PcapWriter::close() {
  if (fd_ >= 0) ::close(fd_);  // the lock goes with the descriptor
  fd_ = -1;
}

CaptureTransport::CaptureTransport(Transport& inner, Clock& clock, PcapWriter& writer,
                                   std::int64_t start_us, const UsbDescriptors& descriptors)
    : inner_(inner),
      clock_(clock),
      writer_(writer),
      start_us_(start_us),
      last_ms_(clock.now_ms()),
      last_us_(clock.now_us()) {
  write_descriptor(usb_descriptor_device, descriptors.device);
  write_descriptor(usb_descriptor_configuration, descriptors.configuration);
  writer_.flush();
}

std::int64_t CaptureTransport::elapsed_us() {
  const std::uint32_t ms = clock_.now_ms();
  const std::uint32_t us = clock_.now_us();
  const std::uint32_t d_ms = ms - last_ms_;
  const std::uint32_t d_us = us - last_us_;
  last_ms_ = ms;
  last_us_ = us;
  // The two readings are not taken at the same instant, so round to the
  // nearest number of wraps.
  constexpr std::int64_t wrap = std::int64_t{1} << 32;
  const std::int64_t missing = static_cast<std::int64_t>(d_ms) * 1000 - d_us;
  const std::int64_t wraps = missing > wrap / 2 ? (missing + wrap / 2) / wrap : 0;
  elapsed_us_ += d_us + wraps * wrap;
  return elapsed_us_;
}

UsbmonHeader CaptureTransport::header(char type, std::uint8_t transfer_type, std::uint8_t endpoint,
                                      std::int64_t at_us) const {
  UsbmonHeader h;
  h.type = static_cast<std::uint8_t>(type);
  h.transfer_type = transfer_type;
  h.endpoint = endpoint;
  const std::int64_t us = start_us_ + at_us;
  h.seconds = us / 1000000;
  h.microseconds = static_cast<std::int32_t>(us % 1000000);
  return h;
}

void CaptureTransport::write_descriptor(std::uint8_t type, const std::vector<std::uint8_t>& bytes) {
  const std::uint64_t id = next_id_++;
  const std::int64_t at = elapsed_us();
  const auto length = static_cast<std::uint16_t>(std::min<std::size_t>(bytes.size(), 0xFFFF));

  // The standard request: device-to-host, GET_DESCRIPTOR, index 0, language 0.
  UsbmonHeader s = header('S', usb_transfer_control, endpoint_control_in, at);
  s.id = id;
  s.flag_setup = 0;
  s.flag_data = '<';
  s.setup = {0x80, 0x06, 0x00, type, 0x00, 0x00, static_cast<std::uint8_t>(length),
             static_cast<std::uint8_t>(length >> 8)};
  s.status = usb_status_pending;
  s.length = length;
  writer_.write_packet(s, {});

  UsbmonHeader c = header('C', usb_transfer_control, endpoint_control_in, at);
  c.id = id;
  c.status = usb_status_ok;
  c.length = length;
  writer_.write_packet(c, {bytes.data(), length});
}

int CaptureTransport::write(int pipe, const std::uint8_t* buffer, int length, int timeout_ms) {
  const std::uint64_t id = next_id_++;
  const std::int64_t t0 = elapsed_us();
  const int n = inner_.write(pipe, buffer, length, timeout_ms);
  const std::int64_t t1 = elapsed_us();

  UsbmonHeader s = header('S', usb_transfer_bulk, endpoint_of(pipe), t0);
  s.id = id;
  s.status = usb_status_pending;
  s.length = static_cast<std::uint32_t>(std::max(length, 0));
  writer_.write_packet(s, {buffer, s.length});

  UsbmonHeader c = header('C', usb_transfer_bulk, endpoint_of(pipe), t1);
  c.id = id;
  c.flag_data = '>';
  c.status = completion_status(n, length, static_cast<std::uint32_t>((t1 - t0) / 1000));
  c.length = static_cast<std::uint32_t>(std::max(n, 0));
  writer_.write_packet(c, {});
  writer_.flush();
  return n;
}

int CaptureTransport::read(int pipe, std::uint8_t* buffer, int length, int timeout_ms) {
  const std::uint64_t id = next_id_++;
  const std::int64_t t0 = elapsed_us();
  const int n = inner_.read(pipe, buffer, length, timeout_ms);
  const std::int64_t t1 = elapsed_us();

  UsbmonHeader s = header('S', usb_transfer_bulk, endpoint_of(pipe), t0);
  s.id = id;
  s.flag_data = '<';
  s.status = usb_status_pending;
  s.length = static_cast<std::uint32_t>(std::max(length, 0));
  writer_.write_packet(s, {});

  UsbmonHeader c = header('C', usb_transfer_bulk, endpoint_of(pipe), t1);
  c.id = id;
  c.status = completion_status(n, length, static_cast<std::uint32_t>((t1 - t0) / 1000));
  const int got = std::clamp(n, 0, std::max(length, 0));
  c.length = static_cast<std::uint32_t>(got);
  writer_.write_packet(c, {buffer, static_cast<std::size_t>(got)});
  writer_.flush();
  return n;
}

std::int64_t wall_clock_us() {
  using namespace std::chrono;
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace vr
