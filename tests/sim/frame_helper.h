// Builds request frames and reads response frames byte by byte from the
// wire layout, independently of the emulator's own frame code, and talks
// to a transport the way the link does.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "link/transport.h"

namespace vr::test {

inline std::vector<std::uint8_t> request_frame(std::uint8_t command, std::uint8_t key,
                                               std::uint16_t sequence) {
  std::vector<std::uint8_t> f(128, 0);
  f[0] = command;
  f[1] = key;
  f[4] = 0x0A;  // marker 266, little-endian
  f[5] = 0x01;
  f[6] = static_cast<std::uint8_t>(sequence & 0xFF);
  f[7] = static_cast<std::uint8_t>(sequence >> 8);
  f[8] = 0xA5;  // trailer 0x55AA5AA5
  f[9] = 0x5A;
  f[10] = 0xAA;
  f[11] = 0x55;
  return f;
}

struct Response {
  int first_read = 0;  // bytes of the first 128-byte read
  int continuation_read = 0;
  std::vector<std::uint8_t> bytes;  // everything read

  std::uint8_t code() const { return bytes.at(0); }
  std::uint8_t type() const { return bytes.at(1); }
  int length() const { return bytes.at(2) | bytes.at(3) << 8; }
  int marker() const { return bytes.at(4) | bytes.at(5) << 8; }
  int sequence() const { return bytes.at(6) | bytes.at(7) << 8; }
  std::uint32_t trailer() const {
    const std::size_t at = static_cast<std::size_t>((length() + 11) & ~3);
    if (at + 4 > bytes.size()) return 0;
    return static_cast<std::uint32_t>(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16) |
           static_cast<std::uint32_t>(bytes[at + 3]) << 24;
  }
  std::uint8_t payload(std::size_t i) const { return bytes.at(8 + i); }
  std::vector<std::uint8_t> payload_bytes() const {
    const std::size_t end = std::min(bytes.size(), static_cast<std::size_t>(8 + length()));
    return {bytes.begin() + 8, bytes.begin() + static_cast<std::ptrdiff_t>(end)};
  }
  bool well_formed() const {
    return first_read == 128 && marker() == 266 && length() + 12 <= 8192 && trailer() == 0x55AA5AA5;
  }
};

// One exchange: write the request, read one block, then the rest of the
// frame in one read, as the length field asks.
inline Response exchange(Transport& t, std::uint8_t command, std::uint8_t key, std::uint16_t sequence,
                         int* written = nullptr) {
  std::vector<std::uint8_t> request = request_frame(command, key, sequence);
  const int w = t.write(pipe_out, request.data(), 128, 1000);
  if (written) *written = w;
  Response r;
  r.bytes.assign(8192, 0);
  r.first_read = t.read(pipe_in, r.bytes.data(), 128, 1000);
  if (r.first_read == 128) {
    const int length = r.bytes[2] | r.bytes[3] << 8;
    const int end = ((length + 11) & ~3) + 4;
    if (length + 12 <= 8192 && end > 128) {
      const int rest = (end + 127) / 128 * 128 - 128;
      r.continuation_read = t.read(pipe_in, r.bytes.data() + 128, rest, 1000);
    }
  }
  r.bytes.resize(static_cast<std::size_t>(std::max(r.first_read, 0) + std::max(r.continuation_read, 0)));
  if (r.bytes.size() < 8) r.bytes.resize(8, 0);
  return r;
}

}  // namespace vr::test
