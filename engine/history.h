// The history of a session: every record the render loop took, kept as it
// took it, for a bounded span, so that any of them can be drawn again
// exactly as it was drawn live.
//
// SessionHistory is filled by the engine's render thread after each take
// (or, for a file under review, from its held records) and read by the
// window through a HistoryPlayer, which replays the kept records through
// the same render steps in virtual time into a screen store of its own.
// Entries are numbered from 0 for the session's first record; the oldest
// ones fall out as the span's bound (duration or bytes, whichever comes
// first) is reached, so memory stays within the bound however long the
// session runs.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "formats/held_file.h"
#include "link/mirror.h"
#include "render/render_loop.h"
#include "render/spectrum.h"
#include "screen/screen_store.h"

namespace vr {

struct HistoryLimits {
  std::uint32_t max_seconds = 600;           // the last 10 minutes
  std::uint64_t max_bytes = 64'000'000;  // or 64 MB, whichever is reached first (as --history counts)
};

// What the window shows of an entry beside its picture.
struct HistoryEntryInfo {
  std::uint64_t index = 0;
  std::uint32_t clock_ms = 0;   // on the engine's clock (the replay's timeline when replaying)
  std::int64_t wall_ms = 0;     // wall-clock ms since 1970 when it was taken (0 when unknown)
};

// The numbers [first, end) the history holds now; empty when first == end.
struct HistorySpan {
  std::uint64_t first = 0;
  std::uint64_t end = 0;
  bool empty() const { return end <= first; }
};

// One instance in the running program, owned by the application object
// and passed by reference to the engine (which fills it) and the window
// (which reads it). Every member may be called from any thread.
//
// The render thread tells it of each cycle (CycleObserver): a cycle that
// took a payload becomes an entry (the mirror as taken, sharing every
// record that did not move with the entry before), and every so many
// entries the render state, the measurements and the layer slots before
// the steps are kept as a starting point (slots that did not change shared
// with the starting point before). The oldest starting point falls out
// with all its entries, so no entry is ever left without one. While a file
// is under review (after load, until clear) the live cycles are not kept.
class SessionHistory final : public CycleObserver {
 public:
  explicit SessionHistory(HistoryLimits limits = {});
  SessionHistory(const SessionHistory&) = delete;
  SessionHistory& operator=(const SessionHistory&) = delete;
  ~SessionHistory() override;

  void set_limits(HistoryLimits limits);
  HistoryLimits limits() const;
  HistorySpan span() const;
  // False when `index` is not held (any more).
  bool info(std::uint64_t index, HistoryEntryInfo& out) const;
  // The memory the kept records take, in bytes.
  std::uint64_t bytes() const;
  // Replaces what it holds by the records of a file under review,
  // numbered from 0, each drawn alone as a held record on the screen frame
  // with the settings stored for it. All of the file's records are kept
  // whatever the limits (the reader already holds them all); live cycles
  // are not kept until clear().
  void load(const HeldFile& file);
  // Forgets every entry (the numbers go on from where they were) and keeps
  // the live session's cycles again.
  void clear();
  // True from load() until clear().
  bool reviewing_file() const;

  // The render thread's side: keeps what a cycle took, or notes that the
  // entry before was followed by a cycle without a payload.
  void cycle_taken(const RenderContext& ctx, const RenderState& rs, bool took) override;

 private:
  struct Impl;
  friend class HistoryPlayer;
  std::unique_ptr<Impl> impl_;
};

// Draws one kept entry at a time into a screen store of its own, exactly
// as the render loop drew it when it was taken. Stepping on to the next
// entry costs one render step; a jump back starts from the nearest kept
// starting point before it.
class HistoryPlayer {
 public:
  explicit HistoryPlayer(SessionHistory& history);
  ~HistoryPlayer();

  // Draws entry `index`; false (and the picture left as it was) when it is
  // not held.
  bool show(std::uint64_t index);
  std::uint64_t shown() const;
  // The shown entry's picture: its slots and visible flags, as the window
  // composes a live one.
  ScreenStore& screen();
  // The shown entry's settings and records as the render loop had them,
  // for the cursors, the measurements and Export data.
  const Mirror& mirror() const;
  // The spectrum the shown entry drew, for the markers; false when it drew
  // none.
  bool spectrum(SpectrumCopy& out) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vr
