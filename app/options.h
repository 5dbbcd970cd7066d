// The program's command line: one plain parse into a record, so that a new
// option is one more case here. Options the toolkit takes itself (single
// dash, such as -platform or -display) are left to it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vr {

struct UsbId {
  std::uint16_t vendor;
  std::uint16_t product;
  friend bool operator==(const UsbId&, const UsbId&) = default;
};

struct Options {
  enum class Action { run, help, version, fail };
  Action action = Action::run;
  std::optional<UsbId> usb;  // device to open instead of the default one
  bool simulate = false;     // the emulated instrument instead of USB
  std::string replay;        // a recorded session instead of an instrument
  std::string capture;       // record the session into this pcap file
  std::optional<std::uint32_t> exit_after_ms;  // close as "Exit" does, after this long
  std::string save_on_exit;  // save the screen picture here when the window closes
  std::string scpi;          // "[ADDR:]PORT" of the remote-control server; empty: none
  bool headless = false;     // no window and no display: the threads and the server only
  std::string error;         // why the command line was refused (Action::fail)
};

// `args` are the arguments after the program name.
Options parse_options(std::span<const std::string_view> args);
Options parse_options(int argc, const char* const* argv);

// Whether `text` has the form "[ADDR:]PORT" with a port of 0..65535 (0: the
// system chooses). The address itself is checked when the server starts.
bool is_listen_address(std::string_view text);

// "VID:PID", each one to four hexadecimal digits, with or without 0x.
std::optional<UsbId> parse_usb_id(std::string_view text);

std::string usage_text(std::string_view program);
std::string version_text();

}  // namespace vr
