// A session with the emulated instrument, captured while it runs, replayed
// through the same link and render logic: the screen must come out the same.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "link/session/capture.h"
#include "link/session/replay.h"
#include "sim/emulator.h"
#include "engine/offline_session.h"

namespace vr {
namespace {

namespace fs = std::filesystem;

constexpr std::uint8_t key_measure = 16;
constexpr std::uint8_t key_ch2_menu = 7;

std::string temp_path(const std::string& name) {
  return (fs::temp_directory_path() / ("vr520-" + std::to_string(::getpid()) + "-" + name)).string();
}

// Live: the emulator behind a capturing transport. Keys are pressed part
// way, so the capture holds state blocks as well as records.
std::uint32_t live_session(const std::string& capture_path, ScreenStore& slots) {
  CooperativeClock clock;
  sim::EmulatedInstrument instrument(clock);
  PcapWriter writer;
  EXPECT_TRUE(writer.open(capture_path)) << writer.error();
  CaptureTransport capture(instrument, clock, writer, 0);
  LinkControl link;
  OfflineSession session{capture, clock, link};
  const std::uint32_t end = run_offline_session(
      session,
      [&] {
        clock.sleep_ms(1200);
        EXPECT_EQ(link.connection_state.load(), connection_synchronised);
        press_key(link, key_ch2_menu);  // opens the CH2 menu
        clock.sleep_ms(400);
        press_key(link, key_ch2_menu);  // and switches CH2 on
        clock.sleep_ms(700);
        press_key(link, key_measure);
        clock.sleep_ms(1600);
      },
      slots);
  writer.close();
  EXPECT_FALSE(writer.failed()) << writer.error();
  return end;
}

std::uint32_t replayed_session(const std::string& capture_path, std::uint32_t at_ms, ScreenStore& slots) {
  CaptureReader reader;
  EXPECT_EQ(reader.open(capture_path).cause(), "");
  CooperativeClock clock;
  LinkControl link;
  ReplayTransport replay(std::move(reader), clock, nullptr, &link);
  OfflineSession session{replay, clock, link, nullptr, &replay.link_clock()};
  return run_offline_session(session, [&] { clock.sleep_ms(at_ms); }, slots);
}

TEST(RoundTrip, ReplayOfACapturedSessionDrawsTheSameSlots) {
  const std::string file = temp_path("round-trip.pcap");
  auto live = std::make_unique<ScreenStore>();
  auto replayed = std::make_unique<ScreenStore>();
  const std::uint32_t end = live_session(file, *live);
  EXPECT_EQ(replayed_session(file, end, *replayed), end);
  fs::remove(file);

  for (int s = 0; s < layer_count; ++s) {
    EXPECT_EQ(replayed->layer_visible[s], live->layer_visible[s]) << "slot " << s;
    EXPECT_TRUE(replayed->layer_slots[s] == live->layer_slots[s]) << "slot " << s;
  }
  // Not an empty screen: both status lines and traces, graticule, menu, frame.
  for (int s : {0, 1, 5, 6, 10, 11, 12}) {
    bool lit = false;
    for (std::uint8_t byte : live->layer_slots[s]) lit |= byte != 0;
    EXPECT_TRUE(lit) << "slot " << s;
  }
}

TEST(RoundTrip, SameCaptureRendersIdenticallyEveryTime) {
  const std::string file = temp_path("repeat.pcap");
  auto first = std::make_unique<ScreenStore>();
  live_session(file, *first);
  auto a = std::make_unique<ScreenStore>();
  auto b = std::make_unique<ScreenStore>();
  replayed_session(file, 2000, *a);
  replayed_session(file, 2000, *b);
  fs::remove(file);
  for (int s = 0; s < layer_count; ++s) EXPECT_TRUE(a->layer_slots[s] == b->layer_slots[s]) << "slot " << s;
}

}  // namespace
}  // namespace vr
