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

void say(std::string_view text) noexcept {
  try {
    std::string line;
    if (!program_name().empty()) line = program_name() + ": ";
    line += text;
    line += '\n';
    // Nobody may be reading any more (a closed pipe gives EPIPE, a closed
    // terminal EIO): the line is lost and the program goes on. Cleared, so
    // that the next line is tried afresh.
    if (std::fwrite(line.data(), 1, line.size(), stderr) != line.size()) std::clearerr(stderr);
  } catch (...) {
    // No memory for the line: nothing can be said, and nothing must stop.
  }
}

}  // namespace vr
