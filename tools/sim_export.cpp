// sim_export: the emulated instrument's CH1 and CH2 records exported the way
// "Export data..." writes them, for the documentation and for trying the
// files in other tools (PulseView, sigrok-cli, a spreadsheet).
//
//   sim_export OUT.sr [OUT.csv]
#include <cstdio>
#include <memory>
#include <string>

#include "formats/image_file.h"
#include "formats/sigrok_session.h"
#include "formats/waveform_export.h"
#include "sim/acquisition.h"
#include "sim/panel.h"
#include "sim/state_block.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: sim_export OUT.sr [OUT.csv]\n");
    return 2;
  }
  // Both channels after AUTO SET, as the panel shows them at start.
  const vr::sim::Sources sources = {vr::sim::probe_compensation, vr::sim::noisy_sine};
  vr::sim::Panel p = vr::sim::power_on_panel(40);
  p.state.ch2_display_on = 1;
  vr::sim::auto_set(p, sources);
  vr::sim::refresh_state(p);
  auto m = std::make_unique<vr::Mirror>();
  vr::decode_state_block(*m, vr::sim::encode_state_block(p.state));
  vr::sim::Acquisition a(1);
  for (std::uint64_t now = 0; now < 20'000; now += 10) {
    if (auto fresh = vr::sim::acquire(a, p, sources, now)) {
      vr::decode_payload(*m, fresh->type, fresh->payload);
      if (m->flags.ch1_trace_status == 0 && m->flags.ch2_trace_status == 0) break;
    }
  }
  if (const vr::Status exported = vr::export_sigrok_session(*m, argv[1]); !exported.ok()) {
    std::fprintf(stderr, "sim_export: %s\n", exported.cause().c_str());
    return 1;
  }
  if (argc == 3) {
    if (const vr::Status exported = vr::export_waveform(*m, argv[2]); !exported.ok()) {
      std::fprintf(stderr, "sim_export: %s\n", exported.cause().c_str());
      return 1;
    }
  }
  return 0;
}
