// MeasurementBoard::step with both channels on and a new record on each:
// every reading of both, their statistics, once a record (per iteration).
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <numbers>

#include "engine/measurements.h"

namespace {

void BM_MeasurementBoardBothChannels(benchmark::State& bench) {
  auto mirror = std::make_unique<vr::Mirror>();
  mirror->state.ch1_display_on = 1;
  mirror->state.ch2_display_on = 1;
  mirror->state.timebase_index = 14;
  // CH1 a square of 100 samples a period, CH2 a sine of 40: every reading valid.
  for (std::size_t i = 0; i < mirror->ch1_trace.size(); ++i) {
    mirror->ch1_trace[i] = (i % 100) < 50 ? 90 : 165;
    mirror->ch2_trace[i] =
        static_cast<std::uint8_t>(127 + std::lround(25 * std::sin(static_cast<double>(i) * 2 * std::numbers::pi / 40)));
  }
  vr::MeasurementBoard board;
  std::uint32_t version = 0;
  for (auto _ : bench) {
    ++version;
    mirror->versions.ch1_trace = version;
    mirror->versions.ch2_trace = version;
    benchmark::DoNotOptimize(board.step(*mirror));
  }
  if (board.channel(0).records != version || board.channel(1).records != version)
    bench.SkipWithError("not every record was measured");
  bench.SetItemsProcessed(bench.iterations());
}
BENCHMARK(BM_MeasurementBoardBothChannels);

}  // namespace
