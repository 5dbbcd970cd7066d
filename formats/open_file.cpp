/*
 * Tells a file's kind from signatures in its content and loads the kinds that are held in memory.
 * what_file reads what it needs through its own descriptor, closes that, and only then decides.
 * read_held_file asks it first and hands the path, not the descriptor, to the reader of that kind.
 * A failure from either step goes back to the caller as it is.
 */
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "formats/held_readers.h"
#include "formats/recording_csv.h"
#include "formats/recording_h5.h"
#include "formats/sigrok_session.h"

namespace vr {
namespace {

// The first bytes of a pcap file in either byte order, micro- or nanoseconds.
constexpr std::array<std::array<std::uint8_t, 4>, 4> pcap_magics{{
    {0xd4, 0xc3, 0xb2, 0xa1}, {0xa1, 0xb2, 0xc3, 0xd4}, {0x4d, 0x3c, 0xb2, 0xa1}, {0xa1, 0xb2, 0x3c, 0x4d}}};
constexpr std::string_view hdf5_signature{"\x89HDF\r\n\x1a\n", 8};
constexpr std::string_view zip_signature{"PK\x03\x04", 4};

// Up to `n` bytes at `offset`; fewer at the file's end.
std::string read_at(int fd, std::size_t n, off_t offset) {
  std::string out(n, '\0');
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::pread(fd, out.data() + got, n - got, offset + static_cast<off_t>(got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  // Cut to what arrived, so that callers can tell a short file by the size and never compare the
  // zero padding as content.
  out.resize(got);
  return out;
}

}  // namespace

Result<FileKind> what_file(const std::string& path) {
  if (Status readable = readable_regular_file(path); !readable.ok()) return readable;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return failure(path + ": " + std::strerror(errno));
  const std::string head = read_at(fd, record_header.size(), 0);
  // HDF5 puts its signature after a user block of 512, 1024, 2048, ... bytes.
  bool hdf5 = head.starts_with(hdf5_signature);
  // Tries 512, 1024 and so on up to 1 MiB, 12 places at most, and stops at the first one the file
  // does not reach, as the later ones lie further still.
  for (off_t at = 512; !hdf5 && at <= (off_t{1} << 20); at *= 2) {
    const std::string there = read_at(fd, hdf5_signature.size(), at);
    if (there.size() < hdf5_signature.size()) break;
    hdf5 = there == hdf5_signature;
  }
  ::close(fd);
  if (head.empty()) return failure(path + ": the file is empty");
  // Decided before the other signatures, because a user block may begin with any bytes, even those
  // of another kind.
  if (hdf5) return FileKind::hdf5;
  for (const auto& magic : pcap_magics)
    if (head.size() >= 4 && std::memcmp(head.data(), magic.data(), 4) == 0) return FileKind::capture;
  if (head.starts_with(zip_signature)) {
    // The signature only shows that this is a zip archive; its contents decide whether it is a
    // session.
    const Status session = sigrok_session_archive(path);
    if (session.ok()) return FileKind::sigrok_session;
    return failure(path + ": a zip archive that is not a sigrok session (" + session.cause() + ")");
  }
  // Equality needs the whole header: a shorter file gives a shorter head and does not match.
  if (head == record_header) return FileKind::csv_recording;
  return failure(path + ": not a capture, a recording or a sigrok session (its first bytes are none of theirs)");
}

Result<HeldFile> read_held_file(const std::string& path) {
  const Result<FileKind> kind = what_file(path);
  if (!kind) return kind.status();
  switch (*kind) {
    case FileKind::hdf5: return read_h5_recording(path);
    case FileKind::csv_recording: return read_csv_recording(path);
    case FileKind::sigrok_session: return read_sigrok_session(path);
    // Leaves the switch for the failure below. Without a default case, a compiler can warn when a
    // new kind is not handled here.
    case FileKind::capture: break;
  }
  return failure(path + ": a capture, which is replayed rather than held");
}

}  // namespace vr
