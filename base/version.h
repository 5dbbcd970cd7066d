// The program's version: the project version CMake was given, the one
// --version, the SCPI *IDN? reply, the About box and the package show.
#pragma once

#include <string>
#include <string_view>

namespace vr {

// "MAJOR.MINOR.PATCH", such as "0.1.0".
std::string_view version_text();

// "PROGRAM VERSION\n", the first line --version prints.
std::string version_line(std::string_view program);

}  // namespace vr
