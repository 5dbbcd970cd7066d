// record_emulator: a capture of the emulated instrument, made through the
// panel's own link and render loops in virtual time, for benchmarks and
// fuzzing seeds that need long or varied sessions.
//
//   record_emulator SECONDS OUT.pcap
//
// CH2 is switched on after the start, so both channels' records travel.
#include <charconv>
#include <cstdio>
#include <memory>
#include <string_view>

#include "link/session/capture.h"
#include "link/session/cooperative_clock.h"
#include "sim/emulator.h"
#include "sim/panel.h"
#include "engine/offline_session.h"

int main(int argc, char** argv) {
  std::uint32_t seconds = 0;
  const std::string_view arg = argc == 3 ? argv[1] : "";
  const auto [end, ec] = std::from_chars(arg.data(), arg.data() + arg.size(), seconds);
  if (argc != 3 || ec != std::errc() || end != arg.data() + arg.size() || seconds == 0 || seconds > 4000000) {
    std::fprintf(stderr, "usage: record_emulator SECONDS OUT.pcap\n");
    return 2;
  }
  vr::CooperativeClock clock;
  vr::sim::EmulatedInstrument instrument(clock);
  vr::PcapWriter writer;
  if (!writer.open(argv[2])) {
    std::fprintf(stderr, "record_emulator: %s\n", writer.error().c_str());
    return 1;
  }
  vr::CaptureTransport capture(instrument, clock, writer, 1'700'000'000'000'000);
  vr::LinkControl link;
  vr::OfflineSession session{capture, clock, link};
  auto slots = std::make_unique<vr::ScreenStore>();
  vr::run_offline_session(
      session,
      [&] {
        clock.sleep_ms(1000);
        vr::press_key(link, vr::key::ch2_menu);  // opens the CH2 menu
        clock.sleep_ms(300);
        vr::press_key(link, vr::key::ch2_menu);  // and switches CH2 on
        for (std::uint32_t s = 2; s < seconds; ++s) clock.sleep_ms(1000);
      },
      *slots);
  writer.close();
  if (writer.failed()) {
    std::fprintf(stderr, "record_emulator: %s\n", writer.error().c_str());
    return 1;
  }
  return 0;
}
