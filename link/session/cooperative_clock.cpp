/*
 * Passes a single turn between threads: running_ names the participant that may go on, and the
 * others wait on turn_. Adding a participant while none runs, sleeping and leaving each call
 * schedule(), which picks the next and moves now_. lock_ guards this shared state.
 */
#include "link/session/cooperative_clock.h"

#include <algorithm>

namespace vr {

int CooperativeClock::add_participant() {
  std::lock_guard<std::mutex> guard(lock_);
  participants_.push_back(Participant{now_, true});
  const int id = static_cast<int>(participants_.size()) - 1;
  if (running_ < 0) schedule();
  return id;
}

// Needs lock_ held, as threads_ is shared.
int CooperativeClock::current() const {
  const auto me = std::this_thread::get_id();
  for (const auto& [thread, id] : threads_)
    if (thread == me) return id;
  return -1;
}

void CooperativeClock::attach(int participant) {
  std::unique_lock<std::mutex> guard(lock_);
  threads_.emplace_back(std::this_thread::get_id(), participant);
  turn_.wait(guard, [&] { return running_ == participant; });
}

void CooperativeClock::leave() {
  std::lock_guard<std::mutex> guard(lock_);
  const int me = current();
  if (me < 0) return;
  // The entry stays, since ids are indices into participants_.
  participants_[static_cast<std::size_t>(me)].active = false;
  std::erase_if(threads_, [&](const auto& t) { return t.second == me; });
  if (running_ == me) schedule();
}

std::uint32_t CooperativeClock::now_ms() {
  std::lock_guard<std::mutex> guard(lock_);
  // Wraps after 2^32 ms; wake-ups compare in 64 bits and are unaffected.
  return static_cast<std::uint32_t>(now_);
}

void CooperativeClock::sleep_ms(std::uint32_t ms) {
  std::unique_lock<std::mutex> guard(lock_);
  const int me = current();
  if (me < 0) {  // not a participant: time is someone else's to move
    return;
  }
  participants_[static_cast<std::size_t>(me)].wake = now_ + ms;
  schedule();
  turn_.wait(guard, [&] { return running_ == me; });
}

void CooperativeClock::schedule() {
  int next = -1;
  for (std::size_t i = 0; i < participants_.size(); ++i) {
    const Participant& p = participants_[i];
    if (!p.active) continue;
    // Strict, so ties keep the lower id: wakes 30, 20, 20 pick participant 1 and now_ becomes 20.
    if (next < 0 || p.wake < participants_[static_cast<std::size_t>(next)].wake)
      next = static_cast<int>(i);
  }
  running_ = next;
  if (next >= 0) now_ = std::max(now_, participants_[static_cast<std::size_t>(next)].wake);
  // All waiters share turn_; waking just one could pick the wrong thread.
  turn_.notify_all();
}

}  // namespace vr
