/*
 * Parses faults written as text, switches them by schedule and applies the damage to finished
 * response frames. A plan's step hands the wanted fault to a Faults object, which keeps it with a
 * count of exchanges left, both under one lock. Writes and responses draw on that count through
 * the take methods, while reads look without using it up. Damage comes last, on a complete frame,
 * because it overwrites fields that are already in place.
 */
#include "sim/faults.h"

#include <charconv>

#include "sim/frames.h"

namespace vr::sim {
namespace {

// Fault::none is left out on purpose: the parser keeps it as its sign that no name matched, so the
// text "none" is refused like an unknown kind.
constexpr Fault all_faults[] = {Fault::unplugged,        Fault::silent,        Fault::bad_marker,
                                Fault::oversized_length, Fault::bad_trailer,   Fault::stale_sequence,
                                Fault::truncated_continuation};

// from_chars takes no sign or leading space for an unsigned type and reports overflow through ec.
// Comparing end with the end of the text also rejects trailing characters, so "12x" fails.
std::optional<std::uint32_t> parse_ms(std::string_view s) {
  std::uint32_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

std::string_view fault_name(Fault fault) {
  switch (fault) {
    case Fault::none: return "none";
    case Fault::unplugged: return "unplugged";
    case Fault::silent: return "silent";
    case Fault::bad_marker: return "bad-marker";
    case Fault::oversized_length: return "oversized-length";
    case Fault::bad_trailer: return "bad-trailer";
    case Fault::stale_sequence: return "stale-sequence";
    case Fault::truncated_continuation: return "truncated-continuation";
  }
  return "none";
}

std::string fault_names() {
  std::string out;
  for (Fault f : all_faults) {
    if (!out.empty()) out += ", ";
    out += fault_name(f);
  }
  return out;
}

Result<ScheduledFault> parse_scheduled_fault(std::string_view text) {
  const auto at = text.find('@');
  const std::string_view kind = text.substr(0, at);
  ScheduledFault s;
  for (Fault f : all_faults)
    if (fault_name(f) == kind) s.fault = f;
  if (s.fault == Fault::none)
    return failure("unknown fault '" + std::string(kind) + "' (the kinds: " + fault_names() + ")");
  if (at == std::string_view::npos) return s;
  const std::string_view when = text.substr(at + 1);
  const auto plus = when.find('+');
  const auto start = parse_ms(when.substr(0, plus));
  // Without a '+' the 0 is a mere placeholder that lets the check below pass; duration_ms then
  // stays empty, which means for good. An explicit "+0" is kept as 0 and is over the moment it
  // starts.
  const auto duration = plus == std::string_view::npos ? std::optional<std::uint32_t>(0)
                                                        : parse_ms(when.substr(plus + 1));
  if (!start || !duration) {
    // Appended, not "'" + std::string(...): GCC 12 warns falsely of an
    // overlap there in an optimised build (its bug 105651).
    std::string why = "'";
    why += text;
    why += "': expected KIND[@START_MS[+DURATION_MS]] in whole milliseconds";
    return failure(why);
  }
  s.start_ms = *start;
  if (plus != std::string_view::npos) s.duration_ms = *duration;
  return s;
}

void FaultPlan::step(std::uint64_t now_ms, Faults& faults) {
  if (!started_) origin_ = now_ms;
  started_ = true;
  const std::uint64_t elapsed_ms = now_ms - origin_;
  Fault wanted = Fault::none;
  std::uint32_t latest = 0;
  for (const ScheduledFault& s : faults_) {
    const bool started = elapsed_ms >= s.start_ms;
    // The sum is made in 64 bits, since a start and a duration near the 32-bit limit would wrap
    // and end the fault early.
    const bool over = s.duration_ms && elapsed_ms >= std::uint64_t{s.start_ms} + *s.duration_ms;
    // With equal start times the >= lets the later entry in the list win.
    if (started && !over && (wanted == Fault::none || s.start_ms >= latest)) {
      wanted = s.fault;
      latest = s.start_ms;
    }
  }
  // The comparison is with what the plan last applied, not with the active fault, so a fault that
  // ran out or was set by hand is not overwritten on every step.
  if (wanted == applied_) return;
  applied_ = wanted;
  faults.set(wanted);
}

void Faults::set(Fault fault, std::uint32_t exchanges) {
  std::lock_guard<std::mutex> hold(lock_);
  fault_ = fault;
  left_ = exchanges;
}

Fault Faults::active() const {
  std::lock_guard<std::mutex> hold(lock_);
  return fault_;
}

// The caller holds lock_, which is not recursive, so this must not lock it again.
Fault Faults::take_if(bool applies) {
  if (!applies) return Fault::none;
  const Fault f = fault_;
  // until_cleared is 0 and has to be tested before the decrement, or the count would wrap. After
  // set(f, 2) the first call leaves 1, the second reaches 0 and clears the fault, and both return
  // f.
  if (left_ != until_cleared && --left_ == 0) fault_ = Fault::none;
  return f;
}

Fault Faults::take_for_write() {
  std::lock_guard<std::mutex> hold(lock_);
  return take_if(fault_ == Fault::unplugged || fault_ == Fault::silent);
}

Fault Faults::take_for_response(bool multi_block) {
  std::lock_guard<std::mutex> hold(lock_);
  switch (fault_) {
    case Fault::none:
    case Fault::unplugged:
    case Fault::silent:
      return Fault::none;
    case Fault::truncated_continuation:
      return take_if(multi_block);
    default:
      return take_if(true);
  }
}

Fault Faults::for_read() const {
  std::lock_guard<std::mutex> hold(lock_);
  return (fault_ == Fault::unplugged || fault_ == Fault::silent) ? fault_ : Fault::none;
}

std::size_t damage_frame(Fault fault, std::vector<std::uint8_t>& frame) {
  if (frame.size() < static_cast<std::size_t>(frame_block_bytes)) return frame.size();
  // Read before the switch, because the oversized length overwrites the field the offset is
  // derived from.
  const std::size_t trailer = static_cast<std::size_t>(trailer_offset(get_u16(frame, 2)));
  switch (fault) {
    case Fault::bad_marker: put_u16(frame, 4, frame_marker ^ 0x0100); break;
    case Fault::oversized_length: put_u16(frame, 2, 0xFFFF); break;
    case Fault::bad_trailer:
      if (trailer + 4 <= frame.size()) put_u32(frame, trailer, ~frame_trailer);
      break;
    // Sequence 0 wraps to 0xFFFF.
    case Fault::stale_sequence: put_u16(frame, 6, static_cast<std::uint16_t>(get_u16(frame, 6) - 1)); break;
    // A frame of 384 bytes stops after 128 + 256 / 2 = 256; a single block has no rest and goes
    // out whole.
    case Fault::truncated_continuation:
      // The first block and half of the rest.
      return frame_block_bytes + (frame.size() - frame_block_bytes) / 2;
    default: break;
  }
  return frame.size();
}

}  // namespace vr::sim
