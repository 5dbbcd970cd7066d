#include "link/session/capture.h"

#include <pcap/pcap.h>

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

}  // namespace

PcapWriter::~PcapWriter() { close(); }

bool PcapWriter::open(const std::string& path) {
  close();
  error_.clear();
  path_ = path;
  dead_ = pcap_open_dead(linktype_usb_linux_mmapped, 65535);
  if (dead_ == nullptr) {
    error_ = path + ": cannot start a capture";
    return false;
  }
  errno = 0;
  dumper_ = pcap_dump_open(dead_, path.c_str());
  if (dumper_ == nullptr) {
    error_ = file_message(path, pcap_geterr(dead_));
    pcap_close(dead_);
    dead_ = nullptr;
    return false;
  }
  return true;
}

void PcapWriter::fail(const std::string& message) {
  if (failed()) return;
  error_ = path_ + ": " + message;
  if (report_) report_(error_);
}

void PcapWriter::write_packet(const UsbmonHeader& header, std::span<const std::uint8_t> data) {
  if (dumper_ == nullptr || failed()) return;
  // pcap_open_dead was given a snapshot length of 65535 for the whole packet.
  const std::size_t n = std::min<std::size_t>(data.size(), 65535 - usbmon_header_bytes);
  packet_.resize(usbmon_header_bytes + n);
  std::uint8_t* packet = packet_.data();
  UsbmonHeader h = header;
  h.captured_length = static_cast<std::uint32_t>(n);
  encode_usbmon_header(h, std::span<std::uint8_t, usbmon_header_bytes>(packet, usbmon_header_bytes));
  if (n > 0) std::memcpy(packet + usbmon_header_bytes, data.data(), n);
  pcap_pkthdr record{};
  record.ts.tv_sec = static_cast<decltype(record.ts.tv_sec)>(h.seconds);
  record.ts.tv_usec = static_cast<decltype(record.ts.tv_usec)>(h.microseconds);
  record.caplen = static_cast<bpf_u_int32>(usbmon_header_bytes + n);
  record.len = record.caplen;
  pcap_dump(reinterpret_cast<u_char*>(dumper_), &record, packet);
  if (std::ferror(pcap_dump_file(dumper_))) fail(std::strerror(errno != 0 ? errno : EIO));
}

void PcapWriter::flush() {
  if (dumper_ == nullptr || failed()) return;
  errno = 0;
  if (pcap_dump_flush(dumper_) != 0) fail(std::strerror(errno != 0 ? errno : EIO));
}

void PcapWriter::close() {
  if (dumper_ != nullptr) {
    flush();
    pcap_dump_close(dumper_);
    dumper_ = nullptr;
  }
  if (dead_ != nullptr) {
    pcap_close(dead_);
    dead_ = nullptr;
  }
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
