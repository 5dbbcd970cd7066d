/*
 * Gives the VR_VERSION text, bare or after a program's name.
 */
#include "base/version.h"

namespace vr {

std::string_view version_text() { return VR_VERSION; }

std::string version_line(std::string_view program) {
  return std::string(program) + " " + std::string(version_text()) + "\n";
}

}  // namespace vr
