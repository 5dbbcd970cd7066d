#include "formats/image_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

namespace vr {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string_view file_name_of(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// After the last dot of the file name; empty when there is none.
std::string_view extension_of(std::string_view path) {
  const std::string_view name = file_name_of(path);
  const auto dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
}

// errno's text, by the thread-safe call of either flavour of the C library.
[[maybe_unused]] const char* strerror_result(int result, const char* buffer) {
  return result == 0 ? buffer : nullptr;
}
[[maybe_unused]] const char* strerror_result(const char* result, const char*) { return result; }

// Without a trailing line break; a number where the system has no text.
std::string errno_text(int err) {
  char buffer[256] = {};
  const char* result = strerror_result(strerror_r(err, buffer, sizeof buffer), buffer);
  std::string text = result != nullptr ? std::string(result) : std::string();
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (!text.empty()) return text;
  char number[32];
  std::snprintf(number, sizeof number, "Unknown error 0x%0lX", static_cast<unsigned long>(code_for_errno(err)));
  return number;
}

int write_all(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

int write_in_place(const std::string& path, std::span<const std::uint8_t> bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return errno;
  int err = write_all(fd, bytes);
  if (::close(fd) != 0 && err == 0) err = errno;
  return err;
}

// A new file in the directory of `target`, created with the umask's rights.
int create_beside(const std::string& target, std::string& temp_path) {
  const auto slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  // ".", ".", 8 hex digits and ".part" around the name must still fit the
  // file-name limit; cut the name at a character, not inside one (UTF-8).
  constexpr std::size_t name_max = 255;
  constexpr std::size_t added = 1 + 1 + 8 + 5;
  if (name.size() > name_max - added) {
    std::size_t keep = name_max - added;
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    name.resize(keep);
  }
  std::random_device rng;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char tag[16];
    std::snprintf(tag, sizeof tag, "%08x", rng());
    temp_path = dir + "." + name + "." + tag + ".part";
    const int fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd >= 0 ? fd : -errno;
  }
  return -EEXIST;
}

// Returns 0 or errno.
int replace_file_errno(const std::string& path, std::span<const std::uint8_t> bytes) {
  if (path.empty()) return ENOENT;
  std::string target = path;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    if (char* real = ::realpath(path.c_str(), nullptr)) {
      target = real;
      std::free(real);
    }
  }
  const bool exists = ::stat(target.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) return EISDIR;
  if (exists && !S_ISREG(st.st_mode)) return write_in_place(target, bytes);

  std::string temp;
  const int fd = create_beside(target, temp);
  if (fd < 0) return -fd;
  int err = 0;
  if (exists && ::fchmod(fd, st.st_mode & 07777) != 0) err = errno;
  if (err == 0) err = write_all(fd, bytes);
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(temp.c_str(), target.c_str()) != 0) err = errno;
  if (err != 0) ::unlink(temp.c_str());
  return err;
}

}  // namespace

ImageFormat image_format_for_path(std::string_view path) {
  const std::string ext = lower(extension_of(path));
  if (ext == "bmp" || ext == "dib" || ext == "rle") return ImageFormat::bmp;
  if (ext == "jpg" || ext == "jpeg" || ext == "jpe" || ext == "jfif") return ImageFormat::jpeg;
  if (ext == "gif") return ImageFormat::gif;
  if (ext == "png") return ImageFormat::png;
  return ImageFormat::none;
}

std::string path_with_extension(std::string_view path, std::string_view extension) {
  std::string out(path);
  if (!extension_of(path).empty()) return out;
  // "shot." has no extension either; don't double its dot.
  if (!out.ends_with('.')) out += '.';
  out += extension;
  return out;
}

std::string path_with_filter_extension(std::string_view path, int filter_index) {
  if (filter_index < 1 || filter_index > static_cast<int>(save_filters.size())) return std::string(path);
  return path_with_extension(path, save_filters[static_cast<std::size_t>(filter_index - 1)].extension);
}

Status picture_failure(std::string_view path) {
  const std::string file(path);
  if (image_format_for_path(path) != ImageFormat::none)
    return failure("Cannot save " + file + ": the picture could not be encoded in that format", e_fail);
  // Appended piece by piece: "." + std::string(...) sets off GCC 12's
  // false -Wrestrict warning in an optimised build (GCC bug 105651).
  std::string known;
  for (std::size_t i = 0; i < save_filters.size(); ++i) {
    if (i > 0) known += i + 1 == save_filters.size() ? " or " : ", ";
    known += '.';
    known += save_filters[i].extension;
  }
  const std::string_view ext = extension_of(path);
  std::string what = "a name without an extension";
  if (!ext.empty()) {
    what = '.';
    what += ext;
    what += " is not a picture type";
  }
  return failure("Cannot save " + file + ": " + what + "; name it with " + known, e_fail);
}

Status write_failure(int err, std::string_view path) {
  if (err == 0) return {};
  const char* why = nullptr;
  switch (err) {
    case ENOENT: why = "the folder does not exist"; break;
    case ENOTDIR: why = "a part of the path is not a folder"; break;
    case EACCES:
    case EPERM: why = "you have no permission to write there"; break;
    case EROFS: why = "the disk is read-only"; break;
    case ENOSPC:
    case EDQUOT: why = "the disk is full"; break;
    case EISDIR: why = "that is a folder"; break;
    case ENAMETOOLONG: why = "the name is too long"; break;
    default: break;
  }
  return failure("Cannot write " + std::string(path) + ": " + (why != nullptr ? std::string(why) : errno_text(err)),
                 code_for_errno(err));
}

std::string failure_text(std::string_view what, const Status& failed) {
  std::string text = std::string(what) + ":\n";
  if (const auto code = failed.code()) {
    char hex[24];
    std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(*code));
    text += std::string(hex) + " - ";
  }
  return text + failed.cause();
}

std::string save_failure_text(const Status& failed) { return failure_text("Save image failed", failed); }

Status replace_file(const std::string& path, std::span<const std::uint8_t> bytes) {
  return write_failure(replace_file_errno(path, bytes), path);
}

}  // namespace vr
