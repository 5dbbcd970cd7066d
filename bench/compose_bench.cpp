// compose_screen against the per-pixel reference and against a plain fill
// of the picture, which is the floor: the composition has to write it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "screen/compose.h"
#include "tests/screen/compose_reference.h"

namespace vr {
namespace {

// The screen right after start-up: slots 0 to 11 visible and blank, a frame
// around the screen in slot 12.
std::unique_ptr<ScreenStore> startup_slots() {
  auto screen = std::make_unique<ScreenStore>();
  for (int s = 0; s < 12; ++s) publish_layer(*screen, static_cast<std::uint8_t>(s));
  for (int x = 0; x < 40; ++x) screen->canvas[x] = screen->canvas[239 * 40 + x] = 0xFF;
  for (int y = 0; y < 240; ++y) {
    screen->canvas[y * 40] |= 0x80;
    screen->canvas[y * 40 + 39] |= 0x01;
  }
  publish_layer(*screen, 12);
  return screen;
}

std::unique_ptr<ScreenStore> random_full_slots() {
  auto screen = std::make_unique<ScreenStore>();
  std::mt19937 rng(7);
  for (int s = 0; s < layer_count; ++s) {
    screen->layer_visible[s] = 1;
    for (std::uint8_t& b : screen->layer_slots[s]) b = static_cast<std::uint8_t>(rng());
  }
  return screen;
}

template <typename Compose>
void run(benchmark::State& st, ScreenStore& screen, Compose compose) {
  std::vector<std::uint32_t> pixels(320 * 240);
  for (auto _ : st) {
    compose(screen, PixelSink{pixels.data(), 320}, ColourColumn::screen);
    benchmark::DoNotOptimize(pixels.data());
    benchmark::ClobberMemory();
  }
}

void BM_ComposeStartup(benchmark::State& st) { run(st, *startup_slots(), compose_screen); }
void BM_ReferenceStartup(benchmark::State& st) { run(st, *startup_slots(), compose_reference); }
void BM_ComposeRandomFull(benchmark::State& st) { run(st, *random_full_slots(), compose_screen); }
void BM_ReferenceRandomFull(benchmark::State& st) {
  run(st, *random_full_slots(), compose_reference);
}

void BM_FillPicture(benchmark::State& st) {
  std::vector<std::uint32_t> pixels(320 * 240);
  for (auto _ : st) {
    std::fill(pixels.begin(), pixels.end(), 0xFF000000u);
    benchmark::DoNotOptimize(pixels.data());
    benchmark::ClobberMemory();
  }
}

BENCHMARK(BM_FillPicture);
BENCHMARK(BM_ComposeStartup);
BENCHMARK(BM_ReferenceStartup);
BENCHMARK(BM_ComposeRandomFull);
BENCHMARK(BM_ReferenceRandomFull);

}  // namespace
}  // namespace vr
