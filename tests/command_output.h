// What a shell command prints on standard output, for tests that check a
// file with a real reader (sigrok-cli, Python).
#pragma once

#include <cstdio>
#include <string>

namespace vr::test {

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
