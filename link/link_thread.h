// The link thread: a small state machine that polls the instrument, decodes
// its responses into the shared mirror and keeps connection_state.
//
//   step 0  sync request (0xE1)        -> its outcome: 2, 7 or 8
//   step 1  poll request (0xD2)        -> its outcome: 2, 7 or 8
//   step 2  linked; sleep 80; read     -> its outcome: 3, 4, 5, 6 or 8
//   3, 4, 5 failed exchange: linked; sleep 30 -> 0
//   step 6  linked; process; sleep 30  -> 0 (resynchronise) or 1 (poll)
//   step 7  write timed out: sleep 30, then all of step 2
//   8 and above  offline; sleep 300    -> 0
//
// "linked" means: a connection_state of 0 becomes 1. Only a fast failure
// (step 8) drops it to 0; only a 'K' response raises it to 2.
//
// step() runs one step and needs no thread, so tests and the offline
// renderer drive the machine in virtual time. The mirror lock is held only
// while a response is decoded, never across a transfer or a sleep.
#pragma once

#include <cstdint>
#include <thread>

#include "link/clock.h"
#include "link/frames.h"
#include "link/link_control.h"
#include "link/mirror.h"
#include "link/transport.h"

namespace vr {

inline constexpr std::uint32_t link_settle_ms = 30;
inline constexpr std::uint32_t link_response_wait_ms = 80;
inline constexpr std::uint32_t link_offline_retry_ms = 300;

class LinkThread {
 public:
  LinkThread(LinkControl& control, SharedMirror& mirror, Transport& transport, Clock& clock);
  LinkThread(const LinkThread&) = delete;
  LinkThread& operator=(const LinkThread&) = delete;
  // Stops and joins a running thread.
  ~LinkThread();

  // Runs the step that link_step() names and stores the step it yields.
  void step();
  // Steps until control.stop_requested is set; checked before and after
  // every step.
  void run();

  // Starts a thread running run(); does nothing if one is running. A stop
  // requested before the start ends the thread at once.
  void start();
  // Requests the stop and waits for the thread to end: at most the step it
  // is running (two transfers and two sleeps, about 2.1 s).
  void stop_and_join();

  int link_step() const { return link_step_; }
  const FrameState& frames() const { return frames_; }

 private:
  int read_response();
  int process_response();
  void mark_linked();

  LinkControl& control_;
  SharedMirror& mirror_;
  Transport& transport_;
  Clock& clock_;
  FrameState frames_;
  int link_step_ = 0;
  std::thread thread_;
};

}  // namespace vr
