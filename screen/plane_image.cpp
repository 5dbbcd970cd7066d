/*
 * Both overloads pass their pixel dimensions and raw bytes to one writer, which puts a short text
 * header before them.
 */
#include "screen/plane_image.h"

#include <cstdio>

namespace vr {
namespace {

bool write_p4(const std::string& path, int width, int height, const std::uint8_t* bytes, std::size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fprintf(f, "P4\n%d %d\n", width, height) > 0 && std::fwrite(bytes, 1, size, f) == size;
  // The file is closed even after a failed write, and the close result counts because buffered
  // bytes may fail only then.
  return std::fclose(f) == 0 && ok;
}

}  // namespace

bool write_pbm(const std::string& path, const Plane& plane) {
  return write_p4(path, screen_width, screen_height, plane.data(), plane.size());
}

bool write_pbm(const std::string& path, const Strip& strip) {
  return write_p4(path, 8 * strip_columns, screen_height, strip.data(), strip.size());
}

}  // namespace vr
