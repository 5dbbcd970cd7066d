// vr520-panel: the front panel of the VR-520 oscilloscope.
#include <signal.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/display_check.h"
#include "base/diagnostics.h"
#include "base/version.h"
#include "app/options.h"
#include "app/stop_signals.h"
#include "app/vistar_app.h"
#include "link/usb_transport.h"

namespace {

// The instrument-class devices present, one a line, and whether this user
// may open each.
int list_devices() {
  const vr::Result<std::vector<vr::UsbInstrumentInfo>> listed = vr::list_usb_instruments();
  if (!listed) {
    vr::say(listed.cause());
    return 1;
  }
  const std::vector<vr::UsbInstrumentInfo>& found = *listed;
  if (found.empty()) {
    std::puts("no instrument-class USB device present");
    return 0;
  }
  std::printf("%-9s %-10s %-24s %s\n", "BUS/ADDR", "ID", "SERIAL", "ACCESS");
  for (const vr::UsbInstrumentInfo& d : found) {
    char place[16], id[16];
    std::snprintf(place, sizeof place, "%03d/%03d", d.bus, d.address);
    std::snprintf(id, sizeof id, "%04x:%04x", d.vendor, d.product);
    const std::string access = d.can_open ? "yes" : "no (" + d.problem + ")";
    std::printf("%-9s %-10s %-24s %s\n", place, id, d.serial.empty() ? "-" : d.serial.c_str(), access.c_str());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Standard error on a pipe whose reader has gone (`2>&1 | head -1`) must
  // not end the program at its next message, before it saves its picture:
  // a failed write is an error return instead. Set before any thread starts.
  ::signal(SIGPIPE, SIG_IGN);
  vr::set_program_name("vr520-panel");
  vr::Result<vr::Options> parsed = vr::parse_options(argc, argv);
  if (!parsed) {
    vr::say(parsed.cause() + "\nTry 'vr520-panel --help'.");
    return 2;
  }
  vr::Options options = std::move(*parsed);
  switch (options.action) {
    case vr::Options::Action::help:
      std::fputs(vr::usage_text("vr520-panel").c_str(), stdout);
      return 0;
    case vr::Options::Action::version:
      std::fputs((vr::version_line("vr520-panel") + std::string(vr::licence_notice)).c_str(), stdout);
      return 0;
    case vr::Options::Action::list_devices: return list_devices();
    case vr::Options::Action::run: break;
  }
  // Before the toolkit starts any thread, so that all of them inherit it.
  vr::StopSignals::block();
  // The toolkit would abort without a display; say what is missing instead.
  // Headless, the program opens no window and needs no display.
  if (const std::string why = options.headless ? std::string() : vr::no_display_reason(argc, argv); !why.empty()) {
    vr::say(why);
    return 1;
  }
  vr::CvistarApp app(argc, argv, std::move(options));
  return app.init_instance();
}
