// Captures for the session tests: hand-made ones of chosen transfers, and
// helpers to look into a capture's bytes.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "link/session/capture.h"
#include "link/session/capture_reader.h"

namespace vr::test {

using Bytes = std::vector<std::uint8_t>;

inline std::string temp_file(const std::string& name) {
  return (std::filesystem::temp_directory_path() / ("vr520-" + std::to_string(::getpid()) + "-" + name)).string();
}

inline Bytes read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline void write_bytes(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

// Where each record starts, and the end of the file last.
inline std::vector<std::size_t> record_offsets(const Bytes& file) {
  std::vector<std::size_t> at;
  std::size_t p = 24;
  while (p + 16 <= file.size()) {
    at.push_back(p);
    const std::size_t caplen = file[p + 8] | (file[p + 9] << 8) | (file[p + 10] << 16) |
                               (static_cast<std::size_t>(file[p + 11]) << 24);
    p += 16 + caplen;
  }
  at.push_back(p);
  return at;
}

// The usbmon header of the record at `offset`, to change a field in place.
inline std::uint8_t* usbmon_at(Bytes& file, std::size_t offset) { return file.data() + offset + 16; }

// A hand-made capture: each transfer as its submission and completion.
class CaptureBuilder {
 public:
  explicit CaptureBuilder(const std::string& path) : path_(path) { writer_.open(path); }
  // A transfer starting at `start_us` and lasting `duration_us`.
  CaptureBuilder& transfer(Transfer::Kind kind, std::int64_t start_us, std::int64_t duration_us,
                           const Bytes& data = {}, int result = -1) {
    const bool in = kind == Transfer::Kind::read;
    UsbmonHeader s;
    s.id = next_id_++;
    s.type = 'S';
    s.endpoint = in ? endpoint_bulk_in : endpoint_bulk_out;
    s.status = usb_status_pending;
    set_time(s, start_us);
    s.length = in ? 8192 : static_cast<std::uint32_t>(data.size());
    writer_.write_packet(s, in ? Bytes{} : data);
    UsbmonHeader c = s;
    c.type = 'C';
    c.status = usb_status_ok;
    set_time(c, start_us + duration_us);
    c.length = static_cast<std::uint32_t>(result >= 0 ? result : static_cast<int>(data.size()));
    writer_.write_packet(c, in ? data : Bytes{});
    return *this;
  }
  std::string done() {
    writer_.close();
    return path_;
  }
  static void set_time(UsbmonHeader& h, std::int64_t us) {
    h.seconds = us / 1000000;
    h.microseconds = static_cast<std::int32_t>(us % 1000000);
  }

 private:
  std::string path_;
  PcapWriter writer_;
  std::uint64_t next_id_ = 1;
};

}  // namespace vr::test
