// The real link against the emulated instrument, in virtual time: the
// state block encoder is the decoder's inverse, and a session fills the
// mirror as the instrument's settings say it should.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "link/clock.h"
#include "link/link_control.h"
#include "link/link_thread.h"
#include "link/mirror.h"
#include "sim/emulator.h"
#include "sim/panel.h"
#include "sim/state_block.h"

namespace vr::sim {
namespace {

TEST(StateBlock, EncodingIsTheInverseOfTheLinksDecoding) {
  StateBlock block{};
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 37 + 11);
  Mirror mirror;
  decode_state_block(mirror, block);
  const StateBlock again = encode_state_block(mirror.state);
  for (std::size_t i = 0; i < block.size(); ++i) {
    const bool unused = i == 8 || i == 11 || i == 12 || i == 85;
    EXPECT_EQ(again[i], unused ? 0 : block[i]) << "byte " << i;
  }
}

class Session : public ::testing::Test {
 protected:
  void steps(int n) {
    for (int i = 0; i < n; ++i) link.step();
  }
  // Steps until the link has processed `n` responses.
  void responses(int n) {
    for (int done = 0; done < n;) {
      const bool processing = link.link_step() == 6;
      link.step();
      if (processing) ++done;
    }
  }
  Mirror mirrored() {
    std::lock_guard<std::mutex> hold(mirror.lock);
    return mirror.data;
  }

  VirtualClock clock{0};
  EmulatedInstrument sim{clock};
  LinkControl control;
  SharedMirror mirror;
  LinkThread link{control, mirror, sim, clock};
};

TEST_F(Session, ConnectsSynchronisesAndMirrorsTheInstrument) {
  EXPECT_EQ(control.connection_state.load(), connection_offline);
  link.step();  // sync request written
  EXPECT_EQ(link.link_step(), 2);
  link.step();  // response read
  EXPECT_EQ(control.connection_state.load(), connection_linked);
  EXPECT_EQ(link.link_step(), 6);
  link.step();  // the dump decoded
  EXPECT_EQ(control.connection_state.load(), connection_synchronised);
  EXPECT_EQ(link.link_step(), 1) << "polling from now on";

  const Mirror m = mirrored();
  const Panel panel = sim.panel();
  EXPECT_EQ(encode_state_block(m.state), encode_state_block(panel.state));
  EXPECT_EQ(m.flags.settings_changed, 1);

  // CH1's square between its 0 V level (the position) and 3 V above it.
  const double vdiv = vdiv_volts(panel.vdiv[0]);
  const int zero = m.state.ch1_position;
  const int three_volts = zero - static_cast<int>(std::lround(3.0 / vdiv * 25));
  const auto [lo, hi] = std::minmax_element(m.ch1_trace.begin(), m.ch1_trace.begin() + 248);
  EXPECT_EQ(*hi, zero);
  EXPECT_EQ(*lo, three_volts);
  // About three periods: two or three rising edges across the screen.
  const int middle = (zero + three_volts) / 2;
  int edges = 0;
  for (std::size_t i = 0; i + 1 < 248; ++i)
    if (m.ch1_trace[i + 1] > middle && m.ch1_trace[i] <= middle) ++edges;
  EXPECT_GE(edges, 2);
  EXPECT_LE(edges, 3);
}

TEST_F(Session, KeysTravelInPollsAndComeBackAsState) {
  responses(1);
  ASSERT_EQ(control.connection_state.load(), connection_synchronised);
  EXPECT_TRUE(press_key(control, key::measure));
  responses(1);
  EXPECT_EQ(mirrored().state.menu_page, page::measure_kinds);
  const int position = mirrored().state.ch1_position;
  press_key(control, knob_code(knob::ch1_position, 5));
  press_key(control, knob_code(knob::ch1_position, 5));  // adds up into one step of 10
  responses(1);
  EXPECT_EQ(mirrored().state.ch1_position, position - 10);
  // Records keep coming: the trace moved with the position.
  responses(3);
  const Mirror m = mirrored();
  EXPECT_EQ(*std::max_element(m.ch1_trace.begin(), m.ch1_trace.begin() + 248), position - 10);
}

TEST_F(Session, RecoversFromEveryFault) {
  responses(1);
  for (const Fault fault : {Fault::bad_marker, Fault::oversized_length, Fault::bad_trailer,
                            Fault::stale_sequence, Fault::truncated_continuation, Fault::silent}) {
    SCOPED_TRACE(static_cast<int>(fault));
    sim.faults().set(fault);
    steps(12);
    EXPECT_EQ(control.connection_state.load(), connection_synchronised)
        << "only an absent instrument drops the link";
    sim.faults().clear();
    press_key(control, key::acquire);
    steps(12);
    EXPECT_EQ(mirrored().state.menu_page, page::acquire);
    press_key(control, key::trig_menu);
    steps(12);
    EXPECT_EQ(mirrored().state.menu_page, page::trigger);
  }
  sim.faults().set(Fault::unplugged);
  steps(4);
  EXPECT_EQ(control.connection_state.load(), connection_offline);
  sim.faults().clear();
  steps(4);
  EXPECT_EQ(control.connection_state.load(), connection_synchronised);
}

}  // namespace
}  // namespace vr::sim
