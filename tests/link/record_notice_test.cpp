// The link's record notice across threads: a waiter sees every tell, made
// before it sleeps or while it sleeps, and otherwise sleeps until its flag
// or its time-out ends the wait.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "link/record_notice.h"

namespace vr {
namespace {

constexpr auto safety = std::chrono::seconds(10);

TEST(LinkRecords, AWaiterSeesEachTellMadeBeforeOrWhileItSleeps) {
  LinkRecords records;
  std::atomic<bool> look{false};
  records.tell();
  records.tell();
  EXPECT_EQ(records.wait(0, look, std::nullopt), 2u) << "told before the wait: no sleep";

  std::atomic<bool> asleep{false};
  auto woken = std::async(std::launch::async, [&] {
    asleep.store(true);
    return records.wait(2, look, std::nullopt);
  });
  while (!asleep.load()) std::this_thread::yield();
  records.tell();
  ASSERT_EQ(woken.wait_for(safety), std::future_status::ready) << "a tell wakes the sleeper";
  EXPECT_EQ(woken.get(), 3u);
}

TEST(LinkRecords, OnlyTheFlagOrTheTimeOutEndsAWaitWithNothingNew) {
  LinkRecords records;
  std::atomic<bool> look{false};
  EXPECT_EQ(records.wait(0, look, 1u), 0u) << "a time-out gives the count unchanged";

  auto stopped = std::async(std::launch::async, [&] { return records.wait(0, look, std::nullopt); });
  records.wake();  // no flag raised: the waiter sleeps on
  EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  look.store(true);
  records.wake();
  ASSERT_EQ(stopped.wait_for(safety), std::future_status::ready);
  EXPECT_EQ(stopped.get(), 0u);
}

}  // namespace
}  // namespace vr
