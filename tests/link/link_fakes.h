// Test helpers for the link: a response-frame builder written byte by byte
// from the frame layout (independent of the code under test), and a
// scripted transport on a virtual clock.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "link/clock.h"
#include "link/transport.h"

namespace vr::testing {

using Bytes = std::vector<std::uint8_t>;

// What a response frame holds; built fluently, e.g.
// FrameSpec().type(4).sequence(3).payload(bytes).
struct FrameSpec {
  std::uint8_t code_ = 0x3C;
  std::uint8_t type_ = 9;
  std::uint16_t sequence_ = 1;
  Bytes payload_;
  std::optional<std::uint16_t> declared_length_;  // L in the header, if not payload size
  std::uint16_t marker_ = 266;
  std::uint32_t trailer_ = 0x55AA5AA5;

  FrameSpec& code(std::uint8_t v) { code_ = v; return *this; }
  FrameSpec& type(std::uint8_t v) { type_ = v; return *this; }
  FrameSpec& sequence(std::uint16_t v) { sequence_ = v; return *this; }
  FrameSpec& payload(Bytes v) { payload_ = std::move(v); return *this; }
  FrameSpec& declared_length(std::uint16_t v) { declared_length_ = v; return *this; }
  FrameSpec& marker(std::uint16_t v) { marker_ = v; return *this; }
  FrameSpec& trailer(std::uint32_t v) { trailer_ = v; return *this; }
};

// A response frame padded to whole 128-byte blocks.
inline Bytes response_frame(const FrameSpec& f) {
  std::size_t length = f.declared_length_ ? *f.declared_length_ : f.payload_.size();
  std::size_t trailer_at = (length + 11) / 4 * 4;
  std::size_t total = std::max(trailer_at + 4, 8 + f.payload_.size());
  total = (total + 127) / 128 * 128;
  Bytes b(total, 0);
  b[0] = f.code_;
  b[1] = f.type_;
  b[2] = static_cast<std::uint8_t>(length);
  b[3] = static_cast<std::uint8_t>(length >> 8);
  b[4] = static_cast<std::uint8_t>(f.marker_);
  b[5] = static_cast<std::uint8_t>(f.marker_ >> 8);
  b[6] = static_cast<std::uint8_t>(f.sequence_);
  b[7] = static_cast<std::uint8_t>(f.sequence_ >> 8);
  std::copy(f.payload_.begin(), f.payload_.end(), b.begin() + 8);
  for (int i = 0; i < 4; ++i) b[trailer_at + i] = static_cast<std::uint8_t>(f.trailer_ >> (8 * i));
  return b;
}

inline Bytes numbered(std::size_t n, unsigned seed = 1) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 31 + seed + i / 251);
  return b;
}

// Plays an instrument from a script on a virtual clock.
//
// Reads take bytes from a queue of pieces as they arrive, across piece
// boundaries, until the read has its length. A `gap` in the queue is a
// pause in which nothing arrives: a read that meets one waits its whole
// time-out and returns what it had (the gap is used up). With the queue
// empty a read waits its time-out, or, once the instrument is unplugged,
// fails at once. Writes succeed at once unless a scripted result says
// otherwise, and fail at once when unplugged.
class ScriptedTransport final : public Transport {
 public:
  struct WriteResult {
    int written = 128;
    std::uint32_t duration_ms = 0;
  };
  struct Read {
    int pipe, length, timeout_ms, result;
  };

  explicit ScriptedTransport(VirtualClock& clock) : clock_(clock) {}

  // The stream as pieces cut at `cuts` (offsets into the stream).
  void arrive(const Bytes& stream, const std::vector<std::size_t>& cuts = {}) {
    std::size_t from = 0;
    std::vector<std::size_t> sorted = cuts;
    std::sort(sorted.begin(), sorted.end());
    for (std::size_t cut : sorted) {
      if (cut <= from || cut >= stream.size()) continue;
      pieces_.push_back(Piece{Bytes(stream.begin() + from, stream.begin() + cut), Kind::bytes});
      from = cut;
    }
    pieces_.push_back(Piece{Bytes(stream.begin() + from, stream.end()), Kind::bytes});
  }
  void gap() { pieces_.push_back(Piece{{}, Kind::gap}); }
  // The instrument goes away once the bytes before this point are read.
  void unplug_here() { pieces_.push_back(Piece{{}, Kind::unplug}); }
  void script_write(WriteResult r) { write_script_.push_back(r); }
  // Called with each request written, so a test instrument can answer it.
  std::function<void(const Bytes& request)> on_write;
  void unplug(bool unplugged = true) { unplugged_ = unplugged; }

  int write(int pipe, const std::uint8_t* buffer, int length, int timeout_ms) override {
    WriteResult r{length, 0};
    if (unplugged_) {
      r = {0, 0};
    } else if (!write_script_.empty()) {
      r = write_script_.front();
      write_script_.pop_front();
    }
    requests.push_back(Bytes(buffer, buffer + length));
    write_pipes.push_back(pipe);
    write_times.push_back(clock_.now_ms());
    clock_.advance(std::min<std::uint32_t>(r.duration_ms, static_cast<std::uint32_t>(timeout_ms)));
    if (r.written == length && on_write) on_write(requests.back());
    return r.written;
  }

  int read(int pipe, std::uint8_t* buffer, int length, int timeout_ms) override {
    int got = 0;
    if (!pieces_.empty() && pieces_.front().kind == Kind::unplug) {
      pieces_.pop_front();
      unplugged_ = true;
    }
    if (unplugged_) {
      reads.push_back({pipe, length, timeout_ms, 0});
      return 0;
    }
    while (got < length) {
      if (pieces_.empty() || pieces_.front().kind != Kind::bytes) {
        if (!pieces_.empty() && pieces_.front().kind == Kind::unplug) break;  // the next call fails
        if (!pieces_.empty()) pieces_.pop_front();
        clock_.advance(static_cast<std::uint32_t>(timeout_ms));
        break;
      }
      Piece& p = pieces_.front();
      std::size_t n = std::min(p.bytes.size(), static_cast<std::size_t>(length - got));
      std::copy_n(p.bytes.begin(), n, buffer + got);
      got += static_cast<int>(n);
      p.bytes.erase(p.bytes.begin(), p.bytes.begin() + static_cast<std::ptrdiff_t>(n));
      if (p.bytes.empty()) pieces_.pop_front();
    }
    reads.push_back({pipe, length, timeout_ms, got});
    return got;
  }

  // Bytes still waiting to be read.
  std::size_t pending() const {
    std::size_t n = 0;
    for (const Piece& p : pieces_) n += p.bytes.size();
    return n;
  }

  std::vector<Bytes> requests;
  std::vector<int> write_pipes;
  std::vector<std::uint32_t> write_times;
  std::vector<Read> reads;

 private:
  enum class Kind { bytes, gap, unplug };
  struct Piece {
    Bytes bytes;
    Kind kind;
  };
  VirtualClock& clock_;
  std::deque<Piece> pieces_;
  std::deque<WriteResult> write_script_;
  bool unplugged_ = false;
};

}  // namespace vr::testing
