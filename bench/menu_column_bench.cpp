// Cost of one menu column redraw (clear, panel, status furniture, publish),
// which the render loop pays after every state block.
#include <benchmark/benchmark.h>

#include <memory>

#include "menus/menu_column.h"

namespace {

void BM_MenuColumn(benchmark::State& st) {
  auto screen = std::make_unique<vr::ScreenStore>();
  vr::InstrumentState s;
  s.menu_page = static_cast<std::uint8_t>(st.range(0));
  s.menu_language = static_cast<std::uint8_t>(st.range(1));
  vr::MenuScales scales;
  for (auto _ : st) {
    vr::draw_menu_column(*screen, s, true, scales);
    benchmark::DoNotOptimize(screen->layer_slots[11][0]);
  }
}
// CH1, MATH, MEASURE and TRIGGER menus, Chinese and English.
BENCHMARK(BM_MenuColumn)->ArgsProduct({{5, 6, 116, 0}, {0, 1}});

}  // namespace
