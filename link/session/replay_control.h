// What the window controls and shows of a replayed capture: pause, speed
// and position. The window writes the requests; the replay transport reads
// them between transfers and writes where it is. All fields are atomics, so
// neither side waits for the other.
#pragma once

#include <atomic>
#include <cstdint>

namespace vr {

struct ReplayControl {
  static constexpr double min_speed = 0.5;
  static constexpr double max_speed = 8.0;

  // Requests, from the window.
  std::atomic<bool> paused{false};
  std::atomic<double> speed{1.0};           // clamped to [min_speed, max_speed]
  std::atomic<std::int64_t> seek_to_ms{-1};  // a position to jump to; -1 for none

  // Where the replay is, from the transport.
  std::atomic<std::int64_t> position_ms{0};
  std::atomic<std::int64_t> length_ms{0};  // of the whole capture, when known
  std::atomic<bool> ended{false};
};

}  // namespace vr
