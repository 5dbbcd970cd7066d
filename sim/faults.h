// Faults the emulated instrument can be told to show, for tests and for
// trying the link's recovery by hand. One fault is active at a time; it
// lasts for a number of exchanges or until cleared. Thread-safe: the link
// thread consults it on every call while a test or the window flips it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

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

// A fault switched on from outside (the command line) for a stretch of the
// instrument's time: from start_ms for duration_ms, or for good.
struct ScheduledFault {
  Fault fault = Fault::none;
  std::uint32_t start_ms = 0;
  std::optional<std::uint32_t> duration_ms;
  friend bool operator==(const ScheduledFault&, const ScheduledFault&) = default;
};

// The kind's name as the command line writes it ("bad-marker"); the names
// in the order of the enumeration, without none.
std::string_view fault_name(Fault fault);
std::string fault_names();  // "unplugged, silent, ..." for messages
// "KIND[@START_MS[+DURATION_MS]]", or why the text is not one.
Result<ScheduledFault> parse_scheduled_fault(std::string_view text);

// Switches scheduled faults on and off as the instrument's time passes,
// counted from the first call (the link's first request, which is also a
// capture's first record).
// Where two overlap, the one that started later holds. The plan touches
// the faults only when what it wants changes, so a fault set by hand
// between two of its moments stays.
class FaultPlan {
 public:
  FaultPlan() = default;
  explicit FaultPlan(std::vector<ScheduledFault> faults) : faults_(std::move(faults)) {}
  void step(std::uint64_t now_ms, Faults& faults);
  bool empty() const { return faults_.empty(); }

 private:
  std::vector<ScheduledFault> faults_;
  Fault applied_ = Fault::none;
  bool started_ = false;
  std::uint64_t origin_ = 0;
};

// Applies a damaging fault to a response frame. Returns how many of its
// bytes the instrument sends before it stops (all of them unless the
// fault truncates the frame).
std::size_t damage_frame(Fault fault, std::vector<std::uint8_t>& frame);

}  // namespace vr::sim
