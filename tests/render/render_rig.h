// A fresh screen, mirror and render loop in virtual time, with the
// instrument's side: `settings` and the send_* helpers, which decode
// payloads into the shared mirror as the link thread does. The render
// tests, their benchmark and the render_shot tool drive the loop with it.
#pragma once

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <span>

#include "link/clock.h"
#include "link/mirror.h"
#include "readouts/measure.h"
#include "render/render_loop.h"
#include "screen/screen_store.h"
#include "sim/state_block.h"

namespace vr {

struct RenderRig {
  std::unique_ptr<ScreenStore> screen = std::make_unique<ScreenStore>();
  std::unique_ptr<SharedMirror> shared = std::make_unique<SharedMirror>();
  std::unique_ptr<Measurements> measurements = std::make_unique<Measurements>();
  VirtualClock clock;
  std::unique_ptr<RenderState> rs = std::make_unique<RenderState>();
  RenderContext ctx{*screen, *shared, *measurements, clock};
  InstrumentState settings;

  // Started up at once, unless a test first decodes what the instrument
  // sent before (start_up() then).
  enum class Start { now, later };
  explicit RenderRig(Start start = Start::now) {
    if (start == Start::now) start_up();
  }
  void start_up() { render_start_up(ctx, *rs); }

  void decode(std::uint8_t type, std::span<const std::uint8_t> payload) {
    std::lock_guard<std::mutex> guard(shared->lock);
    decode_payload(shared->data, type, payload);
  }
  void send_state() { decode(9, sim::encode_state_block(settings)); }
  void send_channels(const ChannelRecord& ch1, const ChannelRecord& ch2) {
    std::array<std::uint8_t, 1024> p{};
    std::copy(ch1.begin(), ch1.end(), p.begin());
    std::copy(ch2.begin(), ch2.end(), p.begin() + 512);
    decode(6, p);
  }
  void send_fft(const FftRecord& r) { decode(8, r); }
  void cycle(int n = 1) {
    for (int i = 0; i < n; ++i) render_cycle(ctx, *rs);
  }
};

}  // namespace vr
