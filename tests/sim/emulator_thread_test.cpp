// One thread talks to the emulator while another flips its faults and
// looks at its settings: run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "link/clock.h"
#include "link/link_control.h"
#include "link/link_thread.h"
#include "link/mirror.h"
#include "sim/emulator.h"
#include "sim/panel.h"
#include "tests/sim/frame_helper.h"

namespace vr::sim {
namespace {

// Two tests run exchanges on one thread while the test thread sets faults and takes panel
// snapshots, so that ThreadSanitizer sees both sides touch the emulator at once. The first calls
// the emulator through the frame helper until the atomic `done` ends the flipping; the second puts
// the real link thread in that place and feeds it keys through LinkControl. Both clear the faults
// at the end and then require normal traffic to work again.
TEST(EmulatorThreads, ExchangesWhileFaultsFlip) {
  VirtualClock clock;
  EmulatedInstrument sim{clock};
  std::atomic<bool> done{false};
  int answered = 0;

  std::thread link([&] {
    std::uint16_t sequence = 0;
    for (int i = 0; i < 3000; ++i) {
      const std::uint8_t command = i % 7 == 0 ? 0xE1 : 0xD2;
      // The knob step runs through -1, 0 and 1 as i % 3 does, so the position moves both ways
      // while the other thread reads it.
      const std::uint8_t key = i % 5 == 0 ? knob_code(knob::ch1_position, (i % 3) - 1) : key::measure;
      const test::Response r =
          test::exchange(sim, static_cast<std::uint8_t>(i % 4 == 0 ? command ^ 0x88 : command), key, ++sequence);
      if (r.well_formed()) ++answered;
      clock.advance(110);
    }
    done = true;
  });

  const Fault kinds[] = {Fault::none, Fault::bad_marker, Fault::unplugged, Fault::oversized_length,
                         Fault::silent, Fault::bad_trailer, Fault::stale_sequence,
                         Fault::truncated_continuation};
  int flips = 0;
  while (!done) {
    sim.faults().set(kinds[flips % 8], static_cast<std::uint32_t>(flips % 3));
    const Panel p = sim.panel();
    EXPECT_GE(p.state.ch1_position, lowest_position);
    ++flips;
    std::this_thread::yield();
  }
  // `answered` is a plain int written by the link thread; the join orders those writes before the
  // read below.
  link.join();
  sim.faults().clear();
  EXPECT_TRUE(test::exchange(sim, 0xE1, 0, 1).well_formed());
  EXPECT_GT(answered, 0);
}

TEST(EmulatorThreads, TheLinkThreadRunsAgainstItWhileFaultsFlip) {
  VirtualClock clock;
  EmulatedInstrument sim{clock};
  LinkControl control;
  SharedMirror mirror;
  LinkThread link{control, mirror, sim, clock};
  link.start();
  const Fault kinds[] = {Fault::bad_trailer, Fault::none, Fault::unplugged, Fault::none,
                         Fault::truncated_continuation, Fault::none, Fault::silent, Fault::none};
  for (int i = 0; i < 400; ++i) {
    sim.faults().set(kinds[i % 8], 2);
    press_key(control, i % 2 ? key::measure : knob_code(knob::time_div, 1));
    std::this_thread::yield();
  }
  sim.faults().clear();
  // Virtual time runs as fast as the link steps: the mirror soon catches up.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  bool caught_up = false;
  while (!caught_up && std::chrono::steady_clock::now() < deadline) {
    {
      // The link thread writes the mirror under this lock. The inner block releases it before the
      // yield, so the link can go on filling the mirror between two looks.
      std::lock_guard<std::mutex> hold(mirror.lock);
      caught_up = mirror.data.state.timebase_index == sim.panel().state.timebase_index &&
                  control.connection_state.load() == connection_synchronised;
    }
    std::this_thread::yield();
  }
  link.stop_and_join();
  EXPECT_TRUE(caught_up);
}

}  // namespace
}  // namespace vr::sim
