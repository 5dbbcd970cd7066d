// Playing a recorded link session back as a transport.
//
// The n-th read gets the bytes of the n-th recorded read completion after
// its recorded duration; the n-th write gets the n-th recorded write's
// count after its duration. The first read after each write starts a
// response frame: when its frame marker is 266, its sequence number is
// replaced by that of the request last written successfully, so a capture
// made by another version of the program (or a session that started at
// another sequence number) still replays. After the last recorded transfer
// every call fails at once: the instrument is gone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "link/clock.h"
#include "link/transport.h"

namespace vr {

struct RecordedTransfer {
  std::vector<std::uint8_t> data;  // read completions only
  int result = 0;                  // bytes transferred
  std::uint32_t duration_ms = 0;   // submission to completion
};

struct RecordedSession {
  std::vector<RecordedTransfer> writes;
  std::vector<RecordedTransfer> reads;
  std::size_t skipped = 0;  // packets of other endpoints, transfer types or malformed
  std::uint32_t span_ms = 0;  // first packet to last
};

// Reads a capture file. On failure returns false and sets `error` to a
// message naming the file and the fault (missing, not a pcap, another
// linktype, truncated).
bool load_capture(const std::string& path, RecordedSession& session, std::string& error);

class ReplayTransport final : public Transport {
 public:
  ReplayTransport(RecordedSession session, Clock& clock);

  int write(int pipe, const std::uint8_t* buffer, int length, int timeout_ms) override;
  int read(int pipe, std::uint8_t* buffer, int length, int timeout_ms) override;

  // True once every recorded transfer has been played.
  bool exhausted() const;

 private:
  RecordedSession session_;
  Clock& clock_;
  std::size_t next_write_ = 0;
  std::size_t next_read_ = 0;
  bool frame_start_ = false;
  std::uint16_t last_sequence_ = 0;
  bool have_sequence_ = false;
};

}  // namespace vr
