// Reading back what a test wrote, and the one line of an export that
// changes with the moment it was taken.
#pragma once

#include <fstream>
#include <iterator>
#include <string>

namespace vr::test {

// The whole file, bytes as they are; empty when it cannot be read.
inline std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The text without its "# taken: <date>" line, which names the moment.
inline std::string undated(const std::string& text) {
  const auto at = text.find("# taken: ");
  if (at == std::string::npos) return text;
  const auto end = text.find('\n', at);
  return text.substr(0, at) + (end == std::string::npos ? std::string() : text.substr(end + 1));
}

}  // namespace vr::test
