/*
 * Plays the device end of a two-pipe link: write parses a request and stores the framed answer,
 * and read hands that answer out in pieces. Both first step the fault plan to the current time,
 * and an active fault can then make the transfer fail, wait or lose part of its answer. The stored
 * answer and its counters are used under lock_.
 */
#include "sim/emulator.h"

#include <algorithm>
#include <span>

#include "sim/frames.h"

namespace vr::sim {

EmulatedInstrument::EmulatedInstrument(Clock& clock, const SimConfig& config)
    : clock_(clock), instrument_(config), last_tick_(clock.now_ms()) {}

std::uint64_t EmulatedInstrument::elapsed_ms() {
  const std::uint32_t now = clock_.now_ms();
  // From 0xFFFFFFF0 to 0x10 the unsigned difference is 32 ms. Callers hold lock_, since this
  // updates shared counters.
  elapsed_ += static_cast<std::uint32_t>(now - last_tick_);  // the tick counter wraps
  last_tick_ = now;
  return elapsed_;
}

void EmulatedInstrument::wait(int timeout_ms) {
  clock_.sleep_ms(static_cast<std::uint32_t>(std::max(timeout_ms, 0)));
}

void EmulatedInstrument::schedule(FaultPlan plan) {
  std::lock_guard<std::mutex> hold(lock_);
  plan_ = std::move(plan);
}

// Takes lock_ itself, so it must not be called with the lock already held.
void EmulatedInstrument::follow_plan() {
  std::lock_guard<std::mutex> hold(lock_);
  if (!plan_.empty()) plan_.step(elapsed_ms(), faults_);
}

// Returns true if the silence ended within the timeout. With a plan the wait is cut into slices,
// 25 ms into 10, 10 and 5, and the plan is stepped after each.
bool EmulatedInstrument::wait_out_silence(int timeout_ms) {
  bool planned = false;
  {
    std::lock_guard<std::mutex> hold(lock_);
    planned = !plan_.empty();
  }
  if (!planned) {
    wait(timeout_ms);
    return false;
  }
  // A device that speaks again answers the transfer it was given.
  constexpr int slice_ms = 10;
  for (int left = std::max(timeout_ms, 0); left > 0; left -= slice_ms) {
    wait(std::min(left, slice_ms));
    follow_plan();
    if (faults_.active() != Fault::silent) return true;
  }
  return false;
}

Panel EmulatedInstrument::panel() const {
  std::lock_guard<std::mutex> hold(lock_);
  return instrument_.panel();
}

int EmulatedInstrument::write(int pipe, const std::uint8_t* buffer, int length, int timeout_ms) {
  follow_plan();
  switch (faults_.take_for_write()) {
    case Fault::unplugged: return 0;
    case Fault::silent:
      if (!wait_out_silence(timeout_ms)) return 0;
      break;
    default: break;
  }
  if (pipe != pipe_out || buffer == nullptr || length <= 0) return 0;
  std::lock_guard<std::mutex> hold(lock_);
  // A new request discards whatever was left unread of the previous answer.
  answer_.clear();
  sent_ = stop_at_ = 0;
  const std::uint64_t now = elapsed_ms();
  const std::optional<Request> request =
      parse_request(std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(length)));
  if (!request) return length;  // taken but not understood: no answer comes
  Answer a = instrument_.answer(*request, now);
  answer_ = build_response(a.code, a.type, request->sequence, a.payload);
  stop_at_ = damage_frame(faults_.take_for_response(answer_.size() > frame_block_bytes), answer_);
  return length;
}

int EmulatedInstrument::read(int pipe, std::uint8_t* buffer, int length, int timeout_ms) {
  follow_plan();
  switch (faults_.for_read()) {
    case Fault::unplugged: return 0;
    case Fault::silent:
      if (!wait_out_silence(timeout_ms)) return 0;
      break;
    default: break;
  }
  if (pipe != pipe_in || buffer == nullptr || length <= 0) return 0;
  std::size_t n = 0;
  bool stalls = false;
  {
    std::lock_guard<std::mutex> hold(lock_);
    n = std::min(static_cast<std::size_t>(length), stop_at_ - sent_);
    std::copy_n(answer_.begin() + static_cast<std::ptrdiff_t>(sent_), n, buffer);
    sent_ += n;
    // A short read of a whole answer ends at once, like a short USB packet;
    // with nothing to send, or where the answer was cut off, the read waits.
    const bool cut = stop_at_ < answer_.size();
    // A 512-byte read of a whole 100-byte answer returns at once; if the answer is cut at 40, it
    // delivers 40 bytes after waiting out the timeout.
    stalls = n < static_cast<std::size_t>(length) && (n == 0 || (cut && sent_ == stop_at_));
    if (sent_ == stop_at_) {
      answer_.clear();
      sent_ = stop_at_ = 0;
    }
  }
  // Waits after lock_ is released, so panel() and schedule() are not held up meanwhile.
  if (stalls) wait(timeout_ms);
  return static_cast<int>(n);
}

}  // namespace vr::sim
