#include "formats/output_guard.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace vr {
namespace {

// The protected file that `st` is, if any.
const ProtectedFile* same_file(const struct stat& st, std::span<const ProtectedFile> protect) {
  for (const ProtectedFile& p : protect) {
    struct stat other {};
    if (!p.path.empty() && ::stat(p.path.c_str(), &other) == 0 && other.st_dev == st.st_dev &&
        other.st_ino == st.st_ino)
      return &p;
  }
  return nullptr;
}

Status refusal(const std::string& path, const ProtectedFile& p, const OutputWords& words) {
  return failure(path + ": is " + p.role + " (" + p.path + "); " + std::string(words.elsewhere));
}

Status system_failure(const std::string& path, int err) { return failure(path + ": " + std::strerror(err)); }

}  // namespace

GuardedFile& GuardedFile::operator=(GuardedFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    existed_ = other.existed_;
    size_ = other.size_;
  }
  return *this;
}

GuardedFile::~GuardedFile() {
  if (fd_ >= 0) ::close(fd_);  // the lock goes with the descriptor
}

int GuardedFile::release() { return std::exchange(fd_, -1); }

Status refuse_protected(const std::string& path, std::span<const ProtectedFile> protect, const OutputWords& words) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  if (const ProtectedFile* p = same_file(st, protect)) return refusal(path, *p, words);
  return {};
}

Result<GuardedFile> open_guarded_output(const std::string& path, std::span<const ProtectedFile> protect,
                                        const OutputWords& words) {
  // Looked at before it is opened: a FIFO or a device is not opened for
  // writing at all, and a protected file is not touched.
  struct stat before {};
  const bool existed = ::stat(path.c_str(), &before) == 0;
  if (!existed && errno != ENOENT) return system_failure(path, errno);
  if (existed && !S_ISREG(before.st_mode)) return failure(path + ": not a regular file");
  if (existed)
    if (const ProtectedFile* p = same_file(before, protect)) return refusal(path, *p, words);

  // Read and write, for a caller that continues what is there. Non-blocking
  // and checked again on the descriptor, as the name may have been
  // replaced since.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
  if (fd < 0) return system_failure(path, errno);
  GuardedFile file(fd, existed, 0);  // closed on each refusal below
  struct stat st {};
  if (::fstat(fd, &st) != 0) return system_failure(path, errno);
  if (!S_ISREG(st.st_mode)) return failure(path + ": not a regular file");
  if (const ProtectedFile* p = same_file(st, protect)) return refusal(path, *p, words);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return failure(path + ": " + std::string(words.busy));
    return system_failure(path, errno);
  }
  // A regular file never waits; writes go back to the ordinary mode.
  if (const int flags = ::fcntl(fd, F_GETFL); flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
    return system_failure(path, errno);
  // The size as the lock found it: whoever wrote before has finished.
  if (::fstat(fd, &st) != 0) return system_failure(path, errno);
  const auto size = static_cast<std::uint64_t>(st.st_size);
  return GuardedFile(file.release(), existed || size > 0, size);
}

}  // namespace vr
