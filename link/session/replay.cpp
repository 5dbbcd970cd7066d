#include "link/session/replay.h"

#include <pcap/pcap.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <span>

#include "link/session/file_message.h"
#include "link/session/usbmon.h"

namespace vr {
namespace {

struct Pending {
  std::int64_t start_us;
};

std::int64_t timestamp_us(const UsbmonHeader& h) {
  return h.seconds * 1000000 + h.microseconds;
}

std::uint32_t duration_ms(std::int64_t from_us, std::int64_t to_us) {
  if (to_us <= from_us) return 0;
  const std::int64_t ms = (to_us - from_us + 500) / 1000;
  return static_cast<std::uint32_t>(std::min<std::int64_t>(ms, 0x7FFFFFFF));
}

}  // namespace

bool load_capture(const std::string& path, RecordedSession& session, std::string& error) {
  session = RecordedSession{};
  char errbuf[PCAP_ERRBUF_SIZE] = {};
  pcap_t* file = pcap_open_offline(path.c_str(), errbuf);
  if (file == nullptr) {
    error = file_message(path, errbuf[0] != 0 ? errbuf : "cannot be read as a pcap file");
    return false;
  }
  if (pcap_datalink(file) != linktype_usb_linux_mmapped) {
    error = path + ": linktype " + std::to_string(pcap_datalink(file)) +
            " is not a USB capture (linktype 220)";
    pcap_close(file);
    return false;
  }

  std::map<std::uint64_t, Pending> submitted;
  bool have_first = false;
  std::int64_t first_us = 0, last_us = 0;
  pcap_pkthdr* record = nullptr;
  const u_char* bytes = nullptr;
  int rc;
  while ((rc = pcap_next_ex(file, &record, &bytes)) == 1) {
    const std::span<const std::uint8_t> packet(bytes, record->caplen);
    const auto h = decode_usbmon_header(packet);
    // A capture opens with the device's descriptors on endpoint 0: they
    // are for Wireshark, not part of the session.
    if (h && h->transfer_type == usb_transfer_control && (h->endpoint & 0x7F) == 0) continue;
    if (!h || h->transfer_type != usb_transfer_bulk ||
        (h->endpoint != endpoint_bulk_in && h->endpoint != endpoint_bulk_out) ||
        h->captured_length > h->length ||
        h->captured_length > packet.size() - usbmon_header_bytes) {
      ++session.skipped;
      continue;
    }
    const std::int64_t at = timestamp_us(*h);
    if (!have_first) first_us = at;
    have_first = true;
    last_us = std::max(last_us, at);
    if (h->type == 'S') {
      submitted[h->id] = Pending{at};
      continue;
    }
    if (h->type != 'C') {
      ++session.skipped;
      continue;
    }
    RecordedTransfer t;
    auto it = submitted.find(h->id);
    if (it != submitted.end()) {
      t.duration_ms = duration_ms(it->second.start_us, at);
      submitted.erase(it);
    }
    t.result = static_cast<int>(std::min<std::uint32_t>(h->length, 0x7FFFFFFF));
    if (h->endpoint == endpoint_bulk_in) {
      t.data.assign(packet.begin() + usbmon_header_bytes,
                    packet.begin() + usbmon_header_bytes + h->captured_length);
      t.result = static_cast<int>(t.data.size());
      session.reads.push_back(std::move(t));
    } else {
      session.writes.push_back(std::move(t));
    }
  }
  if (rc == PCAP_ERROR) {
    error = file_message(path, pcap_geterr(file));
    pcap_close(file);
    return false;
  }
  pcap_close(file);
  session.span_ms = have_first ? duration_ms(first_us, last_us) : 0;
  return true;
}

ReplayTransport::ReplayTransport(RecordedSession session, Clock& clock)
    : session_(std::move(session)), clock_(clock) {}

bool ReplayTransport::exhausted() const {
  return next_write_ >= session_.writes.size() && next_read_ >= session_.reads.size();
}

int ReplayTransport::write(int, const std::uint8_t* buffer, int length, int) {
  if (next_write_ >= session_.writes.size()) return 0;
  const RecordedTransfer& t = session_.writes[next_write_++];
  clock_.sleep_ms(t.duration_ms);
  const int n = std::clamp(t.result, 0, std::max(length, 0));
  if (n == length && length >= 8 && buffer != nullptr) {
    last_sequence_ = static_cast<std::uint16_t>(buffer[6] | (buffer[7] << 8));
    have_sequence_ = true;
  }
  frame_start_ = true;
  return n;
}

int ReplayTransport::read(int, std::uint8_t* buffer, int length, int) {
  if (next_read_ >= session_.reads.size()) return 0;
  const RecordedTransfer& t = session_.reads[next_read_++];
  clock_.sleep_ms(t.duration_ms);
  const std::size_t n = std::min<std::size_t>(t.data.size(), static_cast<std::size_t>(std::max(length, 0)));
  if (n > 0) std::memcpy(buffer, t.data.data(), n);
  if (frame_start_ && have_sequence_ && n >= 8 && (buffer[4] | (buffer[5] << 8)) == 266) {
    buffer[6] = static_cast<std::uint8_t>(last_sequence_);
    buffer[7] = static_cast<std::uint8_t>(last_sequence_ >> 8);
  }
  frame_start_ = false;
  return static_cast<int>(n);
}

}  // namespace vr
