// Error texts about one file, which name it once at their start.
#pragma once

#include <sys/stat.h>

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

// "a FIFO", "a directory", ...: what a file that is not a regular one is,
// from its st_mode, for a message that refuses it.
inline std::string_view file_kind(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "a special file";
}

}  // namespace vr
