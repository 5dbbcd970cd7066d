// The three threads of the running program for a while in real time: the
// link thread and the render thread over the emulated instrument, and this
// test in place of the window, pressing keys and turning knobs and
// composing the slots every 30 ms under the screen lock. Under
// ThreadSanitizer it runs 20 seconds; elsewhere a few.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "link/link_thread.h"
#include "readouts/measure.h"
#include "render/render_loop.h"
#include "screen/compose.h"
#include "sim/emulator.h"

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VR_UNDER_TSAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define VR_UNDER_TSAN 1
#endif

namespace vr {
namespace {

#ifdef VR_UNDER_TSAN
constexpr auto soak_time = std::chrono::seconds(20);
#else
constexpr auto soak_time = std::chrono::seconds(3);
#endif

constexpr std::uint8_t knob_step(int knob, int d) { return static_cast<std::uint8_t>((32 * knob + 16 + d) & 0xFF); }

TEST(ThreadsSoak, LinkRenderAndADriverRunTogether) {
  SystemClock clock;
  sim::EmulatedInstrument instrument(clock);
  auto screen = std::make_unique<ScreenStore>();
  auto mirror = std::make_unique<SharedMirror>();
  auto measurements = std::make_unique<Measurements>();
  auto render_state = std::make_unique<RenderState>();
  LinkControl control;
  RenderControl render_control;
  RenderContext context{*screen, *mirror, *measurements, clock};

  std::thread render = start_render_thread(context, *render_state, render_control);
  LinkThread link(control, *mirror, instrument, clock);
  link.start();

  // Menus, the MEASURE readouts, both channels, the spectrum and XY views,
  // and every knob both ways: the paths that touch the most shared data.
  const std::vector<std::uint8_t> keys = {
      7, 7, 16, 16, 6, 0, 1, 1, 1, 6, 15, 2, 2, 15, 17, 0, 21, 0, 22, 0, 10, 12, 12, 11, 13, 14, 19,
      knob_step(1, 3), knob_step(1, -3), knob_step(2, 2), knob_step(2, -2), knob_step(3, 4),
      knob_step(3, -4), knob_step(4, 1), knob_step(4, -1), knob_step(5, 5), knob_step(5, -5),
      knob_step(6, 2), knob_step(6, -2), knob_step(7, 1), knob_step(7, -1)};
  std::vector<std::uint32_t> picture(320 * 240);
  std::size_t presses = 0;
  std::uint32_t repaints = 0, last_seen = 0;
  int synchronised_ticks = 0;
  const auto end = std::chrono::steady_clock::now() + soak_time;
  for (int tick = 0; std::chrono::steady_clock::now() < end; ++tick) {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    if (control.connection_state.load() == connection_synchronised) ++synchronised_ticks;
    if (tick % 5 == 0) {
      press_key(control, keys[presses % keys.size()]);
      ++presses;
    }
    const std::uint32_t count = screen->screen_change_count.load();
    if (count != last_seen) {
      last_seen = count;
      compose_screen(*screen, PixelSink{picture.data(), 320}, ColourColumn::screen);
      ++repaints;
    }
  }

  control.stop_requested = true;
  link.stop_and_join();
  stop_render_thread(render_control, render);

  EXPECT_GT(synchronised_ticks, 0);
  EXPECT_GT(repaints, 10u);
  EXPECT_GT(presses, 10u);
}

}  // namespace
}  // namespace vr
