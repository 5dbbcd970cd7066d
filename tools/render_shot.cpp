// Renders a few made-up scenes through the render loop (start-up and some
// cycles in virtual time) and writes each composed screen as a PNG, so the
// drawing can be looked at without an instrument.
//
// Usage: render_shot OUTPUT_DIR
// Writes live.png (a sine on CH1, a square on CH2, the sum, a reference),
// held.png (the same records after a volts/div and position change),
// measure.png (the MEASURE menu with its readouts), fft.png and xy.png.
#include <QGuiApplication>
#include <QImage>

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <numbers>
#include <string>

#include "link/clock.h"
#include "link/mirror.h"
#include "render/render_loop.h"
#include "screen/compose.h"
#include "sim/state_block.h"
#include "tests/render/render_rig.h"

namespace {

using namespace vr;

// A record from a function of the sample number 0..511, in the record's
// layout: even samples in bytes 0..255, odd ones in 256..511.
ChannelRecord record_of(const std::function<double(int)>& sample) {
  ChannelRecord r{};
  for (int n = 0; n < 512; ++n) {
    const double v = std::clamp(sample(n), 1.0, 255.0);
    r[static_cast<std::size_t>((n & 1) ? 256 + n / 2 : n / 2)] = static_cast<std::uint8_t>(std::lround(v));
  }
  return r;
}

// Each send also runs a cycle, so a scene reads as the instrument's story.
struct Scene : RenderRig {
  void send_state() {
    RenderRig::send_state();
    cycle();
  }
  void send_channels(const ChannelRecord& ch1, const ChannelRecord& ch2) {
    RenderRig::send_channels(ch1, ch2);
    cycle();
  }

  bool save(const std::string& path) {
    QImage image(screen_width, screen_height, QImage::Format_RGB32);
    image.fill(Qt::black);
    compose_screen(*screen, {reinterpret_cast<std::uint32_t*>(image.bits()), image.bytesPerLine() / 4},
                   ColourColumn::screen);
    const bool ok = image.scaled(2 * screen_width, 2 * screen_height).save(QString::fromStdString(path), "PNG");
    std::printf("%s %s\n", ok ? "wrote" : "could not write", path.c_str());
    return ok;
  }
};

const ChannelRecord sine = record_of([](int n) { return 127 - 60 * std::sin(2 * std::numbers::pi * n / 160); });
const ChannelRecord square = record_of([](int n) { return (n / 100) % 2 ? 190 : 140; });

void two_channels(InstrumentState& s) {
  s.ch2_display_on = 1;
  s.ch2_position = 165;
  s.ch1_position = 127;
  s.trigger_source = 0;
  s.ch1_trigger_level = 110;
  s.timebase_index = 12;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: render_shot OUTPUT_DIR\n");
    return 2;
  }
  QGuiApplication app(argc, argv);
  const std::string dir = argv[1];
  bool ok = true;

  {
    Scene s;
    two_channels(s.settings);
    s.settings.math_setting = 0;
    s.settings.ref_shown[0] = 1;
    RefBuffer ref{};
    for (int i = 0; i < 248; ++i) ref[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(60 + i / 4);
    s.decode(10, ref);  // CH1 reference A, byte 248 = 0: filled
    s.send_state();
    s.send_channels(sine, square);
    ok &= s.save(dir + "/live.png");

    // Settings change without a new record: the held records are re-scaled.
    s.settings.ch1_vdiv_index = 6;  // 50.0 mV/div to 100 mV/div
    s.settings.ch1_vdiv_mantissa = 100;
    s.settings.ch2_position = 140;
    s.send_state();
    s.cycle(2);
    ok &= s.save(dir + "/held.png");
  }
  {
    Scene s;
    two_channels(s.settings);
    s.settings.menu_page = 116;
    s.settings.measure_box_kind = {8, 1, 7, 9, 2};
    s.settings.measure_box_source = {0, 0, 0, 1, 1};
    s.send_state();
    for (int i = 0; i < 8; ++i) s.send_channels(sine, square);
    ok &= s.save(dir + "/measure.png");
  }
  {
    Scene s;
    s.settings.math_setting = 3;
    s.settings.fft_window_index = 1;
    s.settings.fft_db_scale_index = 3;
    s.settings.fft_vertical_position = 60;
    s.send_state();
    FftRecord r{};
    for (int n = 0; n < 1024; ++n)
      r[static_cast<std::size_t>(n)] = static_cast<std::uint8_t>(std::lround(
          128 + 80 * std::sin(2 * std::numbers::pi * 40 * n / 1024) + 20 * std::sin(2 * std::numbers::pi * 150 * n / 1024)));
    s.decode(8, r);
    s.cycle();
    ok &= s.save(dir + "/fft.png");
  }
  {
    Scene s;
    s.settings.xy_mode = 1;
    s.settings.ch2_display_on = 1;
    s.send_state();
    for (int k = 0; k < 6; ++k) {
      const double phase = k * 0.15;
      s.send_channels(record_of([&](int n) { return 128 + 70 * std::sin(2 * std::numbers::pi * n / 128 + phase); }),
                      record_of([&](int n) { return 128 + 70 * std::cos(2 * std::numbers::pi * n / 128); }));
    }
    ok &= s.save(dir + "/xy.png");
  }
  return ok ? 0 : 1;
}
