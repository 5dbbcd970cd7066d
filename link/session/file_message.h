// Error texts about one file, which name it once at their start.
#pragma once

#include <string>
#include <string_view>

namespace vr {

// "PATH: MESSAGE". libpcap's texts for a file it cannot open or create
// already start with the file's name; those are kept as they are.
inline std::string file_message(const std::string& path, std::string_view message) {
  if (message.size() > path.size() && message.starts_with(path) && message.substr(path.size()).starts_with(": "))
    return std::string(message);
  return path + ": " + std::string(message);
}

}  // namespace vr
