// vr520-render: draws the screen of a recorded link session without an
// instrument or a window, in virtual time.
//
//   vr520-render [--at MS] [--layers DIR] CAPTURE.pcap OUT.png
//
// Exit status: 0 done, 1 a file could not be read or written, 2 a usage
// error (with the usage line).
#include <QCoreApplication>

#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/diagnostics.h"
#include "base/parse_number.h"
#include "base/version.h"
#include "formats/image_file.h"
#include "formats/screen_capture.h"
#include "link/session/replay.h"
#include "screen/plane_image.h"
#include "engine/offline_session.h"

namespace {

const char* const usage_line = "Usage: vr520-render [--at MS] [--layers DIR] CAPTURE.pcap OUT\n";

const char* const help =
    "Replays a capture made with vr520-panel --capture through the panel's own\n"
    "link and render logic in virtual time and writes the screen to OUT, in the\n"
    "format its extension names (bmp, jpg, gif, png).\n"
    "\n"
    "  --at MS        stop at virtual time MS (default: 500 ms after the\n"
    "                 recorded session has been played)\n"
    "  --layers DIR   also write every visible layer slot as DIR/slotNN.pbm\n"
    "  --help         show this text and exit\n"
    "  --version      show the version and exit\n"
    "\n"
    "Exit status: 0 done, 1 a file could not be read or written, 2 a usage error.\n";

struct Args {
  std::optional<std::uint32_t> at_ms;
  std::string layers_dir;
  std::string capture;
  std::string out;
};

int usage_error(const std::string& message) {
  vr::say(message + "\n" + usage_line + "Try 'vr520-render --help'.");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  vr::set_program_name("vr520-render");
  Args args;
  int positional = 0;
  bool options_end = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (!options_end && (a == "--help" || a == "-h")) {
      std::fputs(usage_line, stdout);
      std::fputs(help, stdout);
      return 0;
    }
    if (!options_end && a == "--version") {
      std::fputs(vr::version_line("vr520-render").c_str(), stdout);
      return 0;
    }
    if (!options_end && a == "--") {
      options_end = true;
      continue;
    }
    // "--at MS" or "--at=MS", and the same for --layers.
    const std::string_view name = a.substr(0, a.find('='));
    if (!options_end && (name == "--at" || name == "--layers")) {
      std::string_view value;
      if (name.size() < a.size()) {
        value = a.substr(name.size() + 1);
      } else if (i + 1 < argc) {
        value = argv[++i];
      } else {
        return usage_error(std::string(name) + " needs a value");
      }
      if (name == "--layers") {
        if (value.empty()) return usage_error("--layers needs a directory");
        args.layers_dir = value;
        continue;
      }
      const auto at = vr::parse_option_number("--at", value, std::numeric_limits<std::uint32_t>::max(),
                                              "milliseconds");
      if (!at) return usage_error(at.cause());
      args.at_ms = *at;
      continue;
    }
    if (!options_end && a.size() > 1 && a[0] == '-') return usage_error("unknown option '" + std::string(a) + "'");
    if (positional == 0) args.capture = a;
    else if (positional == 1) args.out = a;
    else return usage_error("too many arguments");
    ++positional;
  }
  if (positional != 2) return usage_error("a capture file and an output file are needed");

  if (vr::image_format_for_path(args.out) == vr::ImageFormat::none) {
    vr::say(vr::picture_failure(args.out).cause());
    return 1;
  }

  vr::CaptureReader reader;
  const auto warn = [](const std::string& w) { vr::say("warning: " + w); };
  if (const vr::Status opened = reader.open(args.capture, warn); !opened.ok()) {
    vr::say(opened.cause());
    return 1;
  }

  // The picture is drawn pixel by pixel into a QImage; only the encoders'
  // plugins (jpg) need an application, for their search path. A core one
  // starts no window system, so nothing asks for a runtime folder. The
  // files keep the 96 dpi that the offscreen screen gave them.
  QCoreApplication::setAttribute(Qt::AA_Use96Dpi);
  QCoreApplication app(argc, argv);

  auto result = std::make_unique<vr::ScreenStore>();
  vr::render_capture(std::move(reader), args.at_ms, *result);

  const vr::Status saved = vr::save_screen(*result, args.out);
  if (!saved.ok()) {
    vr::say(saved.cause());
    return 1;
  }
  if (!args.layers_dir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(args.layers_dir, ec);
    for (int s = 0; s < vr::layer_count; ++s) {
      if (result->layer_visible[s] != 1) continue;
      char name[16];
      std::snprintf(name, sizeof name, "slot%02d.pbm", s);
      const std::string path = (std::filesystem::path(args.layers_dir) / name).string();
      if (!vr::write_pbm(path, result->layer_slots[s])) {
        vr::say(path + ": cannot be written");
        return 1;
      }
    }
  }
  return 0;
}
