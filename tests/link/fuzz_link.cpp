// libFuzzer target: arbitrary bytes from the instrument through the frame
// checks, the payload decoder and the link's state machine.
//
// Input: byte 0 caps the bytes one read returns (0: no cap), byte 1 is the
// virtual time a transfer takes in units of 8 ms (so both sides of the
// 666 ms threshold are reached); the rest is the byte stream the
// instrument sends.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "link/frames.h"
#include "link/link_thread.h"
#include "link/mirror.h"

namespace {

class FuzzTransport final : public vr::Transport {
 public:
  FuzzTransport(std::span<const std::uint8_t> stream, int cap, std::uint32_t delay_ms, vr::VirtualClock& clock)
      : stream_(stream), cap_(cap), delay_ms_(delay_ms), clock_(clock) {}

  int write(int, const std::uint8_t*, int length, int) override {
    clock_.advance(delay_ms_);
    // Run out of input: the instrument is gone.
    return at_ < stream_.size() ? length : 0;
  }

  int read(int, std::uint8_t* buffer, int length, int) override {
    clock_.advance(delay_ms_);
    std::size_t n = std::min(stream_.size() - at_, static_cast<std::size_t>(length));
    if (cap_ > 0) n = std::min(n, static_cast<std::size_t>(cap_));
    for (std::size_t i = 0; i < n; ++i) buffer[i] = stream_[at_ + i];
    at_ += n;
    return static_cast<int>(n);
  }

  bool exhausted() const { return at_ >= stream_.size(); }

 private:
  std::span<const std::uint8_t> stream_;
  std::size_t at_ = 0;
  int cap_;
  std::uint32_t delay_ms_;
  vr::VirtualClock& clock_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const int cap = data[0];
  const std::uint32_t delay = data[1] * 8u;
  std::span<const std::uint8_t> stream(data + 2, size - 2);

  // Frames alone; a stale frame is whole too, so it is decoded as well.
  {
    vr::VirtualClock clock;
    FuzzTransport transport(stream, cap, delay, clock);
    vr::FrameState frames;
    vr::Mirror mirror;
    for (int i = 0; i < 16 && !transport.exhausted(); ++i) {
      vr::Outcome outcome = vr::receive_response(frames, transport, clock);
      if (outcome != vr::Outcome::ready && outcome != vr::Outcome::stale) continue;
      // The declared payload alone, in a buffer of exactly its size.
      std::size_t length = static_cast<std::size_t>(frames.receive_buffer[2] | (frames.receive_buffer[3] << 8));
      std::vector<std::uint8_t> payload(frames.receive_buffer.begin() + 8,
                                        frames.receive_buffer.begin() + 8 + static_cast<std::ptrdiff_t>(length));
      vr::decode_payload(mirror, frames.receive_buffer[1], payload);
    }
  }

  // The whole state machine over the same stream.
  {
    vr::VirtualClock clock;
    FuzzTransport transport(stream, cap, delay, clock);
    vr::LinkControl control;
    vr::SharedMirror shared;
    vr::LinkThread link(control, shared, transport, clock);
    for (int i = 0; i < 64 && !transport.exhausted(); ++i) link.step();
  }

  // The decoder on the raw input: type, then a payload of any length.
  {
    vr::Mirror mirror;
    std::vector<std::uint8_t> payload(data + 1, data + size);
    vr::decode_payload(mirror, data[0], payload);
  }
  return 0;
}
