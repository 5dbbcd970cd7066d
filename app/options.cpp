/*
 * Turns the program's arguments into an Options record, or into a refusal that says what was
 * wrong, and writes the help text. Arguments are read once from left to right, each matched
 * against the program's own options, then the toolkit's, and last taken as the file to open.
 * Options that depend on one another are compared after that pass, so their order on the command
 * line makes no difference. The small parsers judge form and range and keep no state; whether a
 * save folder can be written to is a separate question, put to the file system.
 */
#include "app/options.h"

#include <algorithm>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <vector>

#include "formats/image_file.h"

namespace vr {
namespace {

// At most four digits are read, so the value stays within 0xFFFF and the final cast loses nothing.
// "1209" builds up as 1, 18, 288, 4617, which is 0x1209.
std::optional<std::uint16_t> parse_hex16(std::string_view s) {
  // The prefix goes only when something follows it: a bare "0x" keeps its x and is refused below
  // as a non-digit. A removed prefix does not count towards the four digits.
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
  // Held without dashes, since toolkit_option strips them from the argument before comparing.
  std::string_view name;
  // Must be true where the value is a separate argument; otherwise parse_options would go on to
  // read that value as the file to open.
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
  // "-style=fusion" and "--style=fusion" both come down to "style". Without an '=' the find gives
  // npos, and substr then keeps the whole rest as the name.
  arg.remove_prefix(arg.starts_with("--") ? 2 : 1);
  const auto eq = arg.find('=');
  const std::string_view name = arg.substr(0, eq);
  for (const ToolkitOption& t : toolkit_options)
    if (t.name == name) return &t;
  return nullptr;
}

// A replay speed: a decimal number such as 0.5 or 8, with or without a
// trailing "x"; nothing for any other text (an exponent, a sign, "nan").
std::optional<double> parse_speed(std::string_view text) {
  // One suffix is dropped: "8x" becomes "8", while "8xx" keeps an x that the end test below
  // refuses.
  if (text.ends_with('x') || text.ends_with('X')) text.remove_suffix(1);
  // from_chars by itself would accept a minus sign, "nan" and "inf". Asking for a leading digit
  // shuts them out, and ".5" with them.
  if (text.empty() || !(text.front() >= '0' && text.front() <= '9')) return std::nullopt;
  double v = 0;
  // The fixed format stops at an exponent, so "1e1" reads as 1 with "e1" left over and fails the
  // end test. from_chars ignores the locale, so the decimal separator is a point everywhere.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::fixed);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // The range is left to the caller, which holds the number against the limits of ReplayControl.
  return v;
}

// The window's timers take a signed int of milliseconds.
constexpr std::uint32_t max_exit_after_ms = std::numeric_limits<int>::max();

}  // namespace

bool is_listen_address(std::string_view text) {
  // The last colon parts address from port, so the address may hold colons itself: "[::1]:5025"
  // gives the port "5025". Without a colon the whole text is the port.
  const auto colon = text.rfind(':');
  // ":5025" is refused, because the form without an address has no colon either.
  if (colon == 0) return false;
  const std::string_view port = colon == std::string_view::npos ? text : text.substr(colon + 1);
  // The length limit turns away zero-padded ports such as "005025", whose value alone would be in
  // range.
  return port.size() <= 5 && parse_option_number("--scpi", port, 65535, "port").ok();
}

std::optional<UsbId> parse_usb_id(std::string_view text) {
  // The first colon divides the text; a second one stays in the product part, where parse_hex16
  // refuses it.
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto vendor = parse_hex16(text.substr(0, colon));
  const auto product = parse_hex16(text.substr(colon + 1));
  // This tests whether both parts were read, not their values, so "0:0" is accepted as an id.
  if (!vendor || !product) return std::nullopt;
  return UsbId{*vendor, *product};
}

namespace {

// The options of a file that a long run appends to, and where they go.
struct LongOutputOptions {
  std::string_view file, replace, max_size, max_time;
  // Pointers to members of Options, so that one parsing branch can write to the fields of
  // whichever output matched.
  std::string Options::*path;
  bool Options::*replace_it;
  std::uint64_t Options::*max_bytes;
  std::uint32_t Options::*max_seconds;
};

// Both the parsing loop and the later check for a missing file name walk this table. A further
// output of this kind needs a row here and its four fields in Options.
constexpr LongOutputOptions long_outputs[] = {
    {"--record", "--record-replace", "--record-max-size", "--record-max-time", &Options::record,
     &Options::record_replace, &Options::record_max_bytes, &Options::record_max_seconds},
    {"--log-measurements", "--log-replace", "--log-max-size", "--log-max-time", &Options::log_measurements,
     &Options::log_replace, &Options::log_max_bytes, &Options::log_max_seconds},
};

}  // namespace

Result<HistoryBound> parse_history_bound(std::string_view text) {
  // The whole text must match, and this is the one way to get zero bounds: a zero inside a list,
  // as in "0,64MB", is refused below.
  if (text == "off" || text == "0") return HistoryBound{0, 0};
  // Starts from the defaults, so "2h" gives 7200 seconds and leaves the byte bound as it was.
  HistoryBound bound;
  // Each kind may come once, in either order; these flags refuse a list such as "10m,90s".
  bool seconds_given = false, bytes_given = false;
  const auto refuse = [&] {
    return failure("--history: expected off, a duration (90s, 10m, 2h) and/or a size (512kB, 64MB), got '" +
                   std::string(text) + "'");
  };
  std::string_view rest = text;
  while (true) {
    const std::size_t comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    // Catches an empty text, a doubled comma and a trailing one as in "10m,".
    if (item.empty()) return refuse();
    const char last = item.back();
    // The last letter decides the kind, and its case matters: "5M" is a size, "5m" is five
    // minutes.
    if (last == 'B' || last == 'k' || last == 'M' || last == 'G') {
      if (bytes_given) return refuse();
      // The B is dropped before parse_size, which gets "512k" for "512kB" and "512" for "512B".
      if (last == 'B') item.remove_suffix(1);
      const auto size = parse_size(item);
      if (!size || *size == 0) return refuse();
      bound.bytes = *size;
      bytes_given = true;
    } else {
      if (seconds_given) return refuse();
      std::uint32_t unit = 1;
      if (last == 's' || last == 'm' || last == 'h') {
        unit = last == 's' ? 1 : last == 'm' ? 60 : 3600;
        item.remove_suffix(1);
      }
      // The limit is divided by the unit before the multiplication below: hours may go up to 1176,
      // so the product stays within 4233600 seconds and cannot overflow 32 bits.
      const auto count = parse_option_number("--history", item, record_max_time_limit / unit, "units");
      if (!count || *count == 0) return refuse();
      bound.seconds = *count * unit;
      seconds_given = true;
    }
    if (comma == std::string_view::npos) break;
    rest = rest.substr(comma + 1);
  }
  return bound;
}

// A repeated option replaces its earlier value, except that faults add up and a second FILE is
// refused.
Result<Options> parse_options(std::span<const std::string_view> args) {
  Options o;
  // These two options have defaults that are also valid values: the record alone could not tell
  // "--scpi-idle-timeout 300" from no option at all, and the checks after the loop need to know.
  bool scpi_idle_timeout_given = false;
  bool replay_speed_given = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // An option with a value, as "--name value" or "--name=value".
    std::string_view value;
    // Moves `i` on when the value is a separate argument, so a branch calls it once, after the
    // name has matched. The next argument is taken whatever it looks like, so a value may begin
    // with a dash. For a matched name, false means that the value is missing.
    auto takes = [&](std::string_view name) {
      if (arg == name) {
        if (i + 1 >= args.size()) return false;
        value = args[++i];
        return true;
      }
      // Asking for '=' right after the name keeps "--record" from matching "--record-max-size".
      // Further '=' signs belong to the value, which may also be empty.
      if (arg.size() > name.size() && arg.starts_with(name) && arg[name.size()] == '=') {
        value = arg.substr(name.size() + 1);
        return true;
      }
      return false;
    };
    // Matches without consuming anything, which lets a branch tell "another option" from "this
    // option, but without its value".
    auto names = [&](std::string_view name) {
      return arg == name || (arg.starts_with(name) && arg.size() > name.size() && arg[name.size()] == '=');
    };
    // Returns at once: later arguments are not read and combinations are not checked, but a bad
    // argument before this one has already been refused.
    if (arg == "--help" || arg == "-h") {
      o.action = Options::Action::help;
      return o;
    }
    if (arg == "--version") {
      o.action = Options::Action::version;
      return o;
    }
    if (arg == "--list-devices") {
      o.action = Options::Action::list_devices;
      return o;
    }
    if (names("--usb")) {
      if (!takes("--usb")) return failure("--usb needs VID:PID, BUS/ADDRESS or serial=TEXT");
      o.usb = parse_usb_selector(value);
      if (!o.usb)
        return failure("--usb: expected VID:PID in hexadecimal, BUS/ADDRESS in decimal or serial=TEXT, got '" +
                       std::string(value) + "'");
      continue;
    }
    if (arg == "--simulate") {
      o.simulate = true;
      continue;
    }
    if (names("--replay") || names("--capture") || names("--save-on-exit")) {
      // Cut before the '=' so that one branch serves three options: "--capture=a=b.pcap" gives the
      // name "--capture" and the value "a=b.pcap".
      const std::string_view name = arg.substr(0, arg.find('='));
      // An empty name is refused because an empty string in these fields means that the option was
      // not given.
      if (!takes(name) || value.empty()) return failure(std::string(name) + " needs a file name");
      (name == "--replay" ? o.replay : name == "--capture" ? o.capture : o.save_on_exit) = value;
      continue;
    }
    if (names("--replay-speed")) {
      if (!takes("--replay-speed")) return failure("--replay-speed needs a speed (0.5 to 8)");
      const auto speed = parse_speed(value);
      // The limits come from ReplayControl, but the messages spell them out as text, so the two
      // have to be changed together.
      if (!speed || *speed < ReplayControl::min_speed || *speed > ReplayControl::max_speed)
        return failure("--replay-speed: expected a speed from 0.5 to 8 (as 0.5, 2 or 8x), got '" +
                       std::string(value) + "'");
      o.replay_speed = *speed;
      replay_speed_given = true;
      continue;
    }
    // The recording and the measurement log take the same four options.
    bool long_output = false;
    for (const LongOutputOptions& w : long_outputs) {
      if (names(w.file)) {
        if (!takes(w.file) || value.empty()) return failure(std::string(w.file) + " needs a file name");
        o.*w.path = value;
      } else if (arg == w.replace) {
        // Compared whole, since this option takes no value: "--record-replace=1" matches nothing
        // here and ends as an unknown option.
        o.*w.replace_it = true;
      } else if (names(w.max_size)) {
        if (!takes(w.max_size)) return failure(std::string(w.max_size) + " needs a size");
        const auto size = parse_size(value);
        // Zero is refused because a zero in the field stands for no limit, and the check after the
        // loop reads it as not given.
        if (!size || *size == 0)
          return failure(std::string(w.max_size) + ": expected bytes (with k, M or G), got '" + std::string(value) + "'");
        o.*w.max_bytes = *size;
      } else if (names(w.max_time)) {
        if (!takes(w.max_time)) return failure(std::string(w.max_time) + " needs seconds");
        // Held under the 32-bit millisecond clock's 49 days.
        const auto seconds = parse_option_number(w.max_time, value, record_max_time_limit, "seconds");
        if (!seconds) return seconds.status();
        if (*seconds == 0)
          return failure(std::string(w.max_time) + ": 0 is out of range (1 to " +
                         std::to_string(record_max_time_limit) + " seconds)");
        o.*w.max_seconds = *seconds;
      } else {
        // Goes on to the next row of the table, not to the next argument; a matched row falls out
        // below and sets `long_output`.
        continue;
      }
      long_output = true;
      break;
    }
    if (long_output) continue;
    if (names("--simulate-fault")) {
      if (!takes("--simulate-fault")) return failure("--simulate-fault needs KIND[@START_MS[+DURATION_MS]]");
      const auto fault = sim::parse_scheduled_fault(value);
      if (!fault) return failure("--simulate-fault: " + fault.cause());
      o.faults.push_back(*fault);
      continue;
    }
    if (names("--exit-after")) {
      if (!takes("--exit-after")) return failure("--exit-after needs a time in milliseconds");
      const auto ms = parse_option_number("--exit-after", value, max_exit_after_ms, "milliseconds");
      if (!ms) return ms.status();
      // Zero is kept as a real value here: the field is optional, so closing at once differs from
      // no time given.
      o.exit_after_ms = *ms;
      continue;
    }
    if (names("--scpi")) {
      if (!takes("--scpi")) return failure("--scpi needs [ADDR:]PORT");
      if (!is_listen_address(value))
        return failure("--scpi: expected [ADDR:]PORT, got '" + std::string(value) + "'");
      o.scpi = value;
      continue;
    }
    if (names("--scpi-idle-timeout")) {
      if (!takes("--scpi-idle-timeout")) return failure("--scpi-idle-timeout needs seconds");
      const auto seconds =
          parse_option_number("--scpi-idle-timeout", value, scpi_idle_timeout_limit, "seconds");
      if (!seconds) return seconds.status();
      if (*seconds == 0)
        return failure("--scpi-idle-timeout: 0 is out of range (1 to " + std::to_string(scpi_idle_timeout_limit) +
                       " seconds)");
      o.scpi_idle_timeout_s = *seconds;
      scpi_idle_timeout_given = true;
      continue;
    }
    if (names("--scpi-allow")) {
      if (!takes("--scpi-allow")) return failure("--scpi-allow needs CIDR[,CIDR...]");
      const auto networks = parse_allow_list(value);
      if (!networks) return failure("--scpi-allow: " + networks.cause());
      // A second --scpi-allow replaces the list of the first; the networks are not joined.
      o.scpi_allow = *networks;
      continue;
    }
    if (names("--history")) {
      if (!takes("--history")) return failure("--history needs DURATION, SIZE or off");
      const auto bound = parse_history_bound(value);
      if (!bound) return bound.status();
      o.history = *bound;
      continue;
    }
    if (arg == "--no-publish") {
      o.scpi_publish = false;
      continue;
    }
    if (arg == "--headless") {
      o.headless = true;
      continue;
    }
    // Tried after the program's own options, so a name known to both would be the program's.
    if (const ToolkitOption* t = toolkit_option(arg)) {
      // Skips the separate value, as "fusion" in "-style fusion". If the value is missing, `i`
      // passes the end and the loop simply stops.
      if (t->takes_value && arg.find('=') == std::string_view::npos) ++i;
      continue;
    }
    // Whatever begins with a dash is never taken as FILE; such a file can be given as "./-name".
    if (arg.starts_with("-")) return failure("unknown option '" + std::string(arg) + "'");
    // One file to open; its kind is told by its content when the program starts.
    if (!o.open_file.empty() || arg.empty()) return failure("unexpected argument '" + std::string(arg) + "'");
    o.open_file = arg;
  }
  // FILE is not counted, as it may turn out to be a recording and not a source to run on.
  const int sources = (o.usb ? 1 : 0) + (o.simulate ? 1 : 0) + (o.replay.empty() ? 0 : 1);
  if (sources > 1) return failure("--usb, --simulate and --replay choose the instrument: give one of them");
  for (const LongOutputOptions& w : long_outputs) {
    if (!(o.*w.path).empty()) continue;
    // Nonzero means given, because the parsing above refuses a zero for either limit.
    if (o.*w.max_bytes != 0 || o.*w.max_seconds != 0)
      return failure(std::string(w.max_size) + " and " + std::string(w.max_time) + " need " + std::string(w.file) +
                     " FILE");
    if (o.*w.replace_it) return failure(std::string(w.replace) + " needs " + std::string(w.file) + " FILE");
  }
  // A FILE given is told apart only when the program starts: a capture
  // takes the speed, anything else refuses it there.
  o.replay_speed_given = replay_speed_given;
  if (replay_speed_given && o.replay.empty() && o.open_file.empty())
    return failure("--replay-speed needs --replay FILE");
  // Refused even when the value equals the default, so an option that would have no effect does
  // not pass unnoticed.
  if (scpi_idle_timeout_given && o.scpi.empty()) return failure("--scpi-idle-timeout needs --scpi [ADDR:]PORT");
  if (o.scpi_allow && o.scpi.empty()) return failure("--scpi-allow needs --scpi [ADDR:]PORT");
  if (!o.scpi_publish && o.scpi.empty()) return failure("--no-publish needs --scpi [ADDR:]PORT");
  if (!o.faults.empty() && !o.simulate) return failure("--simulate-fault acts on the emulated instrument: add --simulate");
  // Judged by the name alone and before anything runs, so a wrong extension stops the start and
  // not the save at the end.
  if (!o.save_on_exit.empty() && image_format_for_path(o.save_on_exit) == ImageFormat::none)
    return failure("--save-on-exit: '" + o.save_on_exit +
                   "' does not end in an extension Save writes (bmp, jpg, gif, png)");
  return o;
}

Result<Options> parse_options(int argc, const char* const* argv) {
  std::vector<std::string_view> args;
  // Begins at 1 to leave out the program name. A null entry becomes an empty argument, which
  // parse_options refuses unless it stands as an option's value.
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
  return parse_options(args);
}

std::string save_folder_problem(const std::string& path) {
  const auto slash = path.rfind('/');
  // "shot.png" gives ".", "/shot.png" gives "/" and "/tmp/a/shot.png" gives "/tmp/a". The root
  // needs its own case, since cutting at position 0 would leave an empty name.
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  struct stat st {};
  // stat follows symbolic links, so a link to a folder counts as a folder.
  if (::stat(folder.c_str(), &st) != 0) return folder + ": " + std::strerror(errno);
  if (!S_ISDIR(st.st_mode)) return folder + ": not a folder";
  // Creating a file in a folder takes both write and search permission on it. The file itself is
  // not looked at, so one already there makes no difference.
  if (::access(folder.c_str(), W_OK | X_OK) != 0) return folder + ": " + std::strerror(errno);
  return {};
}

// Returns the text and leaves the printing to the caller. Limits and defaults in it, such as 300
// seconds or 0.5 to 8, are plain text and must be kept in step with the constants by hand.
std::string usage_text(std::string_view program) {
  std::string s = "Usage: " + std::string(program) + " [options] [FILE]\n";
  s += "The front panel of the VR-520 oscilloscope on USB.\n\n";
  s += "  FILE                  open a file read-only, told by its content: a capture is\n";
  s += "                        replayed as with --replay; a recording (CSV or HDF5) or\n";
  s += "                        a sigrok session of the panel's is shown for review\n";
  s += "                        (headless: one line of its kind, records, channels and\n";
  s += "                        span is printed)\n";
  s += "  --simulate            run on the emulated instrument instead of USB\n";
  s += "  --usb VID:PID         open the USB device with this vendor and product id\n";
  s += "                        (hexadecimal; default 1209:0001)\n";
  s += "  --usb BUS/ADDRESS     open the USB device at this bus number and address\n";
  s += "                        (decimal, as --list-devices and lsusb show them)\n";
  s += "  --usb serial=TEXT     open the instrument with this serial number\n";
  s += "  --list-devices        list the instruments present and whether they can be opened\n";
  s += "  --replay FILE         show a session recorded with --capture, on its timeline;\n";
  s += "                        headless, the program ends when the replay has ended\n";
  s += "                        (unless --scpi serves)\n";
  s += "  --replay-speed X      replay the whole timeline X times as fast (0.5 to 8)\n";
  s += "  --capture FILE        record the link session as a pcap file (Wireshark reads it)\n";
  s += "  --simulate-fault KIND[@START_MS[+DURATION_MS]]\n";
  s += "                        with --simulate: switch on a fault of the emulated\n";
  // The kinds come from the emulator's own list, so a new fault shows up here without a change to
  // this text.
  s += "                        instrument (repeatable; kinds: " + sim::fault_names() + ")\n";
  s += "  --exit-after MS       close the window after MS milliseconds, as \"Exit\" does\n";
  s += "  --save-on-exit FILE   save the screen picture to FILE when the window closes\n";
  s += "  --record FILE         append every new record of the channels shown to FILE (CSV,\n";
  s += "                        or HDF5 for a name ending in .h5 or .hdf5); an earlier\n";
  s += "                        recording there is continued, numbers going on;\n";
  s += "                        another kind of file is refused and left as it is\n";
  s += "  --record-replace      with --record: start FILE afresh, whatever it holds\n";
  s += "  --record-max-size SIZE  end the recording at SIZE bytes (suffix k, M or G)\n";
  s += "  --record-max-time S   end the recording after S seconds\n";
  s += "  --log-measurements FILE  append a row of every reading to FILE (CSV) for each\n";
  s += "                        new record of a channel shown; an earlier log with the\n";
  s += "                        same columns is continued, another file is refused\n";
  s += "  --log-replace         with --log-measurements: start FILE afresh\n";
  s += "  --log-max-size SIZE   end the log at SIZE bytes (suffix k, M or G)\n";
  s += "  --log-max-time S      end the log after S seconds\n";
  s += "  --scpi [ADDR:]PORT    serve SCPI remote control on this TCP port (5025 by\n";
  s += "                        convention; 0 lets the system choose), on 127.0.0.1\n";
  s += "                        unless an address is given\n";
  s += "  --scpi-idle-timeout S close an SCPI client silent for S seconds (default 300)\n";
  s += "  --scpi-allow CIDR[,CIDR...]  serve SCPI clients from these networks only\n";
  s += "                        (default: loopback, or the bound address's subnet)\n";
  s += "  --no-publish          do not announce the SCPI server over DNS-SD (Avahi), as\n";
  s += "                        is done when it listens on an address other than loopback\n";
  s += "  --history DURATION,SIZE  keep the last DURATION (90s, 10m, 2h) or SIZE (512kB,\n";
  s += "                        64MB) of the session to look back at, whichever is\n";
  s += "                        reached first (default 10m,64MB); off keeps none\n";
  s += "  --headless            run without a window or display (with --scpi, for\n";
  s += "                        automation); SIGINT, SIGTERM or SIGHUP ends it\n";
  s += "  --help                show this text and exit\n";
  s += "  --version             show the version and exit\n";
  return s;
}

}  // namespace vr
