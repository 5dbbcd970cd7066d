// The replay's timeline through the program's own link logic: the link
// thread over the replay transport, with the render loop beside them, all
// on one cooperative clock. Every duration here is that clock's virtual
// time, from the first transfer to the moment the transport says the
// replay has ended (looked at every 10 ms), so the checks are about the
// program's timeline and never about how fast the machine runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>

#include "engine/offline_session.h"
#include "link/session/capture.h"
#include "link/session/replay.h"
#include "sim/emulator.h"

namespace vr {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t capture_ms = 20000;
constexpr std::uint32_t poll_ms = 10;

// Lets 0 to 20 ms pass before each transfer, as a busy PC does between
// the link's calls: the capture's gaps are then longer than the link's
// own pauses, and a replay that keeps to the capture must wait them too.
class BusyPc final : public Transport {
 public:
  BusyPc(Transport& inner, Clock& clock) : inner_(inner), clock_(clock) {}
  int write(int pipe, const std::uint8_t* buffer, int length, int timeout_ms) override {
    clock_.sleep_ms(static_cast<std::uint32_t>(rng_() % 21));
    return inner_.write(pipe, buffer, length, timeout_ms);
  }
  int read(int pipe, std::uint8_t* buffer, int length, int timeout_ms) override {
    clock_.sleep_ms(static_cast<std::uint32_t>(rng_() % 21));
    return inner_.read(pipe, buffer, length, timeout_ms);
  }

 private:
  Transport& inner_;
  Clock& clock_;
  std::mt19937 rng_{26};
};

class ReplayTimeline : public ::testing::Test {
 protected:
  // One 20 s session of the emulated instrument, made in virtual time.
  static void SetUpTestSuite() {
    file_ = (fs::temp_directory_path() / ("vr520-timeline-" + std::to_string(::getpid()) + ".pcap")).string();
    CooperativeClock clock;
    sim::EmulatedInstrument instrument(clock);
    PcapWriter writer;
    ASSERT_TRUE(writer.open(file_)) << writer.error();
    CaptureTransport capture(instrument, clock, writer, 0);
    BusyPc busy(capture, clock);
    LinkControl link;
    OfflineSession session{busy, clock, link};
    auto slots = std::make_unique<ScreenStore>();
    run_offline_session(session, [&] { clock.sleep_ms(capture_ms); }, *slots);
    writer.close();
    ASSERT_FALSE(writer.failed()) << writer.error();
  }
  static void TearDownTestSuite() { fs::remove(file_); }

  // Replays the capture at `speed`; `drive` acts on the control while the
  // replay runs (sleeping on the clock) and returns when it has ended.
  // Returns the capture's length.
  std::int64_t replay(double speed, const std::function<void(CooperativeClock&, ReplayControl&, ReplayTransport&)>& drive) {
    CaptureReader reader;
    EXPECT_EQ(reader.open(file_).cause(), "");
    CooperativeClock clock;
    LinkControl link;
    ReplayControl control;
    control.speed = speed;
    ReplayTransport transport(std::move(reader), clock, &control, &link);
    OfflineSession session{transport, clock, link, nullptr, &transport.link_clock()};
    auto slots = std::make_unique<ScreenStore>();
    run_offline_session(session, [&] { drive(clock, control, transport); }, *slots);
    return control.length_ms.load();
  }

  static void until_ended(CooperativeClock& clock, ReplayTransport& transport) {
    while (!transport.exhausted()) clock.sleep_ms(poll_ms);
  }

  static std::string file_;
};

std::string ReplayTimeline::file_;

// The bar's speeds, a change of speed part way and a pause: the replay ends
// when the capture's timeline, scaled, says so. Without the gaps the link's
// pauses leave (a tenth of this capture), 1 x would end 10 % early; with the
// link's pauses unscaled, 8 x would take about 18 s.
TEST_F(ReplayTimeline, EndsWhenTheScaledCaptureDoes) {
  struct Case {
    double speed;
    std::uint32_t change_at_ms = 0;  // 0: no change
    double then_speed = 0;
    std::uint32_t pause_at_ms = 0;  // 0: no pause
    std::uint32_t pause_ms = 0;
  };
  const Case cases[] = {
      {0.5}, {1}, {2}, {8},
      {1, 4000, 8},         // 4 s at 1 x, the rest at 8 x
      {8, 1000, 0.5},       // 8 s of the capture at 8 x, the rest at 0.5 x
      {2, 0, 0, 3000, 5000},  // paused 5 s, 3 s in
  };
  for (const Case& c : cases) {
    std::uint32_t ended_at = 0;
    const std::int64_t length = replay(c.speed, [&](CooperativeClock& clock, ReplayControl& control,
                                                    ReplayTransport& transport) {
      if (c.change_at_ms != 0) {
        clock.sleep_ms(c.change_at_ms);
        control.speed = c.then_speed;
      }
      if (c.pause_at_ms != 0) {
        clock.sleep_ms(c.pause_at_ms);
        control.paused = true;
        clock.sleep_ms(c.pause_ms);
        EXPECT_FALSE(transport.exhausted());
        control.paused = false;
      }
      until_ended(clock, transport);
      ended_at = clock.now_ms();
    });
    ASSERT_GT(length, capture_ms - 500);
    double expected = static_cast<double>(length) / c.speed;
    if (c.change_at_ms != 0) {
      const double played = c.change_at_ms * c.speed;  // of the capture, at the first speed
      expected = c.change_at_ms + (static_cast<double>(length) - played) / c.then_speed;
    }
    expected += c.pause_ms;
    const std::string row = "speed " + std::to_string(c.speed) + " then " + std::to_string(c.then_speed) +
                            ", paused " + std::to_string(c.pause_ms) + " ms";
    EXPECT_NEAR(ended_at, expected, 0.15 * expected) << row << ": ended at " << ended_at << " ms";
  }
}

// A seek goes on from the point sought, whatever came before, and one made
// after the end plays the capture again from there. Times run from the
// moment the transport took the seek.
TEST_F(ReplayTimeline, ASeekPlaysOnFromThePointSought) {
  struct Seek {
    std::uint32_t after_ms;  // since the last step; 0: once the replay has ended
    std::int64_t to_ms;
    bool then_to_the_end;
  };
  const Seek seeks[] = {{1000, 12000, true}, {0, 5000, false}, {500, 1000, true}, {0, 19000, true}, {200, 0, true}};
  constexpr double speed = 2;
  replay(speed, [&](CooperativeClock& clock, ReplayControl& control, ReplayTransport& transport) {
    for (const Seek& s : seeks) {
      const std::string row = "seek to " + std::to_string(s.to_ms);
      if (s.after_ms != 0) clock.sleep_ms(s.after_ms);
      else until_ended(clock, transport);
      control.seek_to_ms = s.to_ms;
      while (control.seek_to_ms.load() >= 0) clock.sleep_ms(1);
      const std::uint32_t taken_at = clock.now_ms();
      // The first request after the point: one exchange takes about 0.15 s.
      EXPECT_GE(control.position_ms.load(), s.to_ms) << row;
      EXPECT_LE(control.position_ms.load(), s.to_ms + 300) << row;
      EXPECT_FALSE(transport.exhausted()) << row;
      if (!s.then_to_the_end) continue;
      until_ended(clock, transport);
      const double expected = static_cast<double>(control.length_ms.load() - s.to_ms) / speed;
      EXPECT_NEAR(clock.now_ms() - taken_at, expected, 0.15 * expected) << row;
    }
  });
}

}  // namespace
}  // namespace vr
