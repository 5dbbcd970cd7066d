// Acquisition: when the instrument has a new record and what it holds.
//
// Time is the instrument's own, in milliseconds since power-on. A record of
// the normal sweep takes ten divisions of time (a screen at 50 ms/div takes
// half a second) and is placed on the trigger: the trigger point lies at
// the screen centre moved by the horizontal position. The slow sweep (time
// bases above 50 ms/div) fills its record point by point as time passes,
// from the left of the screen; a spectrum record takes 1024 samples at the
// spectrum rate.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "sim/panel.h"
#include "sim/signals.h"

namespace vr::sim {

inline constexpr std::uint8_t type_ch1 = 4;
inline constexpr std::uint8_t type_ch2 = 5;
inline constexpr std::uint8_t type_both = 6;
inline constexpr std::uint8_t type_partial = 7;
inline constexpr std::uint8_t type_spectrum = 8;

inline constexpr int sweep_points = 250;  // ten divisions

struct Acquisition {
  explicit Acquisition(std::uint64_t seed) : noise(seed) {}

  Noise noise;
  std::array<std::uint8_t, 512> ch1{};
  std::array<std::uint8_t, 512> ch2{};
  std::array<std::uint8_t, 1024> spectrum{};

  bool have_last = false;
  double last_ms = 0;  // when the last record was due

  bool sweeping = false;
  double sweep_start = 0;  // seconds
  int sweep_filled = 0;    // display points acquired in this sweep
  int sweep_sent = 0;
  bool have_next_sweep = false;
  double next_sweep_start = 0;
};

struct Fresh {
  std::uint8_t type = 0;
  std::vector<std::uint8_t> payload;
};

// Starts over after a change of settings: the next record is a whole
// record time away, and a slow sweep starts again from the left.
void restart(Acquisition& a, std::uint64_t now_ms);

// The new record the instrument has at `now_ms`, if any. Completing the
// record of a SINGLE SEQ stops the panel.
std::optional<Fresh> acquire(Acquisition& a, Panel& p, const Sources& sources, std::uint64_t now_ms);

// The time of the next trigger event at or after t0 (seconds), if the
// trigger settings find one in the signals.
std::optional<double> find_trigger(const Panel& p, const Sources& sources, double t0);

}  // namespace vr::sim
