// Box assignments, the averaging rhythm of the time kinds, the no-reading
// mark, and what a frame may write.
#include "readouts/measure.h"

#include <gtest/gtest.h>

#include <random>

#include "scope.h"

namespace vr {
namespace {

using test::Scope;

// Each kind has one mask per channel, with bit n standing for box n: boxes 0 and 3 give 0b01001. A
// box with an unknown kind or channel must set no bit in any mask.
TEST(BoxAssignment, MasksPerKindAndChannel) {
  Scope s;
  s.assign(0, MeasureKind::Frequency, 0);
  s.assign(3, MeasureKind::Frequency, 0);
  s.assign(1, MeasureKind::Frequency, 1);
  s.state.measure_box_kind[2] = 12;  // no such kind
  s.state.measure_box_source[2] = 0;
  s.assign(4, MeasureKind::Mean, 2);  // no such channel
  s.reset();
  // These are references into the measurement state, so the last check sees the masks as rebuilt
  // by the second reset.
  const auto& ch1 = s.m.channel[0].box_mask;
  const auto& ch2 = s.m.channel[1].box_mask;
  EXPECT_EQ(ch1[static_cast<int>(MeasureKind::Frequency)], 0b01001);
  EXPECT_EQ(ch2[static_cast<int>(MeasureKind::Frequency)], 0b00010);
  for (int k = 0; k < measure_kind_count; ++k) {
    if (k == static_cast<int>(MeasureKind::Frequency)) continue;
    EXPECT_EQ(ch1[k], 0) << "kind " << k;
    EXPECT_EQ(ch2[k], 0) << "kind " << k;
  }
  // A new block replaces the assignment rather than adding to it.
  s.state.measure_box_kind = {};
  s.reset();
  EXPECT_EQ(ch1[static_cast<int>(MeasureKind::Frequency)], 0);
}

// The tests built on this fixture read text back from the strip, which cannot work while the glyph
// tables are blank.
class PanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::fonts_drawn()) GTEST_SKIP() << "glyph tables are still blank";
  }
};

// Both boxes are bits of one mask, so a single reading serves them. 20 samples of 10 us make 200
// us, or 5 kHz, and the unassigned box 1 stays empty.
TEST_F(PanelTest, OneKindInTwoBoxesShowsTheSameReading) {
  Scope s;
  s.state.timebase_index = 14;
  s.assign(0, MeasureKind::Frequency);
  s.assign(3, MeasureKind::Frequency);
  s.reset();
  s.samples(test::square(20, 100, 150));
  s.frames(4);
  EXPECT_EQ(s.text(0), "5.000kHz");
  EXPECT_EQ(s.text(3), "5.000kHz");
  EXPECT_EQ(s.text(1), "");
}

constexpr int flat_low = 120;
// Alternates 120 and 130, an amplitude of 10, well under the 31 that edge counting requires, so
// time kinds find no reading while peak to peak still has one.
void flat(Scope& s) { s.samples([](int i) { return i % 2 == 0 ? flat_low : flat_low + 10; }); }
void valid(Scope& s) { s.samples(test::square(20, 100, 150)); }

// Time kinds mark an invalid frame at once but only the first in a row, whereas voltage kinds
// treat a flat signal as ordinary input and draw on every fourth frame.
TEST_F(PanelTest, FlatSignalMarksTimeKindsOnceWhileVoltagesGoOn) {
  Scope s;
  s.assign(0, MeasureKind::Frequency);
  s.assign(1, MeasureKind::Period);
  s.assign(2, MeasureKind::RiseTime);
  s.assign(3, MeasureKind::NegWidth);
  s.assign(4, MeasureKind::PeakToPeak);
  s.reset();
  flat(s);  // frame_max - frame_min = 10
  s.frames(1);
  for (int box = 0; box < 4; ++box) {
    EXPECT_EQ(test::row_text(s.strip(), box_row(box)), " ---   ") << "box " << box;
  }
  // Wiping only the strip leaves the mark flags and frame counts as they were, so whatever appears
  // afterwards was drawn by later frames.
  s.m.ch1_measure_panel = {};
  // Together with the frame before the wipe these make four, which completes the peak-to-peak
  // round.
  s.frames(3);
  for (int box = 0; box < 4; ++box) EXPECT_EQ(s.text(box), "") << "mark drawn again, box " << box;
  EXPECT_EQ(s.text(4), "20.0mV");
  s.m.ch1_measure_panel = {};
  s.frames(4);
  EXPECT_EQ(s.text(4), "20.0mV");
  EXPECT_EQ(s.text(0), "");
}

// An invalid frame discards the valid ones pooled so far, so six valid frames spread over twelve
// never add up to four. Each valid frame also rearms the mark, which is why every odd frame draws
// it again on the wiped strip.
TEST_F(PanelTest, AlternatingFramesNeverCompleteAReading) {
  Scope s;
  s.state.timebase_index = 14;
  s.assign(0, MeasureKind::Frequency);
  s.assign(1, MeasureKind::PosWidth);
  s.reset();
  for (int i = 0; i < 12; ++i) {
    s.m.ch1_measure_panel = {};
    (i % 2 == 0 ? valid : flat)(s);
    s.frames(1);
    const char* expected = i % 2 == 0 ? "" : "---";
    EXPECT_EQ(s.text(0), expected) << "frame " << i;
    EXPECT_EQ(s.text(1), expected) << "frame " << i;
  }
}

// The mark stays on screen through three valid frames and is replaced on the fourth. The width
// reads 0.105ms because half a sample is added to the count of 10: 10.5 samples of 10 us.
TEST_F(PanelTest, ReadingReturnsOnTheFourthValidFrameAfterTheMark) {
  Scope s;
  s.state.timebase_index = 14;  // 10 us a sample
  s.assign(0, MeasureKind::Period);
  s.assign(1, MeasureKind::PosWidth);
  s.reset();
  s.samples(test::square(10, 100, 150));  // other timings, to show if they were pooled
  s.frames(2);
  flat(s);
  s.frames(2);
  EXPECT_EQ(s.text(0), "---");
  EXPECT_EQ(s.text(1), "---");
  valid(s);  // period 20, high for 10
  s.frames(3);
  EXPECT_EQ(s.text(0), "---");
  s.frames(1);
  EXPECT_EQ(s.text(0), "0.200ms") << "frames before the mark must not count";
  EXPECT_EQ(s.text(1), "0.105ms") << "frames before the mark must not count";
}

TEST_F(PanelTest, ResetKeepsDrawnReadingsAndRestartsTheRhythm) {
  Scope s;
  s.assign(0, MeasureKind::Max);
  s.assign(1, MeasureKind::FallTime);
  s.reset();
  valid(s);
  s.frames(4);
  // A copy, not a reference, so the later comparison is against the strip as it stood before the
  // reset.
  const Strip drawn = s.strip();
  ASSERT_NE(s.text(0), "");
  // Leaves a round half done, so that the reset has pending frames to drop.
  s.frames(2);
  s.reset();
  s.frames(3);
  EXPECT_EQ(s.strip(), drawn);
  flat(s);
  s.frames(1);  // the reset cleared the mark flag: an invalid frame marks at once
  EXPECT_EQ(s.text(1), "---");
}

TEST(ChannelIsolation, FramesTouchOnlyTheirOwnChannel) {
  Scope s;
  s.assign(0, MeasureKind::Mean, 1);
  s.assign(1, MeasureKind::Frequency, 0);
  s.assign(2, MeasureKind::Rms, 0);
  s.reset();
  // A varied pattern instead of zeros makes both drawing and clearing in the other channel's strip
  // visible.
  for (std::size_t i = 0; i < s.m.ch2_measure_panel.size(); ++i) {
    s.m.ch2_measure_panel[i] = static_cast<std::uint8_t>(i * 7);
  }
  const Measurements before_ch1 = s.m;
  valid(s);
  // Eight frames are two full rounds of four, so CH1's boxes are drawn while box 0, which belongs
  // to CH2, must be passed over.
  s.frames(8, 0);
  EXPECT_EQ(s.m.ch2_measure_panel, before_ch1.ch2_measure_panel) << "CH2's box keeps its area";
  const Measurements before = s.m;
  // Channel numbers other than 0 and 1 must be ignored before they are used as an index.
  for (int channel : {-1, 2, 1000}) s.frames(4, channel);
  EXPECT_EQ(s.m.ch1_measure_panel, before.ch1_measure_panel);
  EXPECT_EQ(s.m.ch2_measure_panel, before.ch2_measure_panel);
  EXPECT_EQ(s.m.channel[0].volt_phase, before.channel[0].volt_phase);
}

// Every byte value of the settings and the samples: frames write only the
// readout lines of the boxes, never anything else (the sanitizer builds
// also catch a table indexed out of range or a division by zero).
TEST(Robustness, ArbitrarySettingsWriteOnlyReadoutLines) {
  // The fixed seed repeats the same settings and samples on every run, so a failing round number
  // can be reproduced.
  std::mt19937 rng(520);
  auto byte = [&] { return static_cast<std::uint8_t>(rng() & 0xFF); };
  // The choices below turn on the round modulo 4, 3 and 5. These share no factor, so all 60
  // combinations occur within 60 rounds, and 400 rounds go through each at least six times.
  for (int round = 0; round < 400; ++round) {
    Scope s;
    for (int box = 0; box < 5; ++box) {
      // Mostly real kinds and channels, sometimes anything.
      s.state.measure_box_kind[box] = round % 4 == 0 ? byte() : static_cast<std::uint8_t>(rng() % 12);
      s.state.measure_box_source[box] = round % 4 == 1 ? byte() : static_cast<std::uint8_t>(rng() % 2);
    }
    s.state.timebase_index = round % 3 == 0 ? byte() : static_cast<std::uint8_t>(rng() % 22);
    s.state.ch1_vdiv_index = s.state.ch2_vdiv_index = byte();
    s.state.ch1_vdiv_mantissa = static_cast<std::uint16_t>(rng());
    s.state.ch2_vdiv_mantissa = static_cast<std::uint16_t>(rng() % 1000);
    s.state.ch1_vdiv_decade_down = byte();
    s.state.ch1_probe = byte();
    s.state.ch2_probe = static_cast<std::uint8_t>(rng() % 4);
    s.state.ch1_position = byte();
    s.state.ch2_position = byte();
    s.reset();
    const int kind = round % 5;
    // Nine frames a channel cover two rounds of four and the start of a third.
    for (int frame = 0; frame < 9; ++frame) {
      for (int channel = 0; channel < 2; ++channel) {
        // The period runs from 2 to 61; at least 2 keeps the modulo valid and gives both halves of
        // the square wave a sample.
        const int period = 2 + static_cast<int>(rng() % 60);
        const int a = byte();
        const int b = byte();
        s.samples(
            [&](int i) {
              // The shapes are noise, a square wave, a single step, a constant record, and a
              // record that differs only at its two end samples.
              switch (kind) {
                case 0: return static_cast<int>(rng() & 0xFF);
                case 1: return (i % period) < period / 2 ? a : b;
                case 2: return i < period ? a : b;
                case 3: return a;
                default: return i == 0 || i == 247 ? a : b;
              }
            },
            channel);
        s.frames(1, channel);
      }
    }
    for (const Strip* strip : {&s.m.ch1_measure_panel, &s.m.ch2_measure_panel}) {
      for (int row = 0; row < screen_height; ++row) {
        // Allows rows 48 to 56 and the same nine rows every 40 further down, ending with 208 to
        // 216 for the fifth box.
        const bool readout_line = row >= 48 && (row - 48) % 40 <= 8 && row <= 216;
        if (readout_line) continue;
        for (int k = 0; k < strip_columns; ++k) {
          // The strip is stored row by row, seven bytes to a row, and starts zeroed, so a nonzero
          // byte here was written by a frame.
          ASSERT_EQ((*strip)[static_cast<std::size_t>(k + 7 * row)], 0)
              << "round " << round << " row " << row << " byte " << k;
        }
      }
    }
  }
}

}  // namespace
}  // namespace vr
