// The two transfer calls the link makes, as an interface: the USB backend,
// the emulated instrument, capture replay and test fakes all implement it.
#pragma once

#include <cstdint>

namespace vr {

inline constexpr int pipe_in = 2;   // bulk IN, instrument to PC
inline constexpr int pipe_out = 3;  // bulk OUT, PC to instrument

class Transport {
 public:
  virtual ~Transport() = default;
  // Each call moves at most `length` bytes through `pipe`, waits at most
  // `timeout_ms`, and returns the number of bytes transferred (0 on a
  // failure or a time-out with nothing moved). Never throws.
  virtual int write(int pipe, const std::uint8_t* buffer, int length, int timeout_ms) = 0;
  virtual int read(int pipe, std::uint8_t* buffer, int length, int timeout_ms) = 0;
};

}  // namespace vr
