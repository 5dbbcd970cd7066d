// Costs of the render loop's busiest cycles and of one spectrum drawing,
// measured in virtual time (the 20 ms sleeps cost nothing here).
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <numbers>

#include "render/render_loop.h"
#include "render/spectrum.h"
#include "tests/render/render_rig.h"

namespace vr {
namespace {

struct Loop : RenderRig {
  std::array<std::uint8_t, 1024> records{};

  Loop() {
    // The first 512 bytes are CH1, a sine between 67 and 187; the rest are CH2, a square
    // alternating between 170 and 80 every 40 samples.
    for (int i = 0; i < 512; ++i) {
      records[i] = static_cast<std::uint8_t>(127 + 60 * std::sin(i * 0.1));
      records[512 + i] = static_cast<std::uint8_t>((i / 40) % 2 ? 80 : 170);
    }
  }
  // Edits the settings in place, so a later call builds on an earlier one: CH2 switched on stays
  // on.
  void state(void (*change)(InstrumentState&)) {
    change(settings);
    send_state();
  }
  void send_records() { decode(6, records); }
};

void BM_LiveCycle(benchmark::State& st) {
  Loop loop;
  loop.state([](InstrumentState& s) {
    s.ch2_display_on = 1;
    s.math_setting = 0;
  });
  // Takes the state change before timing starts, leaving the loop to measure cycles with new
  // records.
  render_cycle(loop.ctx, *loop.rs);
  for (auto _ : st) {
    // Keeps the decoding of the records out of the measured time.
    st.PauseTiming();
    loop.send_records();
    st.ResumeTiming();
    render_cycle(loop.ctx, *loop.rs);
  }
}
BENCHMARK(BM_LiveCycle);

void BM_HeldRedrawCycle(benchmark::State& st) {
  Loop loop;
  loop.state([](InstrumentState& s) { s.ch2_display_on = 1; });
  loop.send_records();
  render_cycle(loop.ctx, *loop.rs);
  // Changed after the records were drawn, with no new ones sent, so the timed cycles redraw held
  // samples under new settings.
  loop.state([](InstrumentState& s) { s.ch1_vdiv_mantissa = 1000; s.ch2_position = 100; });
  render_cycle(loop.ctx, *loop.rs);
  for (auto _ : st) render_cycle(loop.ctx, *loop.rs);  // both channels resampled and drawn
}
BENCHMARK(BM_HeldRedrawCycle);

void BM_DrawSpectrum(benchmark::State& st) {
  auto screen = std::make_unique<ScreenStore>();
  auto work = std::make_unique<FftWork>();
  std::array<std::uint8_t, 251> points{};
  InstrumentState state;
  state.fft_window_index = 1;
  state.fft_db_scale_index = 3;
  state.fft_vertical_position = 60;
  const MenuScales scales{0.0f, 512, 0};
  FftRecord record;
  // 37.3 periods in 1024 samples fall between bins 37 and 38, so the peak spreads over
  // neighbouring bins.
  for (int n = 0; n < 1024; ++n)
    record[n] = static_cast<std::uint8_t>(128 + 100 * std::sin(2 * std::numbers::pi * 37.3 * n / 1024));
  for (auto _ : st) {
    draw_spectrum(*screen, state, scales, record, *work, points, true);
    benchmark::DoNotOptimize(screen->layer_slots[4][0]);
  }
}
BENCHMARK(BM_DrawSpectrum);

}  // namespace
}  // namespace vr
