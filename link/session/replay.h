// Playing a recorded link session back as a transport.
//
// The capture is read as a stream (capture_reader.h). The n-th read gets
// the bytes of the n-th recorded read completion after its recorded
// duration; the n-th write gets the n-th recorded write's count after its
// duration. Transfers of the other kind met while looking for the next one
// wait in a short queue; when the queue is full the oldest is dropped, so
// a capture whose writes and reads are out of step costs bounded memory.
// The first read after each write starts a response frame: when its frame
// marker is 266, its sequence number is replaced by that of the request
// last written successfully, so a capture made by another version of the
// program (or a session that started at another sequence number) still
// replays.
//
// The replay ends as soon as either the recorded writes or the recorded
// reads run out; from then on every call fails at once: the instrument is
// gone. With a ReplayControl the window pauses it, changes its speed
// (durations are divided by it) and seeks; the transport reads the
// requests between transfers and writes the position; a seek after the end
// plays the capture again from there. A paused or sleeping
// replay still ends promptly when the link is asked to stop.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "link/clock.h"
#include "link/link_control.h"
#include "link/session/capture_reader.h"
#include "link/session/replay_control.h"
#include "link/transport.h"

namespace vr {

// A whole capture in memory, for tests and tools that look at a small one.
struct RecordedSession {
  std::vector<Transfer> writes;
  std::vector<Transfer> reads;
  std::size_t skipped = 0;  // packets of other endpoints, transfer types or malformed
  std::uint32_t span_ms = 0;  // first packet to last
  std::vector<std::string> warnings;
};

// Reads a whole capture file. A failure names the file and the fault
// (missing, not a pcap, another linktype).
Status load_capture(const std::string& path, RecordedSession& session);

class ReplayTransport final : public Transport {
 public:
  // How many transfers of one kind may wait while the other is looked for.
  static constexpr std::size_t max_waiting = 64;
  // The longest single sleep, so that a stop request is seen promptly.
  static constexpr std::uint32_t slice_ms = 50;

  // `control` and `link` may be null (no window; nobody to tell). `link`'s
  // stop request cuts sleeps and pauses short, and its status says when the
  // replay has ended.
  ReplayTransport(CaptureReader reader, Clock& clock, ReplayControl* control = nullptr,
                  LinkControl* link = nullptr);

  int write(int pipe, const std::uint8_t* buffer, int length, int timeout_ms) override;
  int read(int pipe, std::uint8_t* buffer, int length, int timeout_ms) override;

  // True once the replay has ended.
  bool exhausted() const { return ended_.load(std::memory_order_acquire); }
  // Transfers dropped because the other kind was missing for too long.
  std::size_t dropped() const { return dropped_; }

 private:
  // The next recorded transfer of `kind`, or nullptr when the replay has ended.
  const Transfer* take(Transfer::Kind kind);
  // Reads on until a transfer of `kind` waits; false at the end of the file.
  bool fill(Transfer::Kind kind);
  void between_transfers();
  void seek(std::int64_t to_ms);
  void wait(std::uint32_t recorded_ms);
  void end();
  bool stopping() const;

  CaptureReader reader_;
  Clock& clock_;
  ReplayControl* control_;
  LinkControl* link_;
  std::deque<Transfer> writes_;
  std::deque<Transfer> reads_;
  Transfer current_;
  std::size_t dropped_ = 0;
  bool at_end_ = false;  // the reader has nothing more
  std::atomic<bool> ended_{false};
  bool frame_start_ = false;
  std::uint16_t last_sequence_ = 0;
  bool have_sequence_ = false;
};

}  // namespace vr
