// The kept records of a session and their replay.
//
// An entry is the render loop's mirror right after a take: the state and
// the flags whole (the steps change both), the records as shared buffers
// that the next entry shares unless their version moved. A starting point
// is everything else the steps read or write: the render state, the
// measurements, the canvas and the slots, kept before the steps of its
// entry. Replaying entry k restores the starting point at or before it and
// runs the steps of the entries from there to k, each followed by a cycle
// without a payload where the live loop ran one (such a cycle redraws the
// same held records every time, so one stands for any number). Every
// buffer counts itself in and out of the byte count as it is made and
// freed, so bytes() is what the history holds, however the buffers are
// shared.
#include "engine/history.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <vector>

namespace vr {
namespace {

// A starting point every so many entries: a jump replays at most this many
// steps, each a few tens of microseconds. Sooner when an eighth of the
// span's duration or bytes has passed since the last, so that evicting
// one whole leaves at least seven eighths of the span.
constexpr std::uint64_t entries_per_start = 32;
constexpr std::uint64_t start_fraction = 8;
// What the allocator and a shared pointer's control block add to a buffer.
constexpr std::uint64_t buffer_overhead = 64;

using RefSet = std::array<RefBuffer, ref_buffer_count>;

struct ByteCount {
  std::atomic<std::uint64_t> bytes{0};
};

// A new buffer holding `value`, counted in `count` for as long as it lives.
template <class T>
std::shared_ptr<T> counted(const std::shared_ptr<ByteCount>& count, const T& value) {
  constexpr std::uint64_t cost = sizeof(T) + buffer_overhead;
  count->bytes.fetch_add(cost, std::memory_order_relaxed);
  return std::shared_ptr<T>(new T(value), [count](T* p) {
    count->bytes.fetch_sub(cost, std::memory_order_relaxed);
    delete p;
  });
}

template <class T>
std::shared_ptr<T> counted(const std::shared_ptr<ByteCount>& count) {
  return counted(count, T{});
}

struct StartPoint {
  RenderState render;
  Measurements measurements;
  Plane canvas{};
  std::array<std::shared_ptr<const Plane>, layer_count> slots;
  std::array<std::uint8_t, layer_count> visible{};
};

struct Entry {
  std::uint32_t clock_ms = 0;
  std::int64_t wall_ms = 0;
  InstrumentState state;
  ChangeFlags flags;
  MirrorVersions versions;
  std::shared_ptr<const ChannelRecord> ch1;
  std::shared_ptr<const ChannelRecord> ch2;
  std::shared_ptr<const FftRecord> fft;
  std::shared_ptr<const RefSet> refs;
  std::shared_ptr<const StartPoint> start;
  std::uint64_t start_index = 0;  // the entry before whose steps `start` was kept
  bool idle_after = false;        // a cycle without a payload followed it
};

bool limits_off(const HistoryLimits& l) { return l.max_seconds == 0 || l.max_bytes == 0; }

// The screen, measurements and render state before the coming steps; a
// slot equal to the one `before` kept is shared with it.
std::shared_ptr<const StartPoint> keep_start(const std::shared_ptr<ByteCount>& count, const ScreenStore& screen,
                                             const Measurements& measurements, const RenderState& rs,
                                             const StartPoint* before) {
  auto start = counted<StartPoint>(count);
  start->render = rs;
  start->measurements = measurements;
  start->canvas = screen.canvas;
  // The render thread is the slots' only writer, so it reads them here
  // without the screen lock.
  for (int i = 0; i < layer_count; ++i) {
    const Plane& slot = screen.layer_slots[static_cast<std::size_t>(i)];
    std::shared_ptr<const Plane> earlier;
    if (before != nullptr) earlier = before->slots[static_cast<std::size_t>(i)];
    start->slots[static_cast<std::size_t>(i)] = earlier && *earlier == slot ? earlier : counted(count, slot);
  }
  start->visible = screen.layer_visible;
  return start;
}

void fill_mirror(Mirror& m, const Entry& e) {
  m.state = e.state;
  m.flags = e.flags;
  m.versions = e.versions;
  m.ch1_trace = *e.ch1;
  m.ch2_trace = *e.ch2;
  m.fft_record = *e.fft;
  m.ref_buffers = *e.refs;
}

}  // namespace

struct SessionHistory::Impl {
  mutable std::mutex lock;
  HistoryLimits limits;
  std::deque<Entry> entries;
  std::uint64_t first = 0;       // the number of entries.front()
  std::uint64_t generation = 0;  // moves when the numbers start again (load)
  bool reviewing = false;
  std::shared_ptr<ByteCount> count = std::make_shared<ByteCount>();

  // The render thread's own: the buffers of the entry it kept last, shared
  // with the next unless their versions moved, and whether an idle cycle
  // is still to be noted on it.
  bool have_last = false;
  MirrorVersions last_versions;
  std::shared_ptr<const ChannelRecord> last_ch1;
  std::shared_ptr<const ChannelRecord> last_ch2;
  std::shared_ptr<const FftRecord> last_fft;
  std::shared_ptr<const RefSet> last_refs;
  bool idle_to_note = false;
  std::uint64_t bytes_at_start = 0;  // held_bytes() when the last start point was kept

  std::uint64_t end() const { return first + entries.size(); }

  std::uint64_t held_bytes() const {
    return count->bytes.load(std::memory_order_relaxed) + entries.size() * sizeof(Entry);
  }

  bool over_limits() const {
    if (entries.empty()) return false;
    if (held_bytes() > limits.max_bytes) return true;
    const std::uint32_t span_ms = entries.back().clock_ms - entries.front().clock_ms;
    return span_ms > static_cast<std::uint64_t>(limits.max_seconds) * 1000u;
  }

  // Drops the oldest starting point with all its entries until within the
  // limits; with the lock held.
  void evict() {
    while (over_limits()) {
      const std::uint64_t start = entries.front().start_index;
      do {
        entries.pop_front();
        ++first;
      } while (!entries.empty() && entries.front().start_index == start);
    }
  }

  // Whether the coming entry, taken at `clock_ms`, starts a new start point.
  bool start_due(std::uint32_t clock_ms) const {
    if (entries.empty()) return true;
    const Entry& last = entries.back();
    if (end() - last.start_index >= entries_per_start) return true;
    const Entry& start = entries[last.start_index - first];
    const std::uint64_t ms = static_cast<std::uint32_t>(clock_ms - start.clock_ms);
    if (ms * start_fraction >= static_cast<std::uint64_t>(limits.max_seconds) * 1000u) return true;
    const std::uint64_t now = held_bytes();
    return now > bytes_at_start && (now - bytes_at_start) * start_fraction >= limits.max_bytes;
  }

  template <class T>
  std::shared_ptr<const T> share(std::shared_ptr<const T>& last, bool moved, const T& now) {
    if (moved || !last) last = counted(count, now);
    return last;
  }
};

SessionHistory::SessionHistory(HistoryLimits limits) : impl_(std::make_unique<Impl>()) { impl_->limits = limits; }

SessionHistory::~SessionHistory() = default;

void SessionHistory::set_limits(HistoryLimits limits) {
  std::lock_guard<std::mutex> guard(impl_->lock);
  impl_->limits = limits;
  if (impl_->reviewing) return;
  if (limits_off(limits)) {
    impl_->first = impl_->end();
    impl_->entries.clear();
    return;
  }
  impl_->evict();
}

HistoryLimits SessionHistory::limits() const {
  std::lock_guard<std::mutex> guard(impl_->lock);
  return impl_->limits;
}

HistorySpan SessionHistory::span() const {
  std::lock_guard<std::mutex> guard(impl_->lock);
  return {impl_->first, impl_->end()};
}

bool SessionHistory::info(std::uint64_t index, HistoryEntryInfo& out) const {
  std::lock_guard<std::mutex> guard(impl_->lock);
  if (index < impl_->first || index >= impl_->end()) return false;
  const Entry& e = impl_->entries[index - impl_->first];
  out = {index, e.clock_ms, e.wall_ms};
  return true;
}

std::uint64_t SessionHistory::bytes() const {
  std::lock_guard<std::mutex> guard(impl_->lock);
  return impl_->held_bytes();
}

bool SessionHistory::reviewing_file() const {
  std::lock_guard<std::mutex> guard(impl_->lock);
  return impl_->reviewing;
}

void SessionHistory::clear() {
  std::deque<Entry> dropped;  // freed outside the lock
  std::lock_guard<std::mutex> guard(impl_->lock);
  impl_->first = impl_->end();
  dropped.swap(impl_->entries);
  if (impl_->reviewing) ++impl_->generation;
  impl_->reviewing = false;
}

void SessionHistory::load(const HeldFile& file) {
  const std::shared_ptr<ByteCount>& count = impl_->count;
  // Every held record is drawn alone from the screen as the render loop
  // starts it: the frame, the graticule, the menu column and the status
  // layers of the power-up state.
  auto screen = std::make_unique<ScreenStore>();
  auto shared = std::make_unique<SharedMirror>();
  auto measurements = std::make_unique<Measurements>();
  auto rs = std::make_unique<RenderState>();
  VirtualClock clock;
  RenderContext context{*screen, *shared, *measurements, clock};
  render_start_up(context, *rs);
  const std::shared_ptr<const StartPoint> start = keep_start(count, *screen, *measurements, *rs, nullptr);

  const auto no_data = counted<const ChannelRecord>(count, ChannelRecord{});
  const auto no_spectrum = counted<const FftRecord>(count, FftRecord{});
  const auto refs = counted<const RefSet>(count, rs->local.ref_buffers);

  // As a stopped instrument shows its last record: the settings and the
  // record taken together (so the re-scaling windows are the identity),
  // then held: the status bytes at 1 make every later cycle redraw it as a
  // held record, gaps (0) left out.
  ChangeFlags held;
  held.payload_arrived = 1;
  held.settings_changed = 1;
  held.trace_clear_pending = 1;
  held.trace_data_changed = 1;
  held.ch1_trace_status = 1;
  held.ch2_trace_status = 1;
  held.state_changed_5.fill(1);

  std::deque<Entry> entries;
  for (const HeldRecord& r : file.records) {
    Entry e;
    const double ms = std::isfinite(r.seconds) ? std::clamp(r.seconds * 1000.0, 0.0, 4.0e9) : 0.0;
    e.clock_ms = static_cast<std::uint32_t>(std::llround(ms));
    e.wall_ms = file.start_utc_ms != 0 ? file.start_utc_ms + std::llround(ms) : 0;
    e.state = r.state;
    e.flags = held;
    e.ch1 = r.has[0] ? counted<const ChannelRecord>(count, r.trace[0]) : no_data;
    e.ch2 = r.has[1] ? counted<const ChannelRecord>(count, r.trace[1]) : no_data;
    e.fft = no_spectrum;
    e.refs = refs;
    e.start = start;
    e.start_index = entries.size();
    e.idle_after = true;
    entries.push_back(std::move(e));
  }

  std::deque<Entry> dropped;
  std::lock_guard<std::mutex> guard(impl_->lock);
  dropped.swap(impl_->entries);
  impl_->entries = std::move(entries);
  impl_->first = 0;
  impl_->reviewing = true;
  ++impl_->generation;
}

void SessionHistory::cycle_taken(const RenderContext& ctx, const RenderState& rs, bool took) {
  Impl& h = *impl_;
  if (!took) {
    if (!h.idle_to_note) return;
    h.idle_to_note = false;
    std::lock_guard<std::mutex> guard(h.lock);
    if (!h.reviewing && !h.entries.empty()) h.entries.back().idle_after = true;
    return;
  }
  h.idle_to_note = false;

  const Mirror& m = rs.local;
  Entry e;
  e.clock_ms = ctx.clock.now_ms();
  e.wall_ms = wall_ms_now();
  e.state = m.state;
  e.flags = m.flags;
  e.versions = m.versions;
  const MirrorVersions& was = h.last_versions;
  const bool all = !h.have_last;
  bool refs_moved = all;
  for (int i = 0; i < ref_buffer_count; ++i)
    refs_moved = refs_moved || m.versions.ref_buffers[static_cast<std::size_t>(i)] !=
                                   was.ref_buffers[static_cast<std::size_t>(i)];
  std::deque<Entry> dropped;  // freed outside the lock
  std::lock_guard<std::mutex> guard(h.lock);
  if (h.reviewing) return;
  if (limits_off(h.limits)) {
    h.first = h.end();
    dropped.swap(h.entries);
    return;
  }
  // The buffers are made under the lock too, so the byte count never
  // shows a buffer that no entry holds yet.
  e.ch1 = h.share(h.last_ch1, all || m.versions.ch1_trace != was.ch1_trace, m.ch1_trace);
  e.ch2 = h.share(h.last_ch2, all || m.versions.ch2_trace != was.ch2_trace, m.ch2_trace);
  e.fft = h.share(h.last_fft, all || m.versions.fft_record != was.fft_record, m.fft_record);
  e.refs = h.share(h.last_refs, refs_moved, m.ref_buffers);
  h.last_versions = m.versions;
  h.have_last = true;

  const std::uint64_t index = h.end();
  if (h.start_due(e.clock_ms)) {
    const StartPoint* before = h.entries.empty() ? nullptr : h.entries.back().start.get();
    e.start = keep_start(h.count, ctx.screen, ctx.measurements, rs, before);
    e.start_index = index;
    h.bytes_at_start = h.held_bytes();
  } else {
    e.start = h.entries.back().start;
    e.start_index = h.entries.back().start_index;
  }
  h.entries.push_back(std::move(e));
  h.idle_to_note = true;
  // Evicted entries go out with the lock held: their buffers only move an
  // atomic count as they are freed.
  h.evict();
}

struct HistoryPlayer::Impl {
  SessionHistory& history;
  std::unique_ptr<ScreenStore> screen = std::make_unique<ScreenStore>();
  std::unique_ptr<SharedMirror> unused = std::make_unique<SharedMirror>();  // the steps never read it
  std::unique_ptr<Measurements> measurements = std::make_unique<Measurements>();
  std::unique_ptr<RenderState> rs = std::make_unique<RenderState>();
  VirtualClock clock;  // the steps' pauses return at once
  bool drawn = false;
  std::uint64_t generation = 0;
  std::uint64_t shown = 0;
  bool idle_drawn = false;

  explicit Impl(SessionHistory& h) : history(h) {}

  RenderContext context() { return RenderContext{*screen, *unused, *measurements, clock}; }

  void restore(const StartPoint& start) {
    *rs = start.render;
    *measurements = start.measurements;
    screen->canvas = start.canvas;
    {
      std::lock_guard<std::mutex> guard(screen->lock);
      for (std::size_t i = 0; i < start.slots.size(); ++i) screen->layer_slots[i] = *start.slots[i];
      screen->layer_visible = start.visible;
    }
    screen->screen_change_count.fetch_add(1, std::memory_order_release);
  }

  void idle_cycle() {
    RenderContext ctx = context();
    render_steps(ctx, *rs);
  }

  void step(const Entry& e, bool idle) {
    fill_mirror(rs->local, e);
    RenderContext ctx = context();
    render_steps(ctx, *rs);
    if (idle) render_steps(ctx, *rs);
  }
};

HistoryPlayer::HistoryPlayer(SessionHistory& history) : impl_(std::make_unique<Impl>(history)) {
  // Until something is shown: the screen as the render loop starts it.
  RenderContext ctx = impl_->context();
  render_start_up(ctx, *impl_->rs);
}

HistoryPlayer::~HistoryPlayer() = default;

bool HistoryPlayer::show(std::uint64_t index) {
  Impl& p = *impl_;
  SessionHistory::Impl& h = *p.history.impl_;
  std::vector<Entry> run;  // copies: the buffers they share are never written
  std::shared_ptr<const StartPoint> start;
  bool idle_before = false;  // the shown entry's idle cycle, still to draw
  bool target_idle = false;
  {
    std::lock_guard<std::mutex> guard(h.lock);
    if (index < h.first || index >= h.end()) return false;
    const Entry& target = h.entries[index - h.first];
    target_idle = target.idle_after;
    const bool same = p.drawn && p.generation == h.generation;
    if (same && index == p.shown) {
      if (!target_idle || p.idle_drawn) return true;
      idle_before = true;
    } else if (same && index == p.shown + 1 && target.start_index <= p.shown && p.shown >= h.first) {
      idle_before = h.entries[p.shown - h.first].idle_after && !p.idle_drawn;
      run.push_back(target);
    } else {
      start = target.start;
      for (std::uint64_t i = target.start_index; i <= index; ++i) run.push_back(h.entries[i - h.first]);
    }
    p.generation = h.generation;
  }
  if (start) p.restore(*start);
  if (idle_before) p.idle_cycle();
  for (std::size_t i = 0; i < run.size(); ++i) p.step(run[i], i + 1 < run.size() ? run[i].idle_after : target_idle);
  p.drawn = true;
  p.shown = index;
  p.idle_drawn = target_idle;
  return true;
}

std::uint64_t HistoryPlayer::shown() const { return impl_->shown; }

ScreenStore& HistoryPlayer::screen() { return *impl_->screen; }

const Mirror& HistoryPlayer::mirror() const { return impl_->rs->local; }

bool HistoryPlayer::spectrum(SpectrumCopy& out) const {
  out = impl_->rs->spectrum_shown.copy();
  return out.version != 0;
}

}  // namespace vr
