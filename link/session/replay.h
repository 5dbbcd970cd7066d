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
// The replay keeps the capture's timeline, divided by the speed. The link
// runs on link_clock(), whose time moves by the link's own pauses and by
// each transfer's recorded duration, so the link's time-outs and pauses
// judge as they did live; the transport makes that time, and the capture's
// gaps the link's pauses did not fill, pass on the base clock divided by
// the speed. Nothing waits in real time beyond that: at 8 x a 20 s capture
// takes about 2.5 s, whatever the link's own pauses.
//
// The replay ends as soon as either the recorded writes or the recorded
// reads run out; from then on every call fails at once: the instrument is
// gone. With a ReplayControl the window pauses it, changes its speed (also
// in the middle of a wait: what is left of it goes at the new speed) and
// seeks; the transport reads the requests between transfers and writes the
// position; a seek after the end plays the capture again from there. A
// paused or sleeping replay still ends promptly when the link is asked to
// stop.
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

  // A machine that falls behind the timeline by more than this (busy, or
  // stopped in a debugger) goes on from where it is instead of rushing.
  static constexpr double max_lag_ms = 250;

  // `clock` is the base: the wall clock, or a virtual one in tests and the
  // offline renderer. `control` and `link` may be null (no window; nobody
  // to tell). `link`'s stop request cuts sleeps and pauses short, and its
  // status says when the replay has ended.
  ReplayTransport(CaptureReader reader, Clock& clock, ReplayControl* control = nullptr,
                  LinkControl* link = nullptr);
  ReplayTransport(const ReplayTransport&) = delete;
  ReplayTransport& operator=(const ReplayTransport&) = delete;

  int write(int pipe, const std::uint8_t* buffer, int length, int timeout_ms) override;
  int read(int pipe, std::uint8_t* buffer, int length, int timeout_ms) override;

  // True once the replay has ended.
  bool exhausted() const { return ended_.load(std::memory_order_acquire); }
  // Transfers dropped because the other kind was missing for too long.
  std::size_t dropped() const { return dropped_; }

  // The clock for the link thread that runs over this transport; only that
  // thread may use it. Its time starts at 0.
  Clock& link_clock() { return link_clock_; }

 private:
  class LinkClock final : public Clock {
   public:
    explicit LinkClock(ReplayTransport& replay) : replay_(replay) {}
    std::uint32_t now_ms() override { return static_cast<std::uint32_t>(replay_.link_ms_); }
    void sleep_ms(std::uint32_t ms) override { replay_.pass(ms, true); }

   private:
    ReplayTransport& replay_;
  };

  // The next recorded transfer of `kind`, or nullptr when the replay has ended.
  const Transfer* take(Transfer::Kind kind);
  // Reads on until a transfer of `kind` waits; false at the end of the file.
  bool fill(Transfer::Kind kind);
  // Starts the timeline and takes the window's requests; true when a seek
  // was taken.
  bool between_transfers();
  void seek(std::int64_t to_ms);
  // The capture's gap before `t` that the link's pauses left, then its
  // recorded duration, on the link's time.
  void play(const Transfer& t);
  // `ms` of the timeline pass: on the base clock divided by the speed, and
  // on the link's clock too when `link_time`.
  void pass(std::uint32_t ms, bool link_time);
  // Sleeps on the base clock until the timeline's present moment is due.
  void catch_up();
  // From now on the timeline goes from the base clock's present moment.
  void restart_timeline();
  double base_now();
  double speed() const;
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

  // The timeline, all on the link thread.
  LinkClock link_clock_{*this};
  std::uint64_t link_ms_ = 0;       // the link's time
  bool started_ = false;            // the timeline starts at the first transfer
  std::uint32_t base_last_ = 0;     // the base clock's last reading
  double base_ms_ = 0;              // the base clock's time since the start, unwrapped
  double due_ms_ = 0;               // when the present moment falls due, in base_ms_
  double due_speed_ = 1.0;          // the speed due_ms_ was reckoned at
  std::int64_t last_end_at_ms_ = 0; // the capture's moment of the last transfer played
  std::uint64_t last_end_link_ms_ = 0;  // the link's time then
  std::int64_t behind_ms_ = 0;      // the link's pauses beyond the capture's gaps, to make up
};

}  // namespace vr
