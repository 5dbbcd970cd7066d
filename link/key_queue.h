// The key presses and knob steps waiting for a request to carry them.
//
// Each request carries one key code, and a request goes out about every
// 110 ms; a user presses faster than that. The queue keeps the presses in
// order, at most `capacity` of them, and keeps three rules:
//
// - a knob step (link/key_codes.h) made while the last waiting entry
//   is a step of the same knob adds into it; a request takes at most
//   +-15 of the sum and leaves the rest at the front for the next one;
// - a repeat code of a held "+" or "-" (25, 26) removes any repeat still
//   waiting and goes to the back, so held keys never pile up and a release
//   leaves at most one repeat behind;
// - when full, a new press is refused (the caller says it was not sent).
//
// Any number of threads may push; one takes. Every operation holds the lock
// for a few dozen element moves at most.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>

#include "link/key_codes.h"

namespace vr {

class KeyQueue {
 public:
  static constexpr std::size_t capacity = 16;
  // A knob's sum stops here: what a full queue of single steps could hold.
  static constexpr int max_knob_sum = max_knob_step * static_cast<int>(capacity);

  // Queues one code; false when the queue is full.
  bool push(std::uint8_t code) {
    std::lock_guard<std::mutex> hold(lock_);
    if (const int n = knob_of_code(code); n != 0) {
      const int d = knob_step_of_code(code);
      if (count_ > 0 && entries_[count_ - 1].knob == n) {
        int& sum = entries_[count_ - 1].sum;
        sum = sum + d > max_knob_sum ? max_knob_sum : sum + d < -max_knob_sum ? -max_knob_sum : sum + d;
        return true;
      }
      return append(Entry{code, n, d});
    }
    if (is_repeat(code)) {
      for (std::size_t i = 0; i < count_; ++i)
        if (entries_[i].knob == 0 && is_repeat(entries_[i].code)) {
          remove_at(i);
          break;  // there is never more than one
        }
    }
    return append(Entry{code, 0, 0});
  }

  // The code for the next request, or nothing when none waits. A knob
  // whose steps cancelled out sends nothing.
  std::optional<std::uint8_t> take() {
    std::lock_guard<std::mutex> hold(lock_);
    while (count_ > 0) {
      Entry& front = entries_[0];
      if (front.knob == 0) {
        const std::uint8_t code = front.code;
        remove_at(0);
        return code;
      }
      const int d = clamp_knob_step(front.sum);
      const int knob = front.knob;
      front.sum -= d;
      if (front.sum == 0) remove_at(0);
      if (d != 0) return knob_code(knob, d);
    }
    return std::nullopt;
  }

  // Forgets everything waiting: the instrument went away.
  void clear() {
    std::lock_guard<std::mutex> hold(lock_);
    count_ = 0;
  }

  std::size_t size() const {
    std::lock_guard<std::mutex> hold(lock_);
    return count_;
  }

 private:
  struct Entry {
    std::uint8_t code = 0;  // a key's code; unused for a knob
    int knob = 0;           // 1..7 for a knob step, 0 for a key
    int sum = 0;            // the knob's steps so far
  };

  static bool is_repeat(std::uint8_t code) { return code == key::plus_repeat || code == key::minus_repeat; }

  bool append(Entry e) {
    if (count_ == capacity) return false;
    entries_[count_++] = e;
    return true;
  }

  void remove_at(std::size_t i) {
    for (; i + 1 < count_; ++i) entries_[i] = entries_[i + 1];
    --count_;
  }

  mutable std::mutex lock_;
  std::array<Entry, capacity> entries_{};
  std::size_t count_ = 0;
};

}  // namespace vr
