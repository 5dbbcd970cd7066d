// Records that come on a virtual clock, for the threads that wait on a
// RecordNotice: wait() moves the clock on to the next record's time and
// makes it, or to the end of the waiter's time-out if that comes first, so
// a thread runs through many seconds of records at once and the same way
// on every run. With no record to come and no time-out it sleeps until
// woken, as the link's notice does with no instrument.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include "link/clock.h"
#include "link/record_notice.h"

namespace vr::test {

class VirtualRecords final : public RecordNotice {
 public:
  // `count` records, the n-th (from 1) `n * period_ms` after the clock's
  // time now, each made by `make(n)` on the waiting thread.
  VirtualRecords(VirtualClock& clock, std::uint32_t period_ms, std::uint64_t count,
                 std::function<void(std::uint64_t)> make)
      : clock_(clock), start_ms_(clock.now_ms()), period_ms_(period_ms), count_(count), make_(std::move(make)) {}

  std::uint64_t told() override {
    std::lock_guard<std::mutex> hold(lock_);
    return told_;
  }

  std::uint64_t wait(std::uint64_t seen, const std::atomic<bool>& look,
                     std::optional<std::uint32_t> timeout_ms) override {
    std::unique_lock<std::mutex> hold(lock_);
    ++waits_;
    while (told_ == seen && !look.load()) {
      const std::uint32_t now = clock_.now_ms();
      if (told_ < count_) {
        const std::uint32_t next = start_ms_ + static_cast<std::uint32_t>((told_ + 1) * period_ms_);
        if (!timeout_ms || next - now <= *timeout_ms) {
          clock_.advance(next - now);
          make_(++told_);
          break;
        }
      }
      if (timeout_ms) {
        clock_.advance(*timeout_ms);
        ++timeouts_;
        break;
      }
      changed_.wait(hold);
    }
    return told_;
  }

  void wake() override {
    { std::lock_guard<std::mutex> hold(lock_); }
    changed_.notify_all();
  }

  // Waits begun, and those the time-out ended.
  std::uint64_t waits() {
    std::lock_guard<std::mutex> hold(lock_);
    return waits_;
  }
  std::uint64_t timeouts() {
    std::lock_guard<std::mutex> hold(lock_);
    return timeouts_;
  }

 private:
  VirtualClock& clock_;
  const std::uint32_t start_ms_;
  const std::uint32_t period_ms_;
  const std::uint64_t count_;
  std::function<void(std::uint64_t)> make_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::uint64_t told_ = 0;
  std::uint64_t waits_ = 0;
  std::uint64_t timeouts_ = 0;
};

}  // namespace vr::test
