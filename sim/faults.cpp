#include "sim/faults.h"

#include "sim/frames.h"

namespace vr::sim {

void Faults::set(Fault fault, std::uint32_t exchanges) {
  std::lock_guard<std::mutex> hold(lock_);
  fault_ = fault;
  left_ = exchanges;
}

Fault Faults::active() const {
  std::lock_guard<std::mutex> hold(lock_);
  return fault_;
}

Fault Faults::take_if(bool applies) {
  if (!applies) return Fault::none;
  const Fault f = fault_;
  if (left_ != until_cleared && --left_ == 0) fault_ = Fault::none;
  return f;
}

Fault Faults::take_for_write() {
  std::lock_guard<std::mutex> hold(lock_);
  return take_if(fault_ == Fault::unplugged || fault_ == Fault::silent);
}

Fault Faults::take_for_response(bool multi_block) {
  std::lock_guard<std::mutex> hold(lock_);
  switch (fault_) {
    case Fault::none:
    case Fault::unplugged:
    case Fault::silent:
      return Fault::none;
    case Fault::truncated_continuation:
      return take_if(multi_block);
    default:
      return take_if(true);
  }
}

Fault Faults::for_read() const {
  std::lock_guard<std::mutex> hold(lock_);
  return (fault_ == Fault::unplugged || fault_ == Fault::silent) ? fault_ : Fault::none;
}

std::size_t damage_frame(Fault fault, std::vector<std::uint8_t>& frame) {
  if (frame.size() < static_cast<std::size_t>(frame_block_bytes)) return frame.size();
  const std::size_t trailer = static_cast<std::size_t>(trailer_offset(get_u16(frame, 2)));
  switch (fault) {
    case Fault::bad_marker: put_u16(frame, 4, frame_marker ^ 0x0100); break;
    case Fault::oversized_length: put_u16(frame, 2, 0xFFFF); break;
    case Fault::bad_trailer:
      if (trailer + 4 <= frame.size()) put_u32(frame, trailer, ~frame_trailer);
      break;
    case Fault::stale_sequence: put_u16(frame, 6, static_cast<std::uint16_t>(get_u16(frame, 6) - 1)); break;
    case Fault::truncated_continuation:
      // The first block and half of the rest.
      return frame_block_bytes + (frame.size() - frame_block_bytes) / 2;
    default: break;
  }
  return frame.size();
}

}  // namespace vr::sim
