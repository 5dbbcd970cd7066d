// The engine's threads against transports without an instrument: the
// screen is drawn anyway, and stopping waits for a link that is inside a
// transfer instead of leaving it running on freed state.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <thread>

#include "engine/panel_engine.h"
#include "sim/emulator.h"

namespace vr {
namespace {

// No device: every call fails at once.
struct Unplugged final : Transport {
  int write(int, const std::uint8_t*, int, int) override { return 0; }
  int read(int, std::uint8_t*, int, int) override { return 0; }
};

// A device that never answers: every call waits out its time-out.
struct Silent final : Transport {
  std::atomic<int> calls{0};
  int write(int, const std::uint8_t*, int, int timeout_ms) override { return wait(timeout_ms); }
  int read(int, std::uint8_t*, int, int timeout_ms) override { return wait(timeout_ms); }
  int wait(int timeout_ms) {
    ++calls;
    std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms));
    return 0;
  }
};

template <class Done>
bool wait_for(Done done) {
  for (int i = 0; i < 500 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return done();
}

TEST(PanelEngine, DrawsTheScreenWithNoInstrumentAndStops) {
  ScreenStore screen;
  LinkControl link;
  Unplugged usb;
  SystemClock clock;
  PanelEngine engine(screen, link, usb, clock);
  engine.start();
  ASSERT_TRUE(wait_for([&] { return screen.screen_change_count.load() > 0; })) << "no picture drawn";
  {
    std::lock_guard<std::mutex> guard(screen.lock);
    EXPECT_EQ(screen.layer_visible[12], 1) << "the frame";
    EXPECT_EQ(screen.layer_visible[10], 1) << "the graticule";
  }
  EXPECT_EQ(link.connection_state.load(), connection_offline);
  engine.request_stop();
  engine.join();
  EXPECT_TRUE(link.stop_requested.load());
}

TEST(PanelEngine, TheSnapshotHoldsWhatTheLinkDecodedWhileBothThreadsRun) {
  ScreenStore screen;
  LinkControl link;
  SystemClock clock;
  sim::EmulatedInstrument instrument(clock);
  PanelEngine engine(screen, link, instrument, clock);
  engine.start();
  // The emulator runs an auto set at power-on: CH1's square is acquired.
  auto mirror = std::make_unique<Mirror>();
  const auto has_record = [&] {
    engine.snapshot(*mirror);
    return mirror->ch1_trace[0] != 0;
  };
  ASSERT_TRUE(wait_for(has_record)) << "no CH1 record decoded";
  EXPECT_EQ(mirror->state, instrument.panel().state) << "the settings the instrument reported";
  engine.request_stop();
  engine.join();
}

TEST(PanelEngine, StoppingWaitsForATransferInProgress) {
  ScreenStore screen;
  LinkControl link;
  Silent usb;
  SystemClock clock;
  auto engine = std::make_unique<PanelEngine>(screen, link, usb, clock);
  engine->start();
  ASSERT_TRUE(wait_for([&] { return usb.calls.load() > 0; }));
  const auto t0 = std::chrono::steady_clock::now();
  engine->request_stop();
  engine->join();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
  std::cout << "stopped during a transfer after " << ms.count() << " ms\n";
  const int calls = usb.calls.load();
  engine.reset();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(usb.calls.load(), calls) << "no transfer after the join";
}

}  // namespace
}  // namespace vr
