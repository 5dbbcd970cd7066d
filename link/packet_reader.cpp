#include "link/packet_reader.h"

#include <algorithm>
#include <cstring>

namespace vr {

PacketReader::PacketReader(int packet_size) { reset(packet_size); }

void PacketReader::reset(int packet_size) {
  packet_size_ = std::clamp(packet_size, 1, capacity_bytes);
  // Whole packets only, and room for the largest frame.
  int packets = (capacity_bytes + packet_size_ - 1) / packet_size_;
  buffer_.assign(static_cast<std::size_t>(packets) * static_cast<std::size_t>(packet_size_), 0);
  begin_ = end_ = 0;
}

int PacketReader::take(std::uint8_t* out, int length) {
  std::size_t n = std::min(end_ - begin_, static_cast<std::size_t>(length));
  if (n > 0) std::memcpy(out, buffer_.data() + begin_, n);
  begin_ += n;
  if (begin_ == end_) begin_ = end_ = 0;
  return static_cast<int>(n);
}

PacketReader::Result PacketReader::read(BulkIn& device, Clock& clock, std::uint8_t* out,
                                        int length, int timeout_ms) {
  Result result;
  if (length <= 0) return result;
  int served = take(out, length);
  const std::uint32_t start = clock.now_ms();
  const std::uint32_t limit = timeout_ms > 0 ? static_cast<std::uint32_t>(timeout_ms) : 0;
  while (served < length) {
    std::uint32_t elapsed = clock.now_ms() - start;
    if (elapsed >= limit) break;
    // The buffer is empty here: ask for whole packets covering the rest.
    int wanted = length - served;
    int request = (wanted + packet_size_ - 1) / packet_size_ * packet_size_;
    request = std::min(request, static_cast<int>(buffer_.size()));
    BulkResult r = device.bulk_read(buffer_.data(), request, static_cast<int>(limit - elapsed));
    if (r.status == BulkStatus::gone) {
      begin_ = end_ = 0;
      return Result{0, true};
    }
    begin_ = 0;
    end_ = static_cast<std::size_t>(std::clamp(r.transferred, 0, request));
    // A transfer ends early only on a short packet. Ending on a packet
    // boundary, that was a zero-length packet: after bytes of this read it
    // ends the read; alone before any it ended an earlier frame.
    const bool at_boundary = r.transferred < request && r.transferred % packet_size_ == 0;
    const bool ended = r.status == BulkStatus::ok && at_boundary && (r.transferred > 0 || served > 0);
    served += take(out + served, length - served);
    if (r.status != BulkStatus::ok || ended) break;
  }
  result.bytes = served;
  return result;
}

}  // namespace vr
