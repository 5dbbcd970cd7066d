/*
 * Drives the render loop one cycle at a time in virtual time and checks what ends up in the screen
 * slots. A test changes the settings, decodes a state block or records into the shared mirror,
 * runs a cycle and then looks at slots and render state. A changed setting has no effect until
 * send_state encodes it. Expected pictures come from the drawing functions themselves, run on a
 * separate store or plane. The last test instead starts the real render thread on a system clock,
 * and so has to take the locks and poll.
 */
#include "render/render_loop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include "render/frame.h"
#include "render/traces.h"
#include "sim/state_block.h"
#include "tests/render/render_rig.h"

namespace vr {
namespace {

struct Rig : RenderRig {
  const Plane& slot(int s) const { return screen->layer_slots[static_cast<std::size_t>(s)]; }
  // Fills slots with a non-zero pattern, so a later check can tell a slot that was blanked or
  // redrawn from one the loop left alone.
  void smear(std::initializer_list<int> slots) {
    for (int s : slots) screen->layer_slots[static_cast<std::size_t>(s)].fill(0xA5);
  }
};

ChannelRecord flat(std::uint8_t v) {
  ChannelRecord r;
  r.fill(v);
  return r;
}

bool blank(const Plane& p) { return p == Plane{}; }

// Draws on a store of its own and returns a copy of the plane, so the screen under test is not
// touched.
Plane graticule_of(std::uint8_t status) {
  auto s = std::make_unique<ScreenStore>();
  draw_graticule(*s, status);
  return s->layer_slots[graticule_slot];
}

// The picture of a CH1 record drawn live, with an empty strip. Comparing with it proves that the
// loop drew the record unscaled into slot 1.
Plane live_picture(const ChannelRecord& r) {
  auto s = std::make_unique<ScreenStore>();
  draw_live_channel_trace(*s, 1, r, Strip{}, false);
  return s->layer_slots[1];
}

TEST(RenderStartUp, DrawsACompleteScreenFromTheInitialState) {
  Rig rig;
  for (int s = 0; s <= 12; ++s) EXPECT_EQ(rig.screen->layer_visible[s], 1) << "slot " << s;
  for (int s = 13; s < 16; ++s) EXPECT_EQ(rig.screen->layer_visible[s], 0) << "slot " << s;
  EXPECT_EQ(rig.slot(graticule_slot), graticule_of(3)) << "the initial status word is Auto";
  EXPECT_FALSE(blank(rig.slot(0))) << "CH1 status line";
  EXPECT_FALSE(blank(rig.slot(5))) << "CH2 status line";
  EXPECT_TRUE(blank(rig.slot(1)));
  EXPECT_EQ(rig.rs->sweep_window, (SweepWindow{0, 250}));
  // 18 to 218 is the initial value. An unchanged channel would compute to 27 to 227, so this check
  // fails if start-up begins to compute the windows.
  EXPECT_EQ(rig.rs->ch1_window, (ChannelWindow{18, 218})) << "channel windows are not computed at start-up";
  EXPECT_EQ(rig.shared->data.ref_buffers[19][248], 1);
  EXPECT_EQ(rig.rs->local.ref_buffers[0][248], 1);
}

TEST(RenderStartUp, APayloadDecodedBeforeStartIsTakenUpWithTheNextOne) {
  RenderRig rig(RenderRig::Start::later);
  rig.settings.acquisition_status = 1;  // Stop
  rig.send_state();
  rig.start_up();
  rig.cycle();
  EXPECT_EQ(rig.screen->layer_slots[graticule_slot], graticule_of(3)) << "not yet acted on";
  // The one-byte payload holds no state block. Its arrival alone makes the loop take up the Stop
  // status that was decoded before start-up.
  std::array<std::uint8_t, 1> nothing{};
  rig.decode(30, nothing);
  rig.cycle();
  EXPECT_EQ(rig.screen->layer_slots[graticule_slot], graticule_of(1));
}

TEST(RenderCycle, CycleTimesAndBusyItem) {
  Rig rig;
  // Virtual time moves only through the loop's own waits, so the differences can be compared
  // exactly: 20 ms for an idle cycle, 20 + 30 = 50 ms for one with a state block.
  std::uint32_t t = rig.clock.now_ms();
  rig.cycle();
  EXPECT_EQ(rig.clock.now_ms() - t, 20u);
  rig.settings.menu_busy_item = 3;
  rig.send_state();
  t = rig.clock.now_ms();
  rig.cycle();
  EXPECT_EQ(rig.clock.now_ms() - t, 50u) << "a state block adds the 30 ms pause";
  // The busy item was sent as 3, so the 0 shows that the cycle itself cleared it in the local
  // copy.
  EXPECT_EQ(rig.rs->local.state.menu_busy_item, 0);
  EXPECT_EQ(rig.rs->local.flags.settings_changed, 0);
}

TEST(RenderCycle, StateBlockBlanksTraceLayersByView) {
  {
    Rig rig;  // math off, CH2 off: 4, 7, 8, 9 and 6 blanked, slot 1 kept
    rig.smear({1, 4, 6, 7, 8, 9});
    rig.send_state();
    rig.cycle();
    for (int s : {4, 6, 7, 8, 9}) EXPECT_TRUE(blank(rig.slot(s))) << "slot " << s;
    EXPECT_FALSE(blank(rig.slot(1))) << "CH1 on: its trace stays";
  }
  {
    Rig rig;  // CH2 on keeps the last CH2 trace
    rig.settings.ch2_display_on = 1;
    rig.send_state();
    rig.cycle();
    rig.send_channels(flat(100), flat(150));
    rig.cycle();
    // This has to be a copy. slot() returns a reference to the live plane, and comparing that with
    // itself after the next cycle would prove nothing.
    const Plane ch2 = rig.slot(6);
    EXPECT_FALSE(blank(ch2));
    rig.send_state();
    rig.cycle();
    EXPECT_EQ(rig.slot(6), ch2);
    rig.settings.ch2_display_on = 0;
    rig.send_state();
    rig.cycle();
    EXPECT_TRUE(blank(rig.slot(6))) << "CH2 switched off";
  }
  {
    Rig rig;  // into the spectrum and out again
    rig.settings.ch2_display_on = 1;
    rig.send_state();
    rig.send_channels(flat(100), flat(150));
    rig.cycle();
    ASSERT_FALSE(blank(rig.slot(1)));
    rig.settings.math_setting = 3;
    rig.send_state();
    rig.cycle();
    EXPECT_TRUE(blank(rig.slot(1)));
    EXPECT_TRUE(blank(rig.slot(6)));
    // Slot 4 is dirtied while the spectrum is selected, so the blank result can only come from the
    // cycle that switches to 0x80.
    rig.smear({4});
    rig.settings.math_setting = 0x80;
    rig.send_state();
    rig.cycle();
    EXPECT_TRUE(blank(rig.slot(4))) << "leaving the spectrum";
  }
  {
    Rig rig;  // XY view: 4, 1 and 6 blanked, the XY slots kept
    rig.smear({1, 4, 6, 7});
    rig.settings.xy_mode = 1;
    rig.send_state();
    rig.cycle();
    for (int s : {1, 4, 6}) EXPECT_TRUE(blank(rig.slot(s))) << "slot " << s;
    EXPECT_FALSE(blank(rig.slot(7)));
  }
}

TEST(RenderCycle, ReadyBecomesFinishOnTheFirstRecord) {
  Rig rig;
  rig.settings.acquisition_status = 7;
  rig.send_state();
  rig.cycle();
  EXPECT_EQ(rig.slot(graticule_slot), graticule_of(7));
  // No state block is sent with the record: the change from 7 to 8 is made by the loop in its
  // local state, and the same cycle redraws the graticule.
  rig.send_channels(flat(100), flat(100));
  rig.cycle();
  EXPECT_EQ(rig.slot(graticule_slot), graticule_of(8));
  EXPECT_EQ(rig.rs->local.state.acquisition_status, 8);
  EXPECT_EQ(rig.rs->acquisition_status_shown, 8);
}

TEST(RenderCycle, LiveTracesAndMathSelection) {
  ChannelRecord ch1 = flat(100), ch2 = flat(140);
  // One differing sample in each record keeps the traces from being plain horizontal lines.
  ch1[3] = 60;
  ch2[9] = 30;
  std::vector<Plane> math;
  // The order matters: the settings with bit 6 set follow the plain ones, so picture i and picture
  // i + 3 belong to the same operation, for example 1 and 0x41.
  for (int setting : {0, 1, 2, 0x40, 0x41, 0x42}) {
    Rig rig;
    rig.settings.math_setting = static_cast<std::uint8_t>(setting);
    rig.send_state();
    rig.cycle();
    rig.send_channels(ch1, ch2);
    rig.cycle();
    EXPECT_EQ(rig.slot(1), live_picture(ch1));
    EXPECT_TRUE(blank(rig.slot(6))) << "CH2 is off";
    math.push_back(rig.slot(4));
  }
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(blank(math[i])) << "operation " << i;
    EXPECT_EQ(math[i], math[i + 3]) << "bit 6 is ignored, operation " << i;
  }
  EXPECT_NE(math[0], math[1]);
  // These settings select none of the three operations, so slot 4 must stay blank although both
  // records have arrived.
  for (int setting : {0x80, 0x43, 0xC0}) {
    Rig rig;
    rig.settings.math_setting = static_cast<std::uint8_t>(setting);
    rig.send_state();
    rig.send_channels(ch1, ch2);
    rig.cycle();
    EXPECT_TRUE(blank(rig.slot(4))) << "math setting " << setting;
  }
}

TEST(RenderCycle, HeldRecordIsRescaledUntilTheNextRecord) {
  Rig rig;
  rig.send_state();
  rig.send_channels(flat(77), flat(0));  // captured at 50.0 mV/div
  rig.cycle();
  // A sample value v is drawn on screen row v - 9, so 77 lights row 68. The rescaled value is 127
  // - 50 / 2 = 102, which lights row 93.
  EXPECT_TRUE(pixel_lit(rig.slot(1), 200, 68));

  rig.settings.ch1_vdiv_mantissa = 1000;  // 100.0 mV/div: half the height about 127
  rig.send_state();
  rig.cycle();
  EXPECT_EQ(rig.rs->ch1_window, compute_channel_window(100.0f, 50.0f, 127, 127));
  EXPECT_TRUE(pixel_lit(rig.slot(1), 200, 93)) << "value 102";
  EXPECT_FALSE(pixel_lit(rig.slot(1), 200, 68));

  rig.send_channels(flat(77), flat(0));  // a new record is live again
  rig.cycle();
  EXPECT_TRUE(pixel_lit(rig.slot(1), 200, 68));
  EXPECT_EQ(rig.rs->ch1_window, identity_channel_window);

  rig.settings.ch1_vdiv_mantissa = 500;
  rig.send_state();
  rig.cycle();
  // The copy holds the volts/div of the last record, which came in while 100.0 mV/div was set. The
  // new state block alone must not change it; only the CH1 record decoded next moves the capture
  // to 50.0.
  const auto before = rig.rs->ch1_volts_per_div_at_capture;
  rig.decode(4, flat(77));  // CH1 only; capture is taken from this record
  rig.cycle();
  EXPECT_EQ(rig.rs->ch1_volts_per_div_at_capture, 50.0f);
  EXPECT_NE(before, 50.0f);
  rig.settings.ch1_position = 100;  // no new state block: the capture stays
  rig.decode(4, flat(77));
  rig.cycle();
  EXPECT_EQ(rig.rs->ch1_position_at_capture, 127);
}

TEST(RenderCycle, SlowSweepDrawsRecordsWithGaps) {
  Rig rig;
  rig.settings.timebase_index = 25;
  rig.send_state();
  ChannelRecord r = flat(100);
  r[5] = 0;
  rig.send_channels(r, flat(0));
  rig.cycle();
  // Sample i of the record is drawn at x 263 - i, so the zero at index 5 leaves a gap at x 258
  // while its neighbours at 257 and 259 stay lit. Value 100 is on row 91.
  EXPECT_FALSE(pixel_lit(rig.slot(1), 263 - 5, 91));
  EXPECT_TRUE(pixel_lit(rig.slot(1), 263 - 6, 91));
  EXPECT_TRUE(pixel_lit(rig.slot(1), 263 - 4, 91));
}

TEST(RenderCycle, SpectrumDrawnOnRecordsAndWhileItsStatusIsOne) {
  Rig rig;
  rig.settings.math_setting = 4;
  rig.send_state();
  rig.cycle();
  EXPECT_TRUE(blank(rig.slot(4))) << "status 0xF1 before the first spectrum record: nothing to draw";
  FftRecord r;
  r.fill(128);
  rig.send_fft(r);
  rig.cycle();
  const Plane first = rig.slot(4);
  EXPECT_FALSE(blank(first));
  // The pattern shows whether a cycle draws: it survives the next cycle, which has no new data,
  // and is replaced once the state block has set the status to 1. The second smear proves that
  // redrawing goes on in later cycles, not just in the one that took up the state block.
  rig.smear({4});
  rig.cycle();  // status 0: no redraw without new data
  EXPECT_EQ(rig.slot(4)[0], 0xA5);
  rig.send_state();  // status 0 | 1 = 1: redrawn every cycle
  rig.cycle();
  EXPECT_EQ(rig.slot(4), first);
  rig.smear({4});
  rig.cycle();
  EXPECT_EQ(rig.slot(4), first);
}

// Dots of record r: (20 + 10 r, 100 + r), one per record.
ChannelRecord xy_ch1(int r) {
  // Only the first sample is set, and its value depends on r, so a record missing from a group or
  // placed in the wrong one changes the picture. The highest r used is 13, which gives 150 and
  // still fits in a byte.
  ChannelRecord c{};
  c[0] = static_cast<std::uint8_t>(20 + 10 * r);
  return c;
}
ChannelRecord xy_ch2(int r) {
  ChannelRecord c{};
  c[0] = static_cast<std::uint8_t>(110 + r);
  return c;
}
// Collects the dots of records first to last, both included, in one plane, as a group slot is
// expected to do.
Plane xy_group(int first, int last) {
  Plane p{};
  for (int r = first; r <= last; ++r) plot_xy_dots(p, xy_ch1(r), xy_ch2(r));
  return p;
}

TEST(RenderCycle, XyGroupsShowExactlyTheirFourRecords) {
  Rig rig;
  rig.settings.xy_mode = 1;
  rig.settings.ch2_display_on = 1;
  rig.send_state();
  rig.cycle();
  // The XY view must be idle without records, so the change count is taken after the settings have
  // been drawn and has to hold through three more cycles.
  const std::uint32_t changes = rig.screen->screen_change_count.load();
  rig.cycle(3);
  EXPECT_EQ(rig.screen->screen_change_count.load(), changes) << "no records, nothing drawn";

  for (int r = 1; r <= 12; ++r) {
    rig.send_channels(xy_ch1(r), xy_ch2(r));
    rig.cycle();
    // The extra state blocks fall inside the groups, after records 2, 7 and 10. They must neither
    // advance the group nor wipe dots already collected.
    if (r == 2 || r == 7 || r == 10) {  // settings drawn between two XY steps
      rig.send_state();
      rig.cycle();
    }
    // Groups of four fill the slots in the order 8, 9, 7 and then 8 again. Slot 8 therefore keeps
    // records 1 to 4 until record 13 starts the fourth group there.
    if (r == 4) {
      EXPECT_EQ(rig.slot(8), xy_group(1, 4)) << "the first step after start-up is step 5";
    } else if (r == 8) {
      EXPECT_EQ(rig.slot(9), xy_group(5, 8));
    } else if (r == 12) {
      EXPECT_EQ(rig.slot(7), xy_group(9, 12));
    }
  }
  EXPECT_EQ(rig.slot(8), xy_group(1, 4));
  rig.send_channels(xy_ch1(13), xy_ch2(13));
  rig.cycle();
  EXPECT_EQ(rig.slot(8), xy_group(13, 13)) << "a new group starts from nothing";
}

TEST(RenderCycle, ChangedMeasureBoxClearsItsBandInBothStrips) {
  Rig rig;
  // Filled strips make the cleared band visible and show that the rows of the other boxes keep
  // their bytes.
  rig.measurements->ch1_measure_panel.fill(0xFF);
  rig.measurements->ch2_measure_panel.fill(0xFF);
  rig.settings.measure_box_kind[2] = 8;
  rig.send_state();
  rig.cycle();
  for (const Strip* s : {&rig.measurements->ch1_measure_panel, &rig.measurements->ch2_measure_panel}) {
    for (int row = 0; row < 240; ++row) {
      // Box i starts at row 48 + 40 * i, so box 2 starts at 128 and its band is 11 rows high. Of
      // the other boxes only the first row is checked; the remaining rows are skipped.
      const bool band = row >= 128 && row <= 138;
      if (!band && row != 48 && row != 88 && row != 168 && row != 208) continue;  // boxes 0, 1, 3, 4 left alone
      for (int c = 0; c < 7; ++c) ASSERT_EQ((*s)[c + 7 * row], band ? 0 : 0xFF) << "row " << row;
    }
  }
  EXPECT_EQ(rig.rs->local.flags.state_changed_5[2], 0);
}

TEST(RenderThread, StopsAfterItsCycleAndJoins) {
  auto screen = std::make_unique<ScreenStore>();
  auto shared = std::make_unique<SharedMirror>();
  auto measurements = std::make_unique<Measurements>();
  SystemClock clock;
  auto rs = std::make_unique<RenderState>();
  RenderControl control;
  std::thread t = start_render_thread({*screen, *shared, *measurements, clock}, *rs, control);
  // Both waits share this one deadline, so the test polls for about ten seconds at most, however
  // the time is split.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  auto wait_for = [&](auto done) {
    while (std::chrono::steady_clock::now() < deadline) {
      {
        // The condition reads planes that the render thread writes, so it runs under the screen
        // lock. The guard ends before the sleep, which lets the thread draw in the meantime.
        std::lock_guard<std::mutex> guard(screen->lock);
        if (done()) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  };
  // Start-up clears the records, so the record is sent once the frame is up.
  if (!wait_for([&] { return screen->layer_visible[12] == 1; })) {
    // The thread must be joined before FAIL returns, because destroying a joinable std::thread
    // terminates the program.
    stop_render_thread(control, t);
    FAIL() << "no start-up";
  }
  {
    std::lock_guard<std::mutex> guard(shared->lock);
    ChannelRecord r = flat(120);
    // CH1 takes the first 512 bytes of the payload; the CH2 half stays zero.
    std::array<std::uint8_t, 1024> p{};
    std::copy(r.begin(), r.end(), p.begin());
    decode_payload(shared->data, 6, p);
  }
  const bool drawn = wait_for([&] { return pixel_lit(screen->layer_slots[1], 200, 111); });
  // Stopping comes before the check, so the thread is joined whether or not the trace appeared.
  // Value 120 is looked for on row 111.
  stop_render_thread(control, t);
  EXPECT_TRUE(drawn) << "the record reached slot 1";
  EXPECT_FALSE(t.joinable());
}

}  // namespace
}  // namespace vr
