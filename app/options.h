// The program's command line: one plain parse into a record, so that a new
// option is one more case here. Options the toolkit takes itself (single
// dash, such as -platform or -display) are left to it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/parse_number.h"
#include "base/result.h"
#include "link/session/replay_control.h"
#include "link/usb_selector.h"
#include "remote/allow_list.h"
#include "sim/faults.h"

namespace vr {

struct UsbId {
  std::uint16_t vendor;
  std::uint16_t product;
  friend bool operator==(const UsbId&, const UsbId&) = default;
};

// The bound of the live session's history: the last `seconds` or `bytes`,
// whichever is reached first; either 0 keeps no history.
struct HistoryBound {
  std::uint32_t seconds = 600;
  std::uint64_t bytes = 64ull << 20;
  friend bool operator==(const HistoryBound&, const HistoryBound&) = default;
};

struct Options {
  enum class Action { run, help, version, list_devices };
  Action action = Action::run;
  std::optional<UsbSelector> usb;  // device to open instead of the default one
  bool simulate = false;     // the emulated instrument instead of USB
  std::string replay;        // a recorded session instead of an instrument
  double replay_speed = 1.0; // of the whole replayed timeline, as the replay bar offers (ReplayControl)
  bool replay_speed_given = false;
  std::string open_file;     // FILE: a capture to replay, or a recording or session to review
  std::string capture;       // record the session into this pcap file
  std::optional<std::uint32_t> exit_after_ms;  // close as "Exit" does, after this long
  std::string save_on_exit;  // save the screen picture here when the window closes
  std::string record;        // record every new record into this CSV file
  bool record_replace = false;  // start that file afresh, whatever it holds
  std::uint64_t record_max_bytes = 0;    // end the recording at this size (0: none)
  std::uint32_t record_max_seconds = 0;  // end the recording after this long (0: none)
  std::string log_measurements;  // append a row of readings per measured record to this CSV file
  bool log_replace = false;      // start that file afresh, whatever it holds
  std::uint64_t log_max_bytes = 0;    // end the log at this size (0: none)
  std::uint32_t log_max_seconds = 0;  // end the log after this long (0: none)
  std::vector<sim::ScheduledFault> faults;  // of the emulated instrument (--simulate)
  std::string scpi;          // "[ADDR:]PORT" of the remote-control server; empty: none
  std::uint32_t scpi_idle_timeout_s = 300;  // close a silent SCPI client after this long
  // --scpi-allow: the networks whose SCPI clients are served; not given,
  // the bound address decides (default_allowed).
  std::optional<std::vector<IpNetwork>> scpi_allow;
  bool scpi_publish = true;  // announce a server off loopback over DNS-SD (--no-publish: not)
  bool headless = false;     // no window and no display: the threads and the server only
  std::optional<HistoryBound> history;  // --history; when not given, the setting's
};

// The longest --scpi-idle-timeout, in seconds: a day.
inline constexpr std::uint32_t scpi_idle_timeout_limit = 24 * 3600;

// The longest --record-max-time and --log-max-time, in seconds: 49 days.
inline constexpr std::uint32_t record_max_time_limit = 49 * 24 * 3600;

// The licence, as --version (after the version line) and the About box state it.
inline constexpr std::string_view licence_notice =
    "Copyright (C) 2026 The VR-520 front panel developers\n"
    "License GPLv3+: GNU GPL version 3 or later <https://gnu.org/licenses/gpl.html>.\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n"
    "The Chinese glyphs come from GNU Unifont (GPL-2.0-or-later).\n";

// --history's value (and the setting's): "off" or "0", or a duration
// (90s, 10m, 2h; a bare number is seconds) and/or a size (512kB, 64MB,
// 1G: powers of 1000), comma separated. A bound not given keeps its
// default.
Result<HistoryBound> parse_history_bound(std::string_view text);

// `args` are the arguments after the program name. A refusal says why.
Result<Options> parse_options(std::span<const std::string_view> args);
Result<Options> parse_options(int argc, const char* const* argv);

// Whether `text` has the form "[ADDR:]PORT" with a port of 0..65535 (0: the
// system chooses). The address itself is checked when the server starts.
bool is_listen_address(std::string_view text);

// "VID:PID", each one to four hexadecimal digits, with or without 0x.
std::optional<UsbId> parse_usb_id(std::string_view text);

// Why --save-on-exit's folder cannot take the picture ("" when it can):
// missing, not a folder, or not writable. Checked at start-up, so a long
// session does not end in a failed save.
std::string save_folder_problem(const std::string& path);

std::string usage_text(std::string_view program);

}  // namespace vr
