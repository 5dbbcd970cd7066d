// What the window reads of a history to show its kept records: the span,
// what to say beside a record, and the record drawn again with the
// settings and samples it was drawn with. The window's held view and its
// review of a file go through this, so they are one piece of code whether
// the records are the live session's or a file's.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/history.h"

namespace vr {

class HeldView {
 public:
  virtual ~HeldView() = default;
  virtual HistorySpan span() const = 0;
  // False when `index` is not held (any more).
  virtual bool info(std::uint64_t index, HistoryEntryInfo& out) const = 0;
  // Draws record `index` into screen(); false, the picture as it was, when
  // it is not held.
  virtual bool show(std::uint64_t index) = 0;
  virtual ScreenStore& screen() = 0;
  // The settings and records of the record shown.
  virtual const Mirror& mirror() const = 0;
  // The spectrum the record shown drew, for the markers; false for none.
  virtual bool spectrum(SpectrumCopy&) const { return false; }
};

// The view of `history` through a HistoryPlayer of its own.
std::unique_ptr<HeldView> history_view(SessionHistory& history);

}  // namespace vr

namespace vr {

// What the bar says beside a held record of a live session: its local
// time and how long before `now_wall_ms` it was taken, "12:03:41.250,
// 2.4 s ago". A record without a wall time (a replayed capture) is placed
// by the engine's clock before the newest record, "2.4 s before the newest".
std::string held_time_text(const HistoryEntryInfo& shown, const HistoryEntryInfo& newest, std::int64_t now_wall_ms);
// The same for a file under review: the record's local time when the file
// gives one, and its place in the file, "12:03:41.250, 3.20 s of 12.00 s".
std::string review_time_text(const HistoryEntryInfo& shown, const HistoryEntryInfo& first,
                             const HistoryEntryInfo& last);
// "12:03:41.250", the local time of `wall_ms` (ms since 1970).
std::string clock_text(std::int64_t wall_ms);
// A span of milliseconds as the bar says it: "0.25 s", "2.4 s", "3 min 12 s", "1 h 02 min".
std::string span_text(std::int64_t ms);

}  // namespace vr
