#include "link/record_notice.h"

#include <chrono>

namespace vr {

void LinkRecords::tell() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    ++told_;
  }
  changed_.notify_all();
}

std::uint64_t LinkRecords::told() {
  std::lock_guard<std::mutex> hold(lock_);
  return told_;
}

std::uint64_t LinkRecords::wait(std::uint64_t seen, const std::atomic<bool>& look,
                                std::optional<std::uint32_t> timeout_ms) {
  std::unique_lock<std::mutex> hold(lock_);
  const auto ready = [&] { return told_ != seen || look.load(); };
  if (timeout_ms)
    changed_.wait_for(hold, std::chrono::milliseconds(*timeout_ms), ready);
  else
    changed_.wait(hold, ready);
  return told_;
}

void LinkRecords::wake() {
  // Under the lock: a waiter between its test of the flag and its sleep
  // would otherwise miss it.
  { std::lock_guard<std::mutex> hold(lock_); }
  changed_.notify_all();
}

}  // namespace vr
