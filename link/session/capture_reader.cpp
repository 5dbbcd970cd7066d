/*
 * Reads a pcap file of usbmon packets back as a sequence of the link's bulk transfers, with their
 * data, result and timing. Opening checks the file header, then walks all records once to find
 * where the whole ones end, when the first transfer happened and how long the session lasted. Only
 * then is the file rewound, and each call of next() yields one completion, paired with its earlier
 * submission to get a duration. Both passes share the file position, at_ and end_, and use the
 * same classification, so they agree on which packets count.
 */
#include "link/session/capture_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

#include "link/frames.h"
#include "link/session/file_message.h"
#include "link/session/usbmon.h"

namespace vr {
namespace {

constexpr std::size_t file_header_bytes = 24;
constexpr std::size_t record_header_bytes = 16;
// libpcap's own limit on a record; a larger length is damage, not data.
constexpr std::uint32_t max_record_bytes = 262144;
// Submissions remembered while waiting for their completion. A seventeenth pushes out the oldest,
// so a capture full of unanswered submissions cannot grow the list.
constexpr std::size_t max_pending = 16;

// Both time resolutions are accepted because the pcap record's own timestamp is never read; times
// come from the usbmon header.
constexpr std::uint32_t magic_us = 0xA1B2C3D4;
constexpr std::uint32_t magic_ns = 0xA1B23C4D;
constexpr std::uint32_t magic_pcapng = 0x0A0D0D0A;

// Assembles the bytes as little-endian, then swaps if the file is big-endian: 00 00 00 DC gives
// 0xDC000000, swapped to 0xDC, which is 220.
std::uint32_t u32(const std::uint8_t* p, bool swapped) {
  const std::uint32_t le = static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
  return swapped ? __builtin_bswap32(le) : le;
}

// Both quiet and skip packets are passed over, but only skip is counted in the warning about
// skipped packets.
enum class Use { transfer, quiet, skip };

// Whether a record is one of the link's bulk transfers. The usbmon header
// is little-endian whatever the pcap file's byte order.
Use classify(const std::optional<UsbmonHeader>& h, std::size_t packet_bytes) {
  if (!h) return Use::skip;
  if (h->transfer_type == 2) return Use::quiet;  // control: the descriptors at the start
  if (h->transfer_type != usb_transfer_bulk) return Use::skip;
  if (h->endpoint != endpoint_bulk_in && h->endpoint != endpoint_bulk_out) return Use::skip;
  if (h->type != 'S' && h->type != 'C') return Use::skip;
  // next() slices captured_length bytes out of the packet without another check, so this test
  // keeps that slice inside it. The subtraction is unsigned and relies on a decoded header meaning
  // at least usbmon_header_bytes are present.
  if (h->captured_length > h->length || h->captured_length > packet_bytes - usbmon_header_bytes)
    return Use::skip;
  return Use::transfer;
}

}  // namespace

// The values come from a file and may be damaged, hence the clamps. Ordinary ones pass unchanged:
// 5 s and 250000 us give 5250000.
std::int64_t timestamp_us(std::int64_t seconds, std::int64_t microseconds) {
  // Both terms stay within 2^63 - 2^62 apart from the sum's sign, so the sum cannot overflow.
  constexpr std::int64_t limit = std::numeric_limits<std::int64_t>::max() / 1000000 / 2;
  constexpr std::int64_t us_limit = std::numeric_limits<std::int64_t>::max() / 4;
  return std::clamp(seconds, -limit, limit) * 1000000 + std::clamp(microseconds, -us_limit, us_limit);
}

// Rounds to the nearest millisecond, so 1499 us gives 1 and 1500 us gives 2. Times that run
// backwards give 0 instead of a huge unsigned value.
std::uint64_t elapsed_ms(std::int64_t from_us, std::int64_t to_us) {
  if (to_us <= from_us) return 0;
  // The difference of two int64 fits an unsigned 64-bit value.
  const std::uint64_t us = static_cast<std::uint64_t>(to_us) - static_cast<std::uint64_t>(from_us);
  return us / 1000 + (us % 1000 >= 500 ? 1 : 0);
}

// The assignment closes file_ first, so file_ must start out null.
CaptureReader::CaptureReader(CaptureReader&& other) noexcept { *this = std::move(other); }

CaptureReader& CaptureReader::operator=(CaptureReader&& other) noexcept {
  if (this == &other) return *this;
  close();
  // Ownership of the stream moves here; leaving null behind keeps the other reader from closing it
  // too, and makes its next() return false.
  file_ = std::exchange(other.file_, nullptr);
  name_ = std::move(other.name_);
  warn_ = std::move(other.warn_);
  swapped_ = other.swapped_;
  size_ = other.size_;
  at_ = other.at_;
  end_ = other.end_;
  have_first_ = other.have_first_;
  first_us_ = other.first_us_;
  length_ms_ = other.length_ms_;
  skipped_ = other.skipped_;
  dropped_bytes_ = other.dropped_bytes_;
  packet_ = std::move(other.packet_);
  pending_ = std::move(other.pending_);
  return *this;
}

CaptureReader::~CaptureReader() { close(); }

void CaptureReader::close() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
}

Status CaptureReader::open(const std::string& path, Warn warn) {
  close();
  name_ = path;
  warn_ = std::move(warn);
  // Without O_NONBLOCK a FIFO would wait here for a writer, for ever, with
  // the stop signals held for an event loop that has not started. On a
  // regular file, the one kind read, the flag changes nothing.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return failure(path + ": " + std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // The close below may overwrite errno, so it is saved first.
    const int err = errno;
    ::close(fd);
    return failure(path + ": " + std::strerror(err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return failure(path + ": is " + std::string(file_kind(st.st_mode)) +
                   ", not a regular file; a capture is read from a file");
  }
  // From here the stream owns the descriptor and close() releases both; until then each failing
  // path closes fd itself.
  file_ = ::fdopen(fd, "rb");
  if (file_ == nullptr) {
    const int err = errno;
    ::close(fd);
    return failure(path + ": " + std::strerror(err));
  }
  return start();
}

// The stream reads straight from the caller's bytes, which must therefore outlive the reader. Mode
// "rb" never writes, which is what permits the const_cast.
Status CaptureReader::open_memory(std::span<const std::uint8_t> bytes, const std::string& name, Warn warn) {
  close();
  name_ = name;
  warn_ = std::move(warn);
  if (bytes.empty()) return failure(name + ": the file is empty, not a capture");
  file_ = fmemopen(const_cast<std::uint8_t*>(bytes.data()), bytes.size(), "rb");
  if (file_ == nullptr) return failure(name + ": " + std::strerror(errno));
  return start();
}

Status CaptureReader::start() {
  if (fseeko(file_, 0, SEEK_END) != 0)
    return failure(name_ + ": cannot be read as a file (" + std::strerror(errno) + ")");
  size_ = static_cast<std::uint64_t>(std::max<off_t>(ftello(file_), 0));
  std::rewind(file_);
  std::uint8_t h[file_header_bytes];
  if (size_ == 0) return failure(name_ + ": the file is empty, not a capture");
  if (size_ < file_header_bytes || std::fread(h, 1, sizeof h, file_) != sizeof h)
    return failure(name_ + ": too short for a pcap file (" + std::to_string(size_) + " bytes)");
  const std::uint32_t magic = u32(h, false);
  if (magic == magic_us || magic == magic_ns) {
    swapped_ = false;
  } else if (__builtin_bswap32(magic) == magic_us || __builtin_bswap32(magic) == magic_ns) {
    swapped_ = true;
  } else if (magic == magic_pcapng) {
    return failure(name_ + ": a pcapng file; save it as pcap (tshark -F pcap) to read it here");
  } else {
    return failure(name_ + ": not a pcap file");
  }
  // The link type is the low 28 bits; the rest may carry FCS flags.
  const std::uint32_t linktype = u32(h + 20, swapped_) & 0x0FFFFFFF;
  if (linktype != static_cast<std::uint32_t>(linktype_usb_linux_mmapped))
    return failure(name_ + ": linktype " + std::to_string(linktype) + " is not a USB capture (linktype 220)");
  // The scan leaves the stream wherever it stopped, so the rewind must follow it. It also sets
  // end_ and first_us_, which next() depends on.
  scan();
  if (!rewind()) return failure(name_ + ": cannot be read from its first record (" + std::strerror(errno) + ")");
  return {};
}

// Reads only the record header. at_ already points past the packet while the stream stands at its
// first byte, so the caller must consume exactly caplen bytes to keep the two in step.
bool CaptureReader::next_record(Record& record) {
  if (at_ + record_header_bytes > end_) return false;
  std::uint8_t h[record_header_bytes];
  if (std::fread(h, 1, sizeof h, file_) != sizeof h) return false;
  const std::uint32_t caplen = u32(h + 8, swapped_);
  // With end_ at 100 and at_ at 40, a caplen of 44 just fits (40 + 16 + 44) and 45 is refused.
  if (caplen > max_record_bytes || at_ + record_header_bytes + caplen > end_) return false;
  record.caplen = caplen;
  at_ += record_header_bytes + caplen;
  return true;
}

void CaptureReader::scan() {
  end_ = size_;
  at_ = file_header_bytes;
  have_first_ = false;
  std::int64_t last_ms = 0;
  std::uint8_t head[usbmon_header_bytes];
  Record r{};
  while (true) {
    const std::uint64_t record_start = at_;
    if (!next_record(r)) {
      // Everything from the first bad record on is given up, as there is no marker to find the
      // next one by. A bad record at 1000 in a 1010-byte file drops 10 bytes.
      end_ = record_start;
      break;
    }
    // Only the usbmon header is read and the data is skipped by seeking. Classification still gets
    // the full caplen, as in next().
    const std::size_t n = std::min<std::size_t>(r.caplen, sizeof head);
    if (std::fread(head, 1, n, file_) != n ||
        fseeko(file_, static_cast<off_t>(r.caplen - n), SEEK_CUR) != 0) {
      end_ = record_start;
      break;
    }
    const auto h = decode_usbmon_header({head, n});
    const Use use = classify(h, r.caplen);
    if (use == Use::skip) ++skipped_;
    if (use != Use::transfer) continue;
    const std::int64_t at = timestamp_us(h->seconds, h->microseconds);
    // Time zero is the first bulk transfer of the link, so descriptor packets before it do not
    // shift the timeline.
    if (!have_first_) first_us_ = at;
    have_first_ = true;
    // The maximum is kept because timestamps need not rise from record to record.
    last_ms = std::max(last_ms, static_cast<std::int64_t>(std::min<std::uint64_t>(
                                    elapsed_ms(first_us_, at), std::numeric_limits<std::int32_t>::max())));
  }
  length_ms_ = last_ms;
  dropped_bytes_ = size_ - end_;
  if (dropped_bytes_ > 0 && warn_)
    warn_(name_ + ": the capture ends in " + std::to_string(dropped_bytes_) +
          " bytes that are no whole record (cut off?); they were dropped");
  if (skipped_ > 0 && warn_)
    warn_(name_ + ": skipped " + std::to_string(skipped_) +
          " packets of other endpoints, transfer types or malformed");
}

bool CaptureReader::rewind() {
  // Submissions left from an earlier pass must not pair with completions of the new one.
  pending_.clear();
  at_ = file_header_bytes;
  return fseeko(file_, static_cast<off_t>(file_header_bytes), SEEK_SET) == 0;
}

bool CaptureReader::next(Transfer& out) {
  if (file_ == nullptr) return false;
  Record r{};
  while (next_record(r)) {
    packet_.resize(r.caplen);
    if (r.caplen > 0 && std::fread(packet_.data(), 1, r.caplen, file_) != r.caplen) {
      // The file was readable here during the scan but no longer is. Pulling end_ back to this
      // record's start ends this pass and any later one before it.
      end_ = at_ - record_header_bytes - r.caplen;
      return false;
    }
    const auto h = decode_usbmon_header(packet_);
    if (classify(h, packet_.size()) != Use::transfer) continue;
    const std::int64_t at = timestamp_us(h->seconds, h->microseconds);
    if (h->type == 'S') {
      if (pending_.size() >= max_pending) pending_.pop_front();
      pending_.emplace_back(h->id, at);
      continue;
    }
    out = Transfer{};
    std::uint64_t lasted = 0;
    // Searched from the newest, so if an id was reused the latest submission wins. A completion
    // without a submission keeps a duration of 0.
    for (auto it = pending_.rbegin(); it != pending_.rend(); ++it) {
      if (it->first != h->id) continue;
      lasted = elapsed_ms(it->second, at);
      // A reverse iterator's base() is the element after it, so the step by one is needed to erase
      // the match itself. The erase invalidates the iterator, hence the break.
      pending_.erase(std::next(it).base());
      break;
    }
    if (lasted > static_cast<std::uint64_t>(transfer_timeout_ms)) {
      if (warn_)
        warn_(name_ + ": a transfer recorded as lasting " + std::to_string(lasted) + " ms is replayed as " +
              std::to_string(transfer_timeout_ms) + " ms, the link's longest time-out");
      lasted = transfer_timeout_ms;
    }
    out.duration_ms = static_cast<std::uint32_t>(lasted);
    // This is the moment of completion, not of submission.
    out.at_ms = static_cast<std::int64_t>(
        std::min<std::uint64_t>(elapsed_ms(first_us_, at), std::numeric_limits<std::int32_t>::max()));
    if (h->endpoint == endpoint_bulk_in) {
      out.kind = Transfer::Kind::read;
      out.data.assign(packet_.begin() + usbmon_header_bytes,
                      packet_.begin() + usbmon_header_bytes + h->captured_length);
      out.result = static_cast<int>(out.data.size());
    } else {
      out.kind = Transfer::Kind::write;
      // A write's completion carries no data, so the count comes from the header's length, capped
      // to stay a positive int. The recorded status is not consulted; a failure shows as a short
      // result and its duration.
      out.result = static_cast<int>(std::min<std::uint32_t>(h->length, 0x7FFFFFFF));
    }
    return true;
  }
  return false;
}

}  // namespace vr
