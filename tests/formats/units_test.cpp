// The units of samples: time and volts of single samples against the
// status readouts' own numbers.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "formats/units.h"

namespace vr {
namespace {

TEST(SampleTime, FromTheTimeBaseAndTheTriggerPosition) {
  struct Case {
    std::uint8_t timebase;
    std::uint32_t coarse;
    std::uint8_t fine, coarse_sign, fine_sign;
    int n;
    std::optional<std::int64_t> tenth_ns;
  };
  // The screen centre is sample 250: it lies TP after the trigger when the
  // trigger point is left of it (sign 1), TP before it otherwise. TP values
  // are those of the "TP" readout: 400.5 ns, 1.198 us (shown truncated).
  const Case cases[] = {
      {16, 0, 0, 1, 1, 250, 0},                  // 1 ms/div, trigger at the centre
      {16, 0, 0, 1, 1, 0, 50'000'000},           // x 263: five divisions later
      {16, 0, 0, 1, 1, 511, -52'200'000},        // 255.5 points earlier
      {16, 0, 0, 1, 1, 1, 49'800'000},           // odd: half a point (20 us) before sample 0
      {4, 100, 5, 1, 1, 250, 4005},              // TP:400.5ns
      {4, 100, 5, 0, 0, 250, -4005},             // TP-400.5ns
      {4, 300, 25, 1, 0, 250, 11975},            // fine part of opposite sign
      {4, 300, 25, 0, 1, 250, -11975},
      {0, 0, 0, 1, 1, 249, 1},                   // 5 ns/div: 0.1 ns a sample
      {30, 0, 0, 1, 1, 0, 250 * 10'000'000'000LL},  // 50 s/div
      {31, 0, 0, 1, 1, 0, std::nullopt},         // no such time base
  };
  for (const Case& c : cases) {
    InstrumentState s;
    s.timebase_index = c.timebase;
    s.hpos_coarse = c.coarse;
    s.hpos_fine = c.fine;
    s.hpos_coarse_sign = c.coarse_sign;
    s.hpos_fine_sign = c.fine_sign;
    EXPECT_EQ(sample_time_tenth_ns(s, c.n), c.tenth_ns)
        << "timebase " << int{c.timebase} << " l " << c.coarse << " f " << int{c.fine} << " signs "
        << int{c.coarse_sign} << int{c.fine_sign} << " sample " << c.n;
  }
}

TEST(SampleVolts, FromPositionVoltsPerDivisionAndProbe) {
  struct Case {
    std::uint8_t range;
    std::uint16_t digits;
    std::uint8_t decade_down, probe;
    int above;  // trace units above the ground level (position 127)
    std::optional<std::int64_t> ten_nv;
  };
  // Volts/div as the status line shows it: "1.00V/Div", "5.00mV/Div", ...
  const Case cases[] = {
      {9, 100, 0, 0, 25, 100'000'000},       // 1.00V/Div, one division up: 1 V
      {9, 100, 0, 0, -50, -200'000'000},     // two divisions down
      {3, 500, 1, 0, 25, 500'000},           // 5.00mV/Div
      {3, 500, 0, 0, 25, 5'000'000},         // 50.0mV/Div
      {6, 500, 0, 0, 25, 50'000'000},        // 500mV/Div
      {6, 500, 1, 0, 25, 5'000'000},         // 50.0mV/Div
      {1, 200, 0, 0, -1, -8'000},            // 2.00mV/Div: one unit is 80 uV
      {4, 201, 0, 0, 1, 80'400},             // 20.1mV/Div, fine: 0.804 mV
      {11, 500, 0, 3, 25, 500'000'000'000},  // 5.00V/Div at 1000X: 5000 V
      {8, 500, 0, 1, 25, 500'000'000},       // 500mV/Div at 10X: 5 V
      {0, 500, 0, 0, 25, std::nullopt},      // no scale shown
      {12, 500, 0, 0, 25, std::nullopt},
      {9, 100, 0, 4, 25, std::nullopt},      // no such probe
  };
  for (const Case& c : cases) {
    for (int channel = 0; channel < 2; ++channel) {
      InstrumentState s;
      // The other channel holds other settings: each reads its own.
      s.ch1_vdiv_index = s.ch2_vdiv_index = 7;
      s.ch1_vdiv_mantissa = s.ch2_vdiv_mantissa = 999;
      (channel ? s.ch2_vdiv_index : s.ch1_vdiv_index) = c.range;
      (channel ? s.ch2_vdiv_mantissa : s.ch1_vdiv_mantissa) = c.digits;
      (channel ? s.ch2_vdiv_decade_down : s.ch1_vdiv_decade_down) = c.decade_down;
      (channel ? s.ch2_probe : s.ch1_probe) = c.probe;
      (channel ? s.ch2_position : s.ch1_position) = 127;
      (channel ? s.ch1_position : s.ch2_position) = 30;
      const auto value = static_cast<std::uint8_t>(127 - c.above);
      EXPECT_EQ(sample_volts_10nv(s, channel, value), c.ten_nv)
          << "CH" << channel + 1 << " range " << int{c.range} << " digits " << c.digits << " probe "
          << int{c.probe} << " " << c.above << " units up";
    }
  }
  InstrumentState s;
  EXPECT_EQ(sample_volts_10nv(s, 0, 0), std::nullopt) << "0 marks a sample without data";
}

}  // namespace
}  // namespace vr
