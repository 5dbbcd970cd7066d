// The cost of the window's cursors: drawing them over a repainted picture
// (at the default size and at 3 x), the spectrum readings taken every
// 100 ms, and a press through the key queue.
#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>

#include <cmath>

#include "app/cursor_overlay.h"
#include "app/cursors.h"
#include "bench/bench_gui.h"
#include "link/key_queue.h"

namespace vr {
namespace {

using bench::need_gui;

void BM_PaintCursors(benchmark::State& state) {
  need_gui();
  const int scale = static_cast<int>(state.range(0));
  // The default panel is 468 x 356; zoom draws whole multiples of 320 x 240.
  QImage target(scale == 1 ? QSize(468, 356) : QSize(320 * scale, 240 * scale), QImage::Format_RGB32);
  target.fill(Qt::black);
  CursorSettings c;
  c.time_shown = c.volts_shown = true;
  for (auto _ : state) {
    QPainter p(&target);
    paint_cursors(p, target.rect(), c, false);
    benchmark::DoNotOptimize(target.constBits());
  }
}
BENCHMARK(BM_PaintCursors)->Arg(1)->Arg(3);

SpectrumCopy noisy_spectrum() {
  SpectrumCopy shown;
  for (std::size_t k = 0; k < shown.magnitudes.size(); ++k)
    shown.magnitudes[k] = static_cast<float>(0.2 + 0.1 * std::sin(static_cast<double>(k) * 1.7));
  shown.magnitudes[256] = 25.0f;
  shown.scale = SpectrumScale{0, 512, 2, 200};
  shown.version = 1;
  return shown;
}

void BM_SpectrumReadings(benchmark::State& state) {
  const SpectrumCopy shown = noisy_spectrum();
  InstrumentState s;
  s.math_setting = 4;
  s.fft_rate = 17;
  s.fft_zoom = 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(spectrum_peaks(s, shown));
    benchmark::DoNotOptimize(read_frequency(s, shown, 138));
  }
}
BENCHMARK(BM_SpectrumReadings);

void BM_KeyQueuePressAndTake(benchmark::State& state) {
  KeyQueue q;
  for (auto _ : state) {
    q.push(18);
    q.push(241);
    q.push(241);
    benchmark::DoNotOptimize(q.take());
    benchmark::DoNotOptimize(q.take());
  }
}
BENCHMARK(BM_KeyQueuePressAndTake);

}  // namespace
}  // namespace vr
