// What a shell command prints on standard output, for tests that check a
// file with a real reader (sigrok-cli, Python), and the environment such a
// reader runs in.
#pragma once

#include <cstdio>
#include <string>

namespace vr::test {

// The start of a command line that runs an installed reader (tshark,
// sigrok-cli) as on a clean machine: the C locale, and an empty folder
// for its home, its settings and its plugins, so that what this machine's
// user or packages added (a dissector in Wireshark's plugin folder, a
// profile) plays no part. tshark run as root ignores WIRESHARK_PLUGIN_DIR
// and loads the global plugins all the same; a test that must not see one
// disables its protocol as well.
inline std::string clean_tool_env(const std::string& empty_dir) {
  const std::string d = "'" + empty_dir + "'";
  return "env LC_ALL=C HOME=" + d + " XDG_CONFIG_HOME=" + d + " XDG_DATA_HOME=" + d + " WIRESHARK_CONFIG_DIR=" + d +
         " WIRESHARK_PLUGIN_DIR=" + d + " ";
}

inline std::string command_output(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

}  // namespace vr::test
