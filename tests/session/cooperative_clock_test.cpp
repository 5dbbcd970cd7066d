#include "link/session/cooperative_clock.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace vr {
namespace {

// Two loops with the render and link rhythms, and a coordinator that stops
// them at 100 ms; the log of who ran when must come out the same every run.
std::vector<std::string> run_two_loops() {
  CooperativeClock clock;
  std::vector<std::string> log;  // only one participant runs at a time
  const int main_id = clock.add_participant();
  const int render_id = clock.add_participant();
  const int link_id = clock.add_participant();
  clock.attach(main_id);
  bool stop = false;

  auto loop = [&](int id, const char* name, std::uint32_t period) {
    return std::thread([&clock, &log, &stop, id, name, period] {
      clock.attach(id);
      while (!stop) {
        log.push_back(std::string(name) + "@" + std::to_string(clock.now_ms()));
        clock.sleep_ms(period);
      }
      clock.leave();
    });
  };
  std::thread render = loop(render_id, "render", 20);
  std::thread link = loop(link_id, "link", 30);
  clock.sleep_ms(100);
  stop = true;
  log.push_back("stop@" + std::to_string(clock.now_ms()));
  clock.leave();
  render.join();
  link.join();
  return log;
}

TEST(CooperativeClock, InterleavesByWakeTimeAndRepeatsExactly) {
  const std::vector<std::string> expected = {
      "render@0", "link@0",   "render@20", "link@30",  "render@40", "render@60",
      "link@60",   "render@80", "link@90", "stop@100"};  // ties go to the first added
  for (int run = 0; run < 20; ++run) ASSERT_EQ(run_two_loops(), expected) << "run " << run;
}

TEST(CooperativeClock, SleepOfANonParticipantMovesNothing) {
  CooperativeClock clock;
  clock.sleep_ms(50);
  EXPECT_EQ(clock.now_ms(), 0u);
}

}  // namespace
}  // namespace vr
