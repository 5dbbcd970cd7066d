// The millisecond clock the link and render loops run on. Loops take it by
// reference, so tests and the offline renderer run them in virtual time.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace vr {

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since an arbitrary start; wraps like a 32-bit tick counter.
  virtual std::uint32_t now_ms() = 0;
  // Microseconds since the same start, wrapping at 32 bits (every 71
  // minutes). A clock without finer resolution gives now_ms() * 1000, which
  // wraps consistently with it.
  virtual std::uint32_t now_us() { return now_ms() * 1000u; }
  virtual void sleep_ms(std::uint32_t ms) = 0;
};

class SystemClock final : public Clock {
 public:
  std::uint32_t now_ms() override {
    using namespace std::chrono;
    return static_cast<std::uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
  }
  std::uint32_t now_us() override {
    using namespace std::chrono;
    return static_cast<std::uint32_t>(
        duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
  }
  void sleep_ms(std::uint32_t ms) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
};

// Time moves only when someone sleeps or advances it.
class VirtualClock final : public Clock {
 public:
  explicit VirtualClock(std::uint32_t start_ms = 0) : now_(start_ms) {}
  std::uint32_t now_ms() override { return now_.load(); }
  void sleep_ms(std::uint32_t ms) override { now_.fetch_add(ms); }
  void advance(std::uint32_t ms) { now_.fetch_add(ms); }

 private:
  std::atomic<std::uint32_t> now_;
};

// Wall-clock milliseconds since 1970, for the times files are stamped with.
inline std::int64_t wall_ms_now() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace vr
