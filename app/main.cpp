// vr520-panel: the front panel of the VR-520 oscilloscope.
#include <cstdio>
#include <string>

#include "app/display_check.h"
#include "app/options.h"
#include "app/stop_signals.h"
#include "app/vistar_app.h"

int main(int argc, char** argv) {
  vr::Options options = vr::parse_options(argc, argv);
  switch (options.action) {
    case vr::Options::Action::help:
      std::fputs(vr::usage_text("vr520-panel").c_str(), stdout);
      return 0;
    case vr::Options::Action::version:
      std::fputs((vr::version_text() + std::string(vr::licence_notice)).c_str(), stdout);
      return 0;
    case vr::Options::Action::fail:
      std::fprintf(stderr, "vr520-panel: %s\nTry 'vr520-panel --help'.\n", options.error.c_str());
      return 2;
    case vr::Options::Action::run: break;
  }
  // Before the toolkit starts any thread, so that all of them inherit it.
  vr::StopSignals::block();
  // The toolkit would abort without a display; say what is missing instead.
  if (const std::string why = vr::no_display_reason(argc, argv); !why.empty()) {
    std::fprintf(stderr, "vr520-panel: %s\n", why.c_str());
    return 1;
  }
  vr::CvistarApp app(argc, argv, std::move(options));
  return app.init_instance();
}
