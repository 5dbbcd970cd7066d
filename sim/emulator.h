// The emulated instrument as a transport: the link writes a request on
// pipe 3 and reads the answer from pipe 2, as it does with the USB device.
//
// A request is answered at once, while it is written; the answer waits in
// the instrument until read, in as many reads as the link makes, and a new
// request drops whatever of it was not read. A read with nothing to send
// waits for its time-out. The emulator's time is the clock's: with
// SystemClock it runs in real time, with VirtualClock in virtual time
// (waiting for a time-out then advances the clock instead of sleeping).
//
// Thread-safe: the link thread calls write and read while another thread
// flips faults or looks at the settings. No lock is held while waiting.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "link/clock.h"
#include "link/transport.h"
#include "sim/faults.h"
#include "sim/instrument.h"

namespace vr::sim {

class EmulatedInstrument final : public Transport {
 public:
  explicit EmulatedInstrument(Clock& clock, const SimConfig& config = {});

  int write(int pipe, const std::uint8_t* buffer, int length, int timeout_ms) override;
  int read(int pipe, std::uint8_t* buffer, int length, int timeout_ms) override;

  Faults& faults() { return faults_; }
  // Faults switched on and off at moments of the instrument's time (from
  // its creation), checked on every call.
  void schedule(FaultPlan plan);
  // A copy of the instrument's settings as they stand.
  Panel panel() const;

 private:
  std::uint64_t elapsed_ms();  // with lock_ held
  void wait(int timeout_ms);
  void follow_plan();
  // Waits out a silent fault's time-out; true when a planned end of the
  // silence came first, and the call then goes through.
  bool wait_out_silence(int timeout_ms);

  Clock& clock_;
  Faults faults_;
  mutable std::mutex lock_;
  FaultPlan plan_;
  Instrument instrument_;
  std::uint32_t last_tick_;
  std::uint64_t elapsed_ = 0;
  std::vector<std::uint8_t> answer_;
  std::size_t sent_ = 0;
  std::size_t stop_at_ = 0;  // answer_.size() unless a fault cuts it short
};

}  // namespace vr::sim
