// Virtual time shared by several threads, for running the link and render
// loops together faster than real time and with the same result every run.
//
// Exactly one participant runs at a time. When it sleeps, time jumps to the
// earliest wake-up among all participants and that one runs; ties go to
// the participant added first. Since no thread ever runs beside another,
// the interleaving depends only on the sleeps, never on the machine.
// A participant must not wait for another thread (a lock held across a
// sleep, a join) while it runs, or the program stops.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "link/clock.h"

namespace vr {

class CooperativeClock final : public Clock {
 public:
  // Reserves a participant; call from the coordinating thread, in a fixed
  // order, before the participants' threads start.
  int add_participant();
  // Called by the participant's own thread before its first use of the
  // clock; returns when it is this participant's turn.
  void attach(int participant);
  // Called by the participant's thread when it stops using the clock.
  void leave();

  std::uint32_t now_ms() override;
  void sleep_ms(std::uint32_t ms) override;

 private:
  struct Participant {
    std::uint64_t wake = 0;
    bool active = true;
  };
  int current() const;
  void schedule();  // with the lock held

  std::mutex lock_;
  std::condition_variable turn_;
  std::uint64_t now_ = 0;
  int running_ = -1;
  std::vector<Participant> participants_;
  std::vector<std::pair<std::thread::id, int>> threads_;
};

}  // namespace vr
