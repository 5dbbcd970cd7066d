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

std::string errno_text(int err) {
  char buffer[256] = {};
  const char* text = strerror_result(strerror_r(err, buffer, sizeof buffer), buffer);
  return text != nullptr ? std::string(text) : std::string();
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

std::string error_message(std::uint32_t code) {
  if (code == e_fail) return "Unspecified error";
  if ((code & 0xFFFF0000u) == 0x80070000u) {
    std::string text = errno_text(static_cast<int>(code & 0xFFFFu));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (!text.empty()) return text;
  }
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "Unknown error 0x%0lX", static_cast<unsigned long>(code));
  return buffer;
}

std::string failure_text(std::string_view what, std::uint32_t code) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(code));
  return std::string(what) + ":\n" + hex + " - " + error_message(code);
}

std::string save_failure_text(std::uint32_t code) { return failure_text("Save image failed", code); }

std::string plain_failure(std::uint32_t code, std::string_view path) {
  const std::string file(path);
  if (code == e_fail) {
    if (image_format_for_path(path) != ImageFormat::none)
      return "Cannot save " + file + ": the picture could not be encoded in that format";
    std::string known;
    for (std::size_t i = 0; i < save_filters.size(); ++i) {
      if (i > 0) known += i + 1 == save_filters.size() ? " or " : ", ";
      known += "." + std::string(save_filters[i].extension);
    }
    const std::string_view ext = extension_of(path);
    const std::string what = ext.empty() ? "a name without an extension" : "." + std::string(ext) + " is not a picture type";
    return "Cannot save " + file + ": " + what + "; name it with " + known;
  }
  if ((code & 0xFFFF0000u) != 0x80070000u) return "Cannot write " + file + ": " + error_message(code);
  const int err = static_cast<int>(code & 0xFFFFu);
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
  return "Cannot write " + file + ": " + (why != nullptr ? std::string(why) : error_message(code));
}

std::string failure_text(std::string_view what, std::uint32_t code, std::string_view path) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(code));
  return std::string(what) + ":\n" + hex + " - " + plain_failure(code, path);
}

std::string save_failure_text(std::uint32_t code, std::string_view path) {
  return failure_text("Save image failed", code, path);
}

int replace_file(const std::string& path, std::span<const std::uint8_t> bytes) {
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

}  // namespace vr
