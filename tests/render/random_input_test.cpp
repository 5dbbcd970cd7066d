// Every byte of the state block and of the records may be anything the
// instrument (or a damaged frame) sends: run start-up and many cycles on
// random payloads and check that the loop keeps to its slots. Built with
// the sanitizers this also finds every out-of-range access and every
// float-to-integer overflow.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "render/frame.h"
#include "render/render_loop.h"
#include "render/rescale.h"
#include "render/spectrum.h"
#include "tests/render/render_rig.h"
#include "render/status_layers.h"

namespace vr {
namespace {

class Bytes {
 public:
  explicit Bytes(std::uint32_t seed) : rng_(seed) {}
  std::uint8_t byte() { return static_cast<std::uint8_t>(rng_() & 0xFF); }
  std::uint32_t word() { return static_cast<std::uint32_t>(rng_()); }
  bool chance(int percent) { return static_cast<int>(rng_() % 100) < percent; }
  template <std::size_t N>
  std::uint8_t pick(const int (&values)[N]) { return static_cast<std::uint8_t>(values[rng_() % N]); }
  std::vector<std::uint8_t> fill(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    for (auto& b : v) b = byte();
    return v;
  }
  // Any bit pattern, NaN and infinities included.
  float any_float() {
    const std::uint32_t bits = word();
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
  }

 private:
  std::mt19937 rng_;
};

// A random state block, steered now and then into the views that plain
// random bytes would rarely reach.
std::vector<std::uint8_t> random_state_block(Bytes& b) {
  std::vector<std::uint8_t> block = b.fill(state_block_bytes);
  if (b.chance(30)) block[61] = b.pick({0, 1, 2, 3, 4, 0x40, 0x80});  // math / spectrum
  if (b.chance(30)) block[45] = b.pick({0, 1});                      // XY
  if (b.chance(30)) block[80] = b.pick({0, 10, 21, 22, 30});        // time base
  if (b.chance(30)) block[89] = b.pick({0, 1, 2, 3});               // spectrum window
  if (b.chance(30)) block[0] = b.pick({116, 216});                  // measure menu
  if (b.chance(30)) block[84] = 7;                                   // Ready
  if (b.chance(30)) block[14] = 1;
  if (b.chance(30)) block[15] = 1;
  return block;
}

TEST(RandomInput, LoopKeepsToItsSlots) {
  Bytes b(20240611);
  for (int run = 0; run < 6; ++run) {
    RenderRig rig(RenderRig::Start::later);
    // Even the state before start-up may be anything.
    rig.decode(9, random_state_block(b));
    rig.start_up();
    const Plane frame = rig.screen->layer_slots[frame_slot];

    for (int cycle = 0; cycle < 400; ++cycle) {
      const int payloads = static_cast<int>(b.word() % 3);
      for (int i = 0; i < payloads; ++i) {
        std::uint8_t type = static_cast<std::uint8_t>(4 + b.word() % 28);
        std::vector<std::uint8_t> payload = b.fill(8180);
        if (type == 9 || type == 31 || b.chance(20)) {
          const auto block = random_state_block(b);
          std::copy(block.begin(), block.end(), payload.begin());
          if (b.chance(50)) type = 9;
        }
        rig.decode(type, payload);
      }
      rig.cycle();
      ASSERT_GE(rig.rs->xy_persistence_step, 1);
      ASSERT_LE(rig.rs->xy_persistence_step, 12);
    }
    EXPECT_EQ(rig.screen->layer_slots[frame_slot], frame) << "run " << run;
    for (int s : {2, 3}) EXPECT_EQ(rig.screen->layer_slots[s], Plane{}) << "slot " << s << ", run " << run;
    for (int s = 13; s < 16; ++s) {
      EXPECT_EQ(rig.screen->layer_visible[s], 0) << "slot " << s;
      EXPECT_EQ(rig.screen->layer_slots[s], Plane{}) << "slot " << s;
    }
  }
}

TEST(RandomInput, RescalingWithAnyFloats) {
  Bytes b(77);
  ChannelRecord record;
  std::array<std::uint8_t, held_point_count> out;
  for (int i = 0; i < 20000; ++i) {
    if (i % 100 == 0) {
      auto bytes = b.fill(record.size());
      std::copy(bytes.begin(), bytes.end(), record.begin());
    }
    const SweepWindow sweep = compute_sweep_window(b.any_float(), b.any_float(), b.any_float(), b.any_float());
    const ChannelWindow window = compute_channel_window(b.any_float(), b.any_float(), b.byte(), b.byte());
    ASSERT_TRUE(std::isfinite(sweep.start) && std::isfinite(sweep.end));
    ASSERT_TRUE(std::isfinite(window.low) && std::isfinite(window.high));
    resample_held_record(record, window, sweep, out);
    resample_held_record(record, {b.any_float(), b.any_float()}, {b.any_float(), b.any_float()}, out);
    for (std::uint8_t p : out) ASSERT_TRUE(p == 0 || (p >= 27 && p <= 227)) << int(p);
  }
}

TEST(RandomInput, SpectrumWithAnyScale) {
  Bytes b(99);
  auto work = std::make_unique<FftWork>();
  std::array<std::uint8_t, 251> points;
  for (int i = 0; i < 300; ++i) {
    FftRecord record;
    auto bytes = b.fill(record.size());
    std::copy(bytes.begin(), bytes.end(), record.begin());
    if (!window_fft_record(record, static_cast<std::uint8_t>(b.byte() % 5), *work)) continue;
    fft_magnitudes(*work);
    const SpectrumScale scale{static_cast<std::int16_t>(b.word()), static_cast<std::int16_t>(b.word()), b.byte(),
                              static_cast<std::int16_t>(b.word())};
    spectrum_points(*work, scale, points);
    for (std::uint8_t p : points) ASSERT_LE(p, 254);
  }
}

}  // namespace
}  // namespace vr
