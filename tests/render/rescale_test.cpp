/*
 * Tests how a stored record is fitted to changed settings. The settings at capture and the current
 * ones give a sweep window and a channel window, and resample_held_record uses both to turn the
 * 512 samples into one value per screen point, with 0 for a gap. Windows are compared exactly,
 * without tolerance, so the order and the width of the float operations are part of what is
 * tested. An unchanged setting gives 0 to 250 across and 27 to 227 in height.
 */
#include "render/rescale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "render/traces.h"
#include "screen/screen_store.h"

namespace vr {
namespace {

using Held = std::array<std::uint8_t, held_point_count>;

// The output is filled with 0xEE, or 238, first. That is neither a gap nor a value within 27 to
// 227, so a point that the function fails to write shows up in the comparisons.
Held resample(const ChannelRecord& r, ChannelWindow w, SweepWindow s) {
  Held out;
  out.fill(0xEE);
  resample_held_record(r, w, s, out);
  return out;
}

// Sample n (0..511) of the record is 28 + n % 199: no zeros, all visible.
ChannelRecord ramp_record() {
  ChannelRecord r{};
  // Even samples are stored in the first 256 bytes and odd ones from byte 256 on, so sample 21 is
  // at 256 + 10. Values run from 28 to 226 and then start again, which makes neighbouring samples
  // differ.
  for (int n = 0; n < 512; ++n) r[(n & 1) ? 256 + n / 2 : n / 2] = static_cast<std::uint8_t>(28 + n % 199);
  return r;
}

TEST(SweepWindow, TimeBaseAndPositionChanges) {
  // The window scales about its centre 125: a ratio of 2 gives 125 - 250 = -125 and 125 + 250 =
  // 375. A position change of 10 at time base 5 moves both ends by 10 / 5 = 2. Where no finite
  // ratio exists, the unchanged window is expected.
  struct Case { const char* what; float t, t0, h, h0; SweepWindow want; };
  const float inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {
      {"unchanged", 100, 100, 7, 7, {0, 250}},
      {"doubled time base", 200, 100, 0, 0, {-125, 375}},
      {"halved time base", 50, 100, 0, 0, {62.5f, 187.5f}},
      {"quartered time base", 25, 100, 0, 0, {93.75f, 156.25f}},
      {"position moved by 10 at time base 5", 5, 5, 10, 0, {-2, 248}},
      // Each step rounded to a float (values from a float32 reference
      // computation); double arithmetic throughout gives 83.33333587646484.
      {"one third", 1, 3, 0, 0, {0x1.4d5554p+6f, 0x1.4d5554p+7f}},
      {"captured time base 0", 100, 0, 50, 0, {0, 250}},
      {"infinite time base", inf, 1, 0, 0, {0, 250}},
  };
  for (const Case& c : cases) EXPECT_EQ(compute_sweep_window(c.t, c.t0, c.h, c.h0), c.want) << c.what;
}

TEST(ChannelWindow, VoltsAndPositionChanges) {
  // The low end is c0 - (c - 27) * v / v0, and the high end lies 200 * v / v0 above it. Doubling
  // about 127 gives 127 - 100 * 2 = -73 and -73 + 400 = 327. With a captured volts/div of 0 the
  // position change is dropped as well.
  struct Case { const char* what; float v, v0; std::uint8_t c, c0; ChannelWindow want; };
  const Case cases[] = {
      {"unchanged", 500, 500, 90, 90, {27, 227}},
      {"volts/div doubled about 127", 1000, 500, 127, 127, {-73, 327}},
      {"position moved up 10", 500, 500, 117, 127, {37, 237}},
      // Float reference: high is 58.999996 because J * 200 is stored first.
      {"one third, moved", 1, 3, 200, 50, {-0x1.eaaaaap+2f, 0x1.d7fffep+5f}},
      {"captured volts/div 0", 500, 0, 100, 127, {27, 227}},
  };
  for (const Case& c : cases) EXPECT_EQ(compute_channel_window(c.v, c.v0, c.c, c.c0), c.want) << c.what;
}

TEST(HorizontalPosition, SignsAndFinePart) {
  // A coarse step counts 20 and a fine step 0.5, and a sign of 1 means positive: 3 and 5 give 60 +
  // 2.5 = 62.5, or -60 + 2.5 = -57.5 with coarse sign 0. The last case fails if the coarse count
  // is treated as a signed number.
  struct Case { std::uint32_t coarse; std::uint8_t coarse_sign, fine, fine_sign; float want; };
  const Case cases[] = {
      {3, 1, 5, 1, 62.5f}, {3, 0, 5, 1, -57.5f}, {3, 1, 5, 0, 57.5f}, {0, 0, 255, 0, -127.5f},
      {0xFFFFFFFFu, 1, 0, 1, static_cast<float>(4294967295.0 * 20)},
  };
  for (const Case& c : cases) {
    InstrumentState s;
    s.hpos_coarse = c.coarse;
    s.hpos_coarse_sign = c.coarse_sign;
    s.hpos_fine = c.fine;
    s.hpos_fine_sign = c.fine_sign;
    EXPECT_EQ(horizontal_position_of(s), c.want) << c.coarse << " " << int(c.coarse_sign) << " " << int(c.fine);
  }
}

TEST(ResampleHeldRecord, IdentityIsTheLivePicture) {
  ChannelRecord r = ramp_record();
  r[40] = 0;  // a gap
  const Held out = resample(r, identity_channel_window, identity_sweep_window);
  // In the unchanged window point p falls on sample 2p, which is stored at byte p. The result is
  // therefore the start of the record, with the gap kept.
  for (int p = 0; p < held_point_count; ++p) ASSERT_EQ(out[p], r[p]) << "point " << p;

  r[40] = 100;
  auto held = std::make_unique<ScreenStore>();
  auto live = std::make_unique<ScreenStore>();
  draw_gapped_trace(*held, 1, resample(r, identity_channel_window, identity_sweep_window));
  draw_live_channel_trace(*live, 1, r, Strip{}, false);
  EXPECT_EQ(held->layer_slots[1], live->layer_slots[1]);
}

TEST(ResampleHeldRecord, TimeBaseChanges) {
  const ChannelRecord r = ramp_record();
  const ChannelWindow id = identity_channel_window;

  // Halved: m = p + 125, even and odd samples alternately, no interpolation.
  Held out = resample(r, id, {62.5f, 187.5f});
  for (int p = 0; p < held_point_count; ++p) ASSERT_EQ(out[p], record_sample(r, p + 125)) << "halved, point " << p;

  // Quartered: m = p / 2 + 187.5; even points lie halfway between samples.
  out = resample(r, id, {93.75f, 156.25f});
  for (int p = 0; p < held_point_count; ++p) {
    // The integer division pairs the points: p = 0 lies at 187.5, between samples 187 and 188, and
    // p = 1 lies exactly on sample 188, which is o + 1.
    const int o = 187 + p / 2;
    const double value = p % 2 ? record_sample(r, o + 1) : (record_sample(r, o) + record_sample(r, o + 1)) / 2.0;
    ASSERT_EQ(out[p], static_cast<int>(value + 0.5)) << "quartered, point " << p;
  }

  // Doubled: m = 4p - 250, so only points 63..190 fall inside the record.
  out = resample(r, id, {-125, 375});
  for (int p = 0; p < held_point_count; ++p) {
    // Point 63 falls on sample 2 and point 190 on sample 510. Points 62 and 191 would need samples
    // -2 and 514, so they are gaps.
    const bool inside = p >= 63 && p <= 190;
    ASSERT_EQ(out[p] != 0, inside) << "doubled, point " << p;
    if (inside) {
      ASSERT_EQ(out[p], record_sample(r, 4 * p - 250)) << "doubled, point " << p;
    }
  }
}

TEST(ResampleHeldRecord, VerticalScalingAndClipping) {
  ChannelRecord r{};
  r.fill(127);
  r[0] = 77;    // 50 above the ground level 127
  r[1] = 227;   // 100 below it
  r[2] = 28;
  // The window is -73 to 327, so value 77 becomes 27 + (77 + 73) * 200 / 400 = 102.
  const Held out = resample(r, compute_channel_window(1000, 500, 127, 127), {0, 250});
  EXPECT_EQ(out[0], 102) << "50 above ground is drawn 25 above it";
  EXPECT_EQ(out[1], 177);
  EXPECT_EQ(out[2], 78);  // 99 above ground: 49.5 above, plus the half for rounding
  EXPECT_EQ(out[3], 127);

  // Halved volts/div pushes values beyond the window to 27 and 227.
  const Held clipped = resample(r, compute_channel_window(250, 500, 127, 127), {0, 250});
  // The window is now 77 to 177: value 227 would land on 327 and value 28 on -71, and both are
  // held at the nearest limit.
  EXPECT_EQ(clipped[1], 227);
  EXPECT_EQ(clipped[2], 27);
}

TEST(ResampleHeldRecord, GapsAndRecordEdges) {
  ChannelRecord r = ramp_record();
  r[256 + 10] = 0;  // sample 21
  // Quartered view around the gap: m = p / 2 + 10 over samples 10..135.
  const Held out = resample(r, identity_channel_window, {5.0f, 67.5f});
  EXPECT_EQ(out[20], record_sample(r, 20)) << "m 20 is the sample next to the gap, itself fine";
  EXPECT_EQ(out[21], 0) << "m 20.5 interpolates with sample 21";
  EXPECT_EQ(out[22], 0) << "m 21 is the zero sample";
  EXPECT_EQ(out[23], 0) << "m 21.5";
  EXPECT_NE(out[24], 0) << "m 22";

  // A point between two samples needs both. At -0.5 and 511.5 one of them lies outside the record,
  // so the point is a gap, while 511 falls exactly on the last sample and needs no neighbour.
  EXPECT_EQ(resample(r, identity_channel_window, {-0.25f, 249.75f})[0], 0) << "m = -0.5";
  EXPECT_EQ(resample(r, identity_channel_window, {255.75f, 505.75f})[0], 0) << "m = 511.5";
  EXPECT_EQ(resample(r, identity_channel_window, {255.5f, 505.5f})[0], record_sample(r, 511)) << "m = 511";
}

TEST(ResampleHeldRecord, DegenerateWindowsDrawUnscaled) {
  const ChannelRecord r = ramp_record();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case { const char* what; ChannelWindow w; SweepWindow s; };
  const Case cases[] = {
      {"high equals low", {100, 100}, identity_sweep_window},
      {"NaN channel window", {nan, 5}, identity_sweep_window},
      {"infinite sweep window", identity_channel_window, {-inf, inf}},
      {"NaN sweep window", identity_channel_window, {nan, nan}},
  };
  for (const Case& c : cases) {
    // Only one window is unusable in each case and the other is the identity, so the expected
    // output is the plain record.
    const Held out = resample(r, c.w, c.s);
    for (int p = 0; p < held_point_count; ++p) ASSERT_EQ(out[p], r[p]) << c.what << ", point " << p;
  }
  // A tiny but non-zero height saturates instead of overflowing.
  const Held steep = resample(r, {100.0f, 100.00001f}, identity_sweep_window);
  // Samples above 100 end at 227 and those below at 27. A sample of exactly 100 sits on the low
  // end and also gives 27.
  for (int p = 0; p < held_point_count; ++p) ASSERT_TRUE(steep[p] == 27 || steep[p] == 227) << p;
}

}  // namespace
}  // namespace vr
