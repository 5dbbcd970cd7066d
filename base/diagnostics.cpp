#include "base/diagnostics.h"

#include <cstdio>
#include <string>

namespace vr {
namespace {

// The process's one name: set by main before any thread starts, read only
// afterwards.
std::string& program_name() {
  static std::string name;
  return name;
}

}  // namespace

void set_program_name(std::string_view name) { program_name() = name; }

void say(std::string_view text) {
  std::string line;
  if (!program_name().empty()) line = program_name() + ": ";
  line += text;
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace vr
