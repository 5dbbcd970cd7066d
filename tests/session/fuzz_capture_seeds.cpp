// Writes the seed inputs of fuzz_capture into the directory given: real
// captures of the emulated instrument, made in virtual time, short enough
// to replay quickly: the first exchanges, a synchronised session, and one
// with key presses (menus, CH2 on, the spectrum).
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "link/session/capture.h"
#include "link/session/cooperative_clock.h"
#include "sim/emulator.h"
#include "engine/offline_session.h"

namespace {

void record(const std::string& path, const std::function<void(vr::CooperativeClock&, vr::LinkControl&)>& drive) {
  vr::CooperativeClock clock;
  vr::sim::EmulatedInstrument instrument(clock);
  vr::PcapWriter writer;
  if (!writer.open(path)) {
    std::fprintf(stderr, "%s\n", writer.error().c_str());
    return;
  }
  vr::CaptureTransport capture(instrument, clock, writer, 1'700'000'000'000'000);
  vr::LinkControl link;
  vr::OfflineSession session{capture, clock, link};
  auto slots = std::make_unique<vr::ScreenStore>();
  vr::run_offline_session(session, [&] { drive(clock, link); }, *slots);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  record((dir / "start.pcap").string(), [](vr::CooperativeClock& c, vr::LinkControl&) { c.sleep_ms(250); });
  record((dir / "synchronised.pcap").string(), [](vr::CooperativeClock& c, vr::LinkControl&) { c.sleep_ms(700); });
  record((dir / "keys.pcap").string(), [](vr::CooperativeClock& c, vr::LinkControl& link) {
    c.sleep_ms(500);
    vr::press_key(link, 7);  // CH2 MENU: opens it
    c.sleep_ms(250);
    vr::press_key(link, 7);  // and switches CH2 on
    c.sleep_ms(250);
    vr::press_key(link, 6);  // MATH MENU
    c.sleep_ms(300);
  });
  return 0;
}
