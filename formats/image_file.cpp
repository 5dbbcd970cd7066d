#include "formats/image_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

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

// Why a write failed: errno, and the words to show in place of errno's
// where the system has none that fit.
struct WriteError {
  int err = 0;
  const char* why = nullptr;
};

// A descriptor closed when it goes.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// The kernel's limit on links followed in one path, past which ELOOP.
constexpr int max_links = 40;

const char* const refused_link = "a link owned by another user in a shared folder";

// fs.protected_symlinks' rule, kept whatever the machine's setting: in a
// sticky world-writable folder (/tmp) a link is followed only when it
// belongs to us or to the folder's owner, as anyone may plant one there.
bool may_follow(int folder, const struct stat& link) {
  if (link.st_uid == ::geteuid()) return true;
  struct stat st {};
  if (::fstat(folder, &st) != 0) return false;
  const bool shared = (st.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH);
  return !shared || st.st_uid == link.st_uid;
}

// The text of the link `name` in `folder`; empty on failure, with errno set.
std::string link_text(int folder, const std::string& name, std::size_t size_hint) {
  std::string text(size_hint + 1, '\0');
  for (;;) {
    const ssize_t n = ::readlinkat(folder, name.c_str(), text.data(), text.size());
    if (n < 0) return {};
    if (static_cast<std::size_t>(n) < text.size()) {
      text.resize(static_cast<std::size_t>(n));
      if (text.empty()) errno = ENOENT;
      return text;
    }
    text.resize(text.size() * 2);  // it grew since lstat
  }
}

// Pushes the names of `path` onto `pending`, the first on top; a trailing
// slash becomes a final ".", as the path names a folder.
void push_names(std::string_view path, std::vector<std::string>& pending) {
  std::vector<std::string> names;
  std::size_t at = 0;
  while (at < path.size()) {
    const std::size_t slash = std::min(path.find('/', at), path.size());
    if (slash > at) names.emplace_back(path.substr(at, slash - at));
    at = slash + 1;
  }
  if (path.ends_with('/') && !names.empty()) names.emplace_back(".");
  pending.insert(pending.end(), names.rbegin(), names.rend());
}

// Where `path` leads, found name by name as the kernel would and held by
// its folder's descriptor, so the file is made and renamed in the folder
// whose links were checked even if a name on the way is swapped meanwhile.
struct Place {
  Fd folder;
  std::string name;
  bool exists = false;
  struct stat st {};
};

WriteError find_place(const std::string& path, Place& place) {
  if (path.empty()) return {ENOENT};
  place.folder.reset(::open(path.front() == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (place.folder.get() < 0) return {errno};
  std::vector<std::string> pending;
  push_names(path, pending);
  if (pending.empty()) return {EISDIR};  // "/"
  int links = 0;
  while (!pending.empty()) {
    const std::string name = std::move(pending.back());
    pending.pop_back();
    const bool last = pending.empty();
    if (name == "." || name == "..") {
      if (name == "..") {
        place.folder.reset(::openat(place.folder.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (place.folder.get() < 0) return {errno};
      }
      if (last) return {EISDIR};
      continue;
    }
    struct stat st {};
    if (::fstatat(place.folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // A new file; one missing on the way is a missing folder.
      if (errno == ENOENT && last) {
        place.name = name;
        return {};
      }
      return {errno};
    }
    if (S_ISLNK(st.st_mode)) {
      if (++links > max_links) return {ELOOP};
      if (!may_follow(place.folder.get(), st)) return {EACCES, refused_link};
      const std::string text = link_text(place.folder.get(), name, static_cast<std::size_t>(st.st_size));
      if (text.empty()) return {errno};
      // A relative link goes on from its own folder, which is held.
      if (text.front() == '/') {
        place.folder.reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (place.folder.get() < 0) return {errno};
      }
      push_names(text, pending);
      if (pending.empty()) return {EISDIR};  // a link to "/"
    } else if (S_ISDIR(st.st_mode)) {
      if (last) return {EISDIR};
      // O_NOFOLLOW: a folder swapped for a link since fstatat is not followed.
      place.folder.reset(
          ::openat(place.folder.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (place.folder.get() < 0) return {errno};
    } else {
      if (!last) return {ENOTDIR};
      place.name = name;
      place.exists = true;
      place.st = st;
    }
  }
  return {};
}

// What a file that is neither a regular file nor a character device is,
// in words.
const char* not_a_file(mode_t mode) {
  if (S_ISFIFO(mode)) return "it is a pipe, not a file";
  if (S_ISSOCK(mode)) return "it is a socket, not a file";
  if (S_ISBLK(mode)) return "it is a disk device, not a file";
  return "it is not a file";
}

// A character device (/dev/null, /dev/full, a terminal) takes the bytes in
// place, as it cannot be renamed over. Opened without blocking, so one that
// would wait on open() cannot hang the program, and checked again once
// open in case it was swapped for something else.
WriteError write_device(const Place& place, std::span<const std::uint8_t> bytes) {
  const int fd = ::openat(place.folder.get(), place.name.c_str(),
                          O_WRONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return {errno};
  WriteError failed;
  struct stat st {};
  const int flags = ::fcntl(fd, F_GETFL);
  if (::fstat(fd, &st) != 0)
    failed = {errno};
  else if (!S_ISCHR(st.st_mode))
    failed = {EINVAL, not_a_file(st.st_mode)};
  else if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
    failed = {errno};
  else
    failed = {write_all(fd, bytes)};
  if (::close(fd) != 0 && failed.err == 0) failed = {errno};
  return failed;
}

// A new file named after `name` in `folder`, created with the umask's rights.
int create_beside(int folder, const std::string& target, std::string& temp_name) {
  std::string name = target;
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
    temp_name = "." + name + "." + tag + ".part";
    const int fd = ::openat(folder, temp_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd >= 0 ? fd : -errno;
  }
  return -EEXIST;
}

WriteError replace_file_error(const std::string& path, std::span<const std::uint8_t> bytes) {
  Place place;
  if (const WriteError found = find_place(path, place); found.err != 0) return found;
  if (place.exists && S_ISCHR(place.st.st_mode)) return write_device(place, bytes);
  if (place.exists && !S_ISREG(place.st.st_mode)) return {EINVAL, not_a_file(place.st.st_mode)};

  const int folder = place.folder.get();
  std::string temp;
  const int fd = create_beside(folder, place.name, temp);
  if (fd < 0) return {-fd};
  int err = 0;
  if (place.exists && ::fchmod(fd, place.st.st_mode & 07777) != 0) err = errno;
  if (err == 0) err = write_all(fd, bytes);
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::renameat(folder, temp.c_str(), folder, place.name.c_str()) != 0) err = errno;
  if (err != 0) ::unlinkat(folder, temp.c_str(), 0);
  return {err};
}

// A new file at `path`, never over one; see create_file.
WriteError create_file_error(const std::string& path, std::span<const std::uint8_t> bytes) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return {EEXIST};
  Place place;
  if (const WriteError found = find_place(path, place); found.err != 0) return found;
  if (place.exists) return {EEXIST};

  const int folder = place.folder.get();
  std::string temp;
  const int fd = create_beside(folder, place.name, temp);
  if (fd < 0) return {-fd};
  int err = write_all(fd, bytes);
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  bool renamed = false;
  if (err == 0) {
    renamed = ::renameat2(folder, temp.c_str(), folder, place.name.c_str(), RENAME_NOREPLACE) == 0;
    if (!renamed) err = errno;
    if (err == EINVAL || err == ENOSYS || err == ENOTSUP) {
      // A file system that cannot rename without replacing: the file is
      // made where it goes, still only if the name is free.
      const int out = ::openat(folder, place.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      err = out < 0 ? errno : write_all(out, bytes);
      if (out >= 0 && ::close(out) != 0 && err == 0) err = errno;
      if (out >= 0 && err != 0) ::unlinkat(folder, place.name.c_str(), 0);
    }
  }
  if (!renamed) ::unlinkat(folder, temp.c_str(), 0);
  return {err};
}

}  // namespace

std::string_view filter_extension(int filter_index) {
  if (filter_index < 1 || filter_index > static_cast<int>(save_filters.size())) return {};
  return save_filters[static_cast<std::size_t>(filter_index - 1)].extension;
}

std::string_view type_extension_for_path(std::string_view path) {
  switch (image_format_for_path(path)) {
    case ImageFormat::none: return {};
    case ImageFormat::bmp: return filter_extension(1);
    case ImageFormat::jpeg: return filter_extension(2);
    case ImageFormat::gif: return filter_extension(3);
    case ImageFormat::png: return filter_extension(4);
  }
  return {};
}

std::string dated_picture_name(const std::tm& when, std::string_view extension, int copy) {
  char name[64];
  std::snprintf(name, sizeof name, "vr520-%04d%02d%02d-%02d%02d%02d", when.tm_year + 1900, when.tm_mon + 1,
                when.tm_mday, when.tm_hour, when.tm_min, when.tm_sec);
  std::string out = name;
  if (copy >= 2) out += "-" + std::to_string(copy);
  out += '.';
  out += extension;
  return out;
}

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
  const std::string_view extension = filter_extension(filter_index);
  return extension.empty() ? std::string(path) : path_with_extension(path, extension);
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

namespace {

Status write_failure(int err, const char* why, std::string_view path) {
  if (err == 0) return {};
  if (why == nullptr) switch (err) {
    case ENOENT: why = "the folder does not exist"; break;
    case ENOTDIR: why = "a part of the path is not a folder"; break;
    case EACCES:
    case EPERM: why = "you have no permission to write there"; break;
    case EROFS: why = "the disk is read-only"; break;
    case ENOSPC:
    case EDQUOT: why = "the disk is full"; break;
    case EISDIR: why = "that is a folder"; break;
    case ENAMETOOLONG: why = "the name is too long"; break;
    case EEXIST: why = "a file of that name is there"; break;
    default: break;
  }
  return failure("Cannot write " + std::string(path) + ": " + (why != nullptr ? std::string(why) : errno_text(err)),
                 code_for_errno(err));
}

}  // namespace

Status write_failure(int err, std::string_view path) { return write_failure(err, nullptr, path); }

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

Status create_file(const std::string& path, std::span<const std::uint8_t> bytes) {
  const WriteError failed = create_file_error(path, bytes);
  return write_failure(failed.err, failed.why, path);
}

bool name_taken(const Status& failed) { return !failed.ok() && failed.code() == code_for_errno(EEXIST); }

Status replace_file(const std::string& path, std::span<const std::uint8_t> bytes) {
  const WriteError failed = replace_file_error(path, bytes);
  return write_failure(failed.err, failed.why, path);
}

}  // namespace vr
