#include "app/options.h"

#include <vector>

namespace vr {
namespace {

std::optional<std::uint16_t> parse_hex16(std::string_view s) {
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s.remove_prefix(2);
  if (s.empty() || s.size() > 4) return std::nullopt;
  unsigned value = 0;
  for (char c : s) {
    unsigned digit;
    if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
    else return std::nullopt;
    value = value * 16 + digit;
  }
  return static_cast<std::uint16_t>(value);
}

// Options the toolkit takes from the command line itself, with one dash or
// two; the ones that take the next argument as their value are marked.
struct ToolkitOption {
  std::string_view name;
  bool takes_value;
};
constexpr ToolkitOption toolkit_options[] = {
    {"platform", true},  {"platformpluginpath", true}, {"platformtheme", true}, {"plugin", true},
    {"display", true},   {"geometry", true},           {"style", true},         {"stylesheet", true},
    {"session", true},   {"name", true},               {"title", true},         {"qwindowgeometry", true},
    {"qwindowicon", true}, {"qwindowtitle", true},     {"reverse", false},      {"widgetcount", false},
    {"nograb", false},   {"dograb", false},            {"sync", false},         {"qmljsdebugger", false},
};

// The toolkit option that `arg` names (name or name=value), if any.
const ToolkitOption* toolkit_option(std::string_view arg) {
  if (!arg.starts_with('-')) return nullptr;
  arg.remove_prefix(arg.starts_with("--") ? 2 : 1);
  const auto eq = arg.find('=');
  const std::string_view name = arg.substr(0, eq);
  for (const ToolkitOption& t : toolkit_options)
    if (t.name == name) return &t;
  return nullptr;
}

Options failure(std::string why) {
  Options o;
  o.action = Options::Action::fail;
  o.error = std::move(why);
  return o;
}

}  // namespace

std::optional<UsbId> parse_usb_id(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto vendor = parse_hex16(text.substr(0, colon));
  const auto product = parse_hex16(text.substr(colon + 1));
  if (!vendor || !product) return std::nullopt;
  return UsbId{*vendor, *product};
}

Options parse_options(std::span<const std::string_view> args) {
  Options o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "--help" || arg == "-h") {
      o.action = Options::Action::help;
      return o;
    }
    if (arg == "--version") {
      o.action = Options::Action::version;
      return o;
    }
    if (arg == "--usb" || arg.starts_with("--usb=")) {
      std::string_view value;
      if (arg == "--usb") {
        if (i + 1 >= args.size()) return failure("--usb needs VID:PID");
        value = args[++i];
      } else {
        value = arg.substr(6);
      }
      o.usb = parse_usb_id(value);
      if (!o.usb) return failure("--usb: expected VID:PID in hexadecimal, got '" + std::string(value) + "'");
      continue;
    }
    if (const ToolkitOption* t = toolkit_option(arg)) {
      if (t->takes_value && arg.find('=') == std::string_view::npos) ++i;
      continue;
    }
    if (arg.starts_with("-")) return failure("unknown option '" + std::string(arg) + "'");
    return failure("unexpected argument '" + std::string(arg) + "'");
  }
  return o;
}

Options parse_options(int argc, const char* const* argv) {
  std::vector<std::string_view> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
  return parse_options(args);
}

std::string usage_text(std::string_view program) {
  std::string s = "Usage: " + std::string(program) + " [options]\n";
  s += "The front panel of the VR-520 oscilloscope on USB.\n\n";
  s += "  --usb VID:PID   open the USB device with this vendor and product id (hexadecimal)\n";
  s += "  --help          show this text and exit\n";
  s += "  --version       show the version and exit\n";
  return s;
}

std::string version_text() { return "vr520-panel 0.1.0\n"; }

}  // namespace vr
