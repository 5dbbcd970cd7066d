// Faults the emulated instrument can be told to show, for tests and for
// trying the link's recovery by hand. One fault is active at a time; it
// lasts for a number of exchanges or until cleared. Thread-safe: the link
// thread consults it on every call while a test or the window flips it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace vr::sim {

enum class Fault : std::uint8_t {
  none,
  unplugged,               // every call fails at once
  silent,                  // every call waits for its time-out and moves nothing
  bad_marker,              // responses carry a wrong frame marker
  oversized_length,        // responses declare a payload longer than any frame
  bad_trailer,             // responses end in a wrong trailer
  stale_sequence,          // responses echo the previous request's number
  truncated_continuation,  // a multi-block response stops after its first block
};

class Faults {
 public:
  static constexpr std::uint32_t until_cleared = 0;

  // Makes `fault` active for the next `exchanges` requests (until_cleared:
  // for good). For the damaging faults an exchange is one answered request
  // (a truncation counts only on responses longer than one block); for
  // unplugged and silent it is one write.
  void set(Fault fault, std::uint32_t exchanges = until_cleared);
  void clear() { set(Fault::none); }
  Fault active() const;

  // The instrument's side: the active fault if it applies to this exchange,
  // which it then uses up. A truncation applies only to a response of more
  // than one block (`multi_block`); shorter ones pass and it waits.
  Fault take_for_write();
  Fault take_for_response(bool multi_block);
  // Read calls: unplugged and silent apply to every read while active,
  // without using up an exchange.
  Fault for_read() const;

 private:
  Fault take_if(bool applies);

  mutable std::mutex lock_;
  Fault fault_ = Fault::none;
  std::uint32_t left_ = until_cleared;
};

// Applies a damaging fault to a response frame. Returns how many of its
// bytes the instrument sends before it stops (all of them unless the
// fault truncates the frame).
std::size_t damage_frame(Fault fault, std::vector<std::uint8_t>& frame);

}  // namespace vr::sim
