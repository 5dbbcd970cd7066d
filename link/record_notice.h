// How the threads that read each new channel record (the PC's measurements,
// a recording) learn that the link has decoded one: they sleep on a notice
// instead of copying the mirror on a clock, so with no instrument they never
// wake, and a record that comes while they work is seen as soon as they are
// done with the one before.
//
// A notice is a count of the payloads that brought a channel record, which
// only grows. A waiter keeps the count it last saw and sleeps until the
// count differs, its own flag is raised (a stop, or a new deadline to wait
// for), or its time-out passes. RecordNotice is the interface the readers
// wait on, so tests can make records in virtual time; LinkRecords is the
// link's, in the steady clock's time.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

namespace vr {

class RecordNotice {
 public:
  virtual ~RecordNotice() = default;
  // The count told so far.
  virtual std::uint64_t told() = 0;
  // Returns the count once it differs from `seen`, once `look` is raised
  // (the raiser then calls wake()), or when `timeout_ms` has passed on the
  // waiter's clock; with no time-out only the first two end it.
  virtual std::uint64_t wait(std::uint64_t seen, const std::atomic<bool>& look,
                             std::optional<std::uint32_t> timeout_ms) = 0;
  // Makes every waiter look at its flag: call after raising one.
  virtual void wake() = 0;
};

class LinkRecords final : public RecordNotice {
 public:
  // The link thread, once per payload that brought a channel record, after
  // it has left the mirror lock.
  void tell();
  std::uint64_t told() override;
  std::uint64_t wait(std::uint64_t seen, const std::atomic<bool>& look,
                     std::optional<std::uint32_t> timeout_ms) override;
  void wake() override;

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::uint64_t told_ = 0;
};

}  // namespace vr
