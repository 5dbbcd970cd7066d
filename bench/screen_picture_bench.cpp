// The window's work for one record of the emulated instrument, without a
// display: taking the changed slots into the kept picture (compare, compose,
// enlarge) and copying what changed into a window-sized image, as a repaint
// copies it into the backing store, or at 3x enlarging it straight into
// that image, as the window does. The records are those of a real session
// (link and render loops in virtual time), CH1 alone and with CH2, at 1x
// and 3x. Items per second = records per second of window thread.
#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>

#include <memory>
#include <mutex>
#include <vector>

#include "app/screen_picture.h"
#include "formats/picture_scale.h"
#include "bench/bench_gui.h"
#include "link/link_thread.h"
#include "render/render_loop.h"
#include "sim/emulator.h"
#include "sim/panel.h"

namespace vr {
namespace {

using bench::need_gui;

// The slots and flags after each publish that moved the counter, over a
// few seconds of session.
struct Session {
  std::vector<std::unique_ptr<ScreenStore>> frames;
};

Session record_session(bool both_channels) {
  VirtualClock clock{0};
  sim::EmulatedInstrument instrument{clock};
  LinkControl control;
  SharedMirror shared;
  LinkThread link{control, shared, instrument, clock};
  auto screen = std::make_unique<ScreenStore>();
  auto measurements = std::make_unique<Measurements>();
  auto rs = std::make_unique<RenderState>();
  RenderContext ctx{*screen, shared, *measurements, clock};
  render_start_up(ctx, *rs);
  const auto run = [&](std::uint32_t ms) {
    const std::uint32_t end = clock.now_ms() + ms;
    while (clock.now_ms() < end) {
      link.step();
      render_cycle(ctx, *rs);
    }
  };
  run(1500);
  if (both_channels) {
    // CH2 MENU twice: the menu, then CH2 on screen.
    for (int i = 0; i < 2; ++i) {
      press_key(control, key::ch2_menu);
      run(600);
    }
  }
  run(1000);
  Session s;
  std::uint32_t seen = screen->screen_change_count.load();
  const std::uint32_t end = clock.now_ms() + 6000;
  while (clock.now_ms() < end) {
    link.step();
    render_cycle(ctx, *rs);
    const std::uint32_t now = screen->screen_change_count.load();
    if (now == seen) continue;
    seen = now;
    auto copy = std::make_unique<ScreenStore>();
    {
      std::lock_guard<std::mutex> hold(screen->lock);
      copy->layer_slots = screen->layer_slots;
      copy->layer_visible = screen->layer_visible;
    }
    s.frames.push_back(std::move(copy));
  }
  return s;
}

const Session& session(bool both_channels) {
  static const Session one = record_session(false);
  static const Session two = record_session(true);
  return both_channels ? two : one;
}

// range(0): 1 or 2 channels; range(1): the zoom; range(2): 1 to enlarge
// straight into the window's image, as the window does at 2x and above,
// 0 to enlarge into the kept scaled picture and copy from it.
void BM_RecordIntoWindow(benchmark::State& state) {
  need_gui();
  const Session& s = session(state.range(0) == 2);
  const int scale = static_cast<int>(state.range(1));
  const bool straight = state.range(2) == 1;
  ScreenPicture picture;
  picture.set_scale(scale, {});
  QImage window(screen_width * scale + 40, screen_height * scale + 40, QImage::Format_RGB32);
  window.fill(Qt::black);
  const QPoint origin(20, 20);
  std::size_t next = 0;
  std::int64_t painted = 0, rects = 0, bounding = 0;
  // Each frame becomes the screen in turn; the picture takes what changed.
  ScreenStore screen;
  for (auto _ : state) {
    const ScreenStore& frame = *s.frames[next];
    next = (next + 1) % s.frames.size();
    screen.layer_slots = frame.layer_slots;
    screen.layer_visible = frame.layer_visible;
    if (picture.update(screen).empty()) continue;
    if (straight) {
      for (const QRect& tiles : picture.changed_tiles()) {
        const QRect r = picture.scaled_area(tiles);
        enlarge_into(picture.composed(), scale, window, origin, r.translated(origin));
        painted += static_cast<std::int64_t>(r.width()) * r.height();
      }
      rects += static_cast<std::int64_t>(picture.changed_tiles().size());
      continue;
    }
    QPainter p(&window);
    const QImage& shown = picture.scaled();
    bounding += static_cast<std::int64_t>(picture.scaled_area(picture.changed_area()).width()) *
                picture.scaled_area(picture.changed_area()).height();
    rects += static_cast<std::int64_t>(picture.changed_tiles().size());
    for (const QRect& tiles : picture.changed_tiles()) {
      const QRect r = picture.scaled_area(tiles);
      p.drawImage(r.translated(origin), shown, r);
      painted += static_cast<std::int64_t>(r.width()) * r.height();
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["px_per_record"] =
      benchmark::Counter(static_cast<double>(painted) / static_cast<double>(state.iterations()));
  state.counters["rects_per_record"] =
      benchmark::Counter(static_cast<double>(rects) / static_cast<double>(state.iterations()));
  state.counters["bounding_px_per_record"] =
      benchmark::Counter(static_cast<double>(bounding) / static_cast<double>(state.iterations()));
  state.counters["records"] = static_cast<double>(s.frames.size());
}
BENCHMARK(BM_RecordIntoWindow)
    ->ArgsProduct({{1, 2}, {1, 3}, {0}})
    ->ArgsProduct({{1, 2}, {3}, {1}})
    ->ArgNames({"channels", "zoom", "straight"});

}  // namespace
}  // namespace vr
