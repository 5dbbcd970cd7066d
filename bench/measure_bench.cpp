// measure_frame with all eleven kinds enabled on one channel.
#include <benchmark/benchmark.h>

#include <cmath>

#include "readouts/measure.h"

namespace {

// Five boxes hold at most five kinds; the per-kind masks are set directly so
// every kind runs, several sharing a box.
vr::Measurements all_kinds(const vr::InstrumentState& state) {
  vr::Measurements m;
  vr::reset_measurements(m, state);
  for (int k = 1; k < vr::measure_kind_count; ++k) {
    m.channel[0].box_mask[k] = static_cast<std::uint8_t>(1u << ((k - 1) % vr::measure_box_count));
  }
  return m;
}

void run(benchmark::State& bench, vr::ChannelRecord record) {
  vr::InstrumentState state;
  state.menu_page = 116;
  state.timebase_index = 14;
  vr::Measurements m = all_kinds(state);
  for (auto _ : bench) {
    vr::measure_frame(m, 0, state, record);
    benchmark::DoNotOptimize(m.ch1_measure_panel.data());
  }
  bench.SetItemsProcessed(bench.iterations());
}

void BM_MeasureFrameSine(benchmark::State& bench) {
  vr::ChannelRecord record{};
  for (int i = 0; i < vr::measured_samples; ++i) {
    record[i] = static_cast<std::uint8_t>(127 + std::lround(70 * std::sin(i * 2 * M_PI / 37)));
  }
  run(bench, record);
}
BENCHMARK(BM_MeasureFrameSine);

void BM_MeasureFrameSquare(benchmark::State& bench) {
  vr::ChannelRecord record{};
  for (int i = 0; i < vr::measured_samples; ++i) record[i] = (i % 20) < 10 ? 80 : 170;
  run(bench, record);
}
BENCHMARK(BM_MeasureFrameSquare);

// No edges: every time kind takes its invalid path.
void BM_MeasureFrameFlat(benchmark::State& bench) {
  vr::ChannelRecord record{};
  record.fill(127);
  run(bench, record);
}
BENCHMARK(BM_MeasureFrameFlat);

}  // namespace
