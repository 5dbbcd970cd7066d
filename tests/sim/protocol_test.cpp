// The emulated instrument on the wire: what each request gets back.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "link/clock.h"
#include "sim/emulator.h"
#include "sim/panel.h"
#include "tests/sim/frame_helper.h"

namespace vr::sim {
namespace {

constexpr std::uint8_t sync = 0xE1;
constexpr std::uint8_t poll = 0xD2;
constexpr std::uint8_t with_key = 0x88;

class Wire : public ::testing::Test {
 protected:
  test::Response send(std::uint8_t command, std::uint8_t key = 0) {
    return test::exchange(sim, command, key, ++sequence);
  }
  test::Response press(KeyCode key) { return send(poll ^ with_key, key); }

  VirtualClock clock{1000};
  EmulatedInstrument sim{clock};
  std::uint16_t sequence = 0;
};

TEST_F(Wire, SyncAnswersWithTheCompleteDump) {
  const test::Response r = send(sync);
  ASSERT_TRUE(r.well_formed());
  EXPECT_EQ(r.code(), 'K');
  EXPECT_EQ(r.type(), 31);
  EXPECT_EQ(r.length(), 6242);
  // 6242 + 12 bytes rounded up to blocks: 49 of them.
  EXPECT_EQ(r.continuation_read, 48 * 128);
  EXPECT_EQ(r.payload(0), sim.panel().state.menu_page);
  EXPECT_EQ(r.payload(97), 0) << "channel records follow, not a spectrum";
  for (std::size_t ref = 0; ref < 20; ++ref)
    EXPECT_EQ(r.payload(1122 + 256 * ref + 248), 1) << "reference " << ref << " starts empty";
  // The power-on auto set puts CH1's square on screen: both levels occur.
  const std::vector<std::uint8_t> p = r.payload_bytes();
  const auto [lo, hi] = std::minmax_element(p.begin() + 98, p.begin() + 98 + 248);
  EXPECT_GT(*hi - *lo, 50);
}

TEST_F(Wire, EveryAnswerEchoesTheRequestsSequenceNumber) {
  for (const std::uint16_t s : {std::uint16_t{1}, std::uint16_t{2}, std::uint16_t{0x1234},
                                std::uint16_t{0xFFFF}, std::uint16_t{0}}) {
    for (const std::uint8_t command : {sync, poll}) {
      const test::Response r = test::exchange(sim, command, 0, s);
      ASSERT_TRUE(r.well_formed());
      EXPECT_EQ(r.sequence(), s) << "command " << int(command);
    }
  }
}

TEST_F(Wire, PollsBringTheStateAfterAKeyThenRecordsThenNothingNew) {
  send(sync);
  clock.advance(100);
  const test::Response state = press(key::measure);
  EXPECT_EQ(state.code(), '<');
  EXPECT_EQ(state.type(), 9);
  EXPECT_EQ(state.length(), 96);
  EXPECT_EQ(state.payload(0), page::measure_kinds);

  // Only CH1 is on: its records come as type 4, one per record time
  // (2.5 ms at the power-on time base), never the state block again.
  clock.advance(100);
  const test::Response record = send(poll);
  EXPECT_EQ(record.type(), 4);
  EXPECT_EQ(record.length(), 512);

  // Stopped: nothing new.
  press(key::run_stop);
  clock.advance(100);
  EXPECT_EQ(send(poll).type(), 30);
  EXPECT_EQ(send(poll).length(), 0);
}

TEST_F(Wire, ANewKeyIsAppliedOnceAndOnlyWhenAnnounced) {
  send(sync);
  const std::vector<std::uint8_t> request = test::request_frame(poll ^ with_key, key::measure, 7);
  for (int i = 0; i < 2; ++i) {  // the same request twice, as a repeated transfer would
    std::uint8_t buffer[128];
    sim.write(pipe_out, request.data(), 128, 1000);
    sim.read(pipe_in, buffer, 128, 1000);
  }
  EXPECT_EQ(sim.panel().state.menu_page, page::measure_kinds) << "applied twice would give 216";

  // The key byte without the flag is the old key, not a press.
  test::exchange(sim, poll, key::measure, 8);
  EXPECT_EQ(sim.panel().state.menu_page, page::measure_kinds);
  test::exchange(sim, sync, key::measure, 9);
  EXPECT_EQ(sim.panel().state.menu_page, page::measure_kinds);

  // Announced again with a new number: a new press.
  test::exchange(sim, sync ^ with_key, key::measure, 10);
  EXPECT_EQ(sim.panel().state.menu_page, page::measure_sources);
}

TEST_F(Wire, AKeyInASyncRequestShowsInTheDump) {
  const test::Response r = send(sync ^ with_key, key::acquire);
  EXPECT_EQ(r.type(), 31);
  EXPECT_EQ(r.payload(0), page::acquire);
  EXPECT_NE(send(poll).type(), 9) << "the dump already carried that state";
}

TEST_F(Wire, RequestsThatAreNotRequestsGetNoAnswer) {
  struct Case {
    const char* what;
    std::size_t at;
    std::uint8_t value;
  } cases[] = {
      {"unknown command", 0, 0x12},
      {"bad marker", 4, 0x0B},
      {"bad trailer", 8, 0x00},
      {"non-zero length", 2, 0x01},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> request = test::request_frame(poll, 0, 5);
    request[c.at] = c.value;
    EXPECT_EQ(sim.write(pipe_out, request.data(), 128, 1000), 128) << c.what;
    std::uint8_t buffer[128];
    const std::uint32_t before = clock.now_ms();
    EXPECT_EQ(sim.read(pipe_in, buffer, 128, 1000), 0) << c.what;
    EXPECT_EQ(clock.now_ms() - before, 1000u) << c.what << ": the read waits for its time-out";
  }
  std::vector<std::uint8_t> request = test::request_frame(poll, 0, 5);
  EXPECT_EQ(sim.write(2, request.data(), 128, 1000), 0) << "the wrong pipe";
}

TEST_F(Wire, RecordsComeNoFasterThanTheTimeBase) {
  struct Case {
    int timebase;
    std::uint32_t record_ms;
  } cases[] = {{21, 500}, {20, 250}, {18, 50}};
  for (const Case& c : cases) {
    send(sync);
    const int steps = sim.panel().state.timebase_index - c.timebase;  // positive steps are faster
    press(knob_code(knob::time_div, steps));
    ASSERT_EQ(sim.panel().state.timebase_index, c.timebase);
    // Poll as the link does, every 110 ms, for 20 record times.
    const std::uint32_t span = 20 * c.record_ms;
    int records = 0;
    for (std::uint32_t t = 0; t < span; t += 110) {
      clock.advance(110);
      const test::Response r = send(poll);
      if (r.type() == 4) ++records;
    }
    const int most = static_cast<int>(span / c.record_ms);
    const int least = std::min(most - 1, static_cast<int>(span / 110));
    EXPECT_LE(records, most) << "time base " << c.timebase;
    EXPECT_GE(records, least) << "time base " << c.timebase;
  }
}

TEST_F(Wire, ASavedReferenceShowsTheBusyBoxOnceAndFollowsTheState) {
  send(sync);
  clock.advance(100);
  send(poll);  // a CH1 record on hand
  press(key::waveform);  // REF menu, references shown
  press(key::waveform);  // F..J
  press(key::waveform);  // save A..E
  const test::Response state = press(key::f1 + 1);  // save B
  ASSERT_EQ(state.type(), 9);
  EXPECT_EQ(state.payload(95), 2) << "busy in box 2";
  EXPECT_EQ(state.payload(31 + 1), 1) << "B is shown";
  const test::Response ref = send(poll);
  EXPECT_EQ(ref.type(), 10 + 1) << "CH1 reference B";
  EXPECT_EQ(ref.length(), 249);
  EXPECT_EQ(ref.payload(248), 0) << "no longer empty";
  EXPECT_NE(ref.payload(0), 0);
  // CH2 is off: only CH1's buffer was saved, and the busy box is gone.
  EXPECT_NE(send(poll).type(), 20 + 1);
  const test::Response dump = send(sync);
  EXPECT_EQ(dump.payload(95), 0);
  EXPECT_EQ(dump.payload(1122 + 256 * 1 + 248), 0);
  EXPECT_EQ(dump.payload(1122 + 256 * 11 + 248), 1);
}

TEST_F(Wire, ASetupStoredAndRecalledBringsTheSettingsBack) {
  send(sync);
  const Panel before = sim.panel();
  press(key::setup);
  press(key::setup);
  press(key::setup);  // save 1..5
  const test::Response stored = press(key::f1 + 2);
  EXPECT_EQ(stored.payload(95), 3) << "busy in box 3";
  press(knob_code(knob::time_div, -4));
  press(knob_code(knob::ch1_position, 9));
  press(key::setup);
  press(key::setup);  // recall 1..5
  const test::Response recalled = press(key::f1 + 2);
  ASSERT_EQ(recalled.type(), 9);
  EXPECT_EQ(recalled.payload(95), 3);
  EXPECT_EQ(recalled.payload(80), before.state.timebase_index);
  EXPECT_EQ(recalled.payload(62), before.state.ch1_position);
  EXPECT_EQ(recalled.payload(0), page::setups) << "the menu stays open";
  EXPECT_EQ(sim.panel().state.menu_busy_item, 0) << "shown once";
}

}  // namespace
}  // namespace vr::sim
