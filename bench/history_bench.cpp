// The history's costs: a step forward and a jump back of half the span in
// a 10-minute history of both channels of the emulated instrument, the
// note per take on the render thread, and what that history holds (its
// bytes and the process's peak RSS after filling it, as counters).
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <memory>

#include "bench/emulator_history.h"
#include "engine/history.h"

namespace vr {
namespace {

SessionHistory& ten_minutes() {
  static SessionHistory* history = bench::emulator_history(601'000);
  return *history;
}

double peak_rss_bytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) * 1024.0;
}

void report(benchmark::State& st, SessionHistory& h) {
  const HistorySpan span = h.span();
  st.counters["entries"] = static_cast<double>(span.end - span.first);
  st.counters["history_bytes"] = static_cast<double>(h.bytes());
  st.counters["peak_rss_bytes"] = peak_rss_bytes();
}

void BM_StepForward(benchmark::State& st) {
  SessionHistory& h = ten_minutes();
  const HistorySpan span = h.span();
  HistoryPlayer player(h);
  std::uint64_t index = span.first;
  player.show(index);
  for (auto _ : st) {
    if (++index == span.end) index = span.first;  // one jump in several thousand steps
    benchmark::DoNotOptimize(player.show(index));
  }
  report(st, h);
}
BENCHMARK(BM_StepForward)->Unit(benchmark::kMicrosecond);

void BM_JumpBackHalfTheSpan(benchmark::State& st) {
  SessionHistory& h = ten_minutes();
  const HistorySpan span = h.span();
  const std::uint64_t half = (span.end - span.first) / 2;
  HistoryPlayer player(h);
  std::uint64_t from = span.end - 1;
  for (auto _ : st) {
    st.PauseTiming();
    player.show(from);
    st.ResumeTiming();
    benchmark::DoNotOptimize(player.show(from - half));
    from = from - 1 < span.first + half ? span.end - 1 : from - 1;
  }
  report(st, h);
}
BENCHMARK(BM_JumpBackHalfTheSpan)->Unit(benchmark::kMicrosecond);

// What the render thread adds to a cycle that took both channels' records:
// the entry, and every so often a start point.
void BM_NotePerTake(benchmark::State& st) {
  auto screen = std::make_unique<ScreenStore>();
  auto shared = std::make_unique<SharedMirror>();
  auto measurements = std::make_unique<Measurements>();
  auto rs = std::make_unique<RenderState>();
  VirtualClock clock;
  RenderContext ctx{*screen, *shared, *measurements, clock};
  render_start_up(ctx, *rs);
  SessionHistory history;
  for (auto _ : st) {
    ++rs->local.versions.ch1_trace;
    ++rs->local.versions.ch2_trace;
    rs->local.ch1_trace[0] = static_cast<std::uint8_t>(rs->local.versions.ch1_trace);
    clock.advance(110);  // a record every link cycle
    history.cycle_taken(ctx, *rs, true);
  }
  report(st, history);
}
BENCHMARK(BM_NotePerTake)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vr
