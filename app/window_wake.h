// What wakes the window thread: at the end of each render cycle the render
// thread looks at what the window shows from other threads (a changed
// picture, the link's state and status, where a replayed capture is) and,
// when something moved, posts one call to the window's thread. While a call
// is pending no other is posted; the window takes the pending mark before
// it reads, so whatever moves after that posts again and nothing is missed.
// The render thread wakes every 20 ms whatever happens, so these looks cost
// nothing the window thread would feel; with nothing changing on screen,
// the window thread sleeps.
#pragma once

#include <QObject>

#include <atomic>
#include <cstdint>
#include <functional>

#include "link/link_control.h"
#include "link/session/replay_control.h"
#include "screen/screen_store.h"

namespace vr {

class WindowWake final : public CycleListener {
 public:
  // `react` runs on `target`'s thread for each call posted; it must call
  // taken() before it reads anything.
  WindowWake(ScreenStore& screen, LinkControl& link, QObject& target, std::function<void()> react);
  // Stops listening, once a look in progress has ended.
  ~WindowWake() override;
  WindowWake(const WindowWake&) = delete;
  WindowWake& operator=(const WindowWake&) = delete;

  // The replayed capture whose position the window shows; null for none.
  // It must outlive this, or be replaced first.
  void set_replay(const ReplayControl* replay) { replay_.store(replay, std::memory_order_release); }
  // From any thread: posts the call unless one is pending.
  void wake();
  void taken() { pending_.store(false, std::memory_order_release); }
  // How many calls have been posted.
  std::uint64_t posted() const { return posted_.load(std::memory_order_relaxed); }

  void cycle_ended(bool picture_changed) override;

 private:
  ScreenStore& screen_;
  LinkControl& link_;
  QObject& target_;
  std::function<void()> react_;
  std::atomic<const ReplayControl*> replay_{nullptr};
  std::atomic<bool> pending_{false};
  std::atomic<std::uint64_t> posted_{0};
  // The render thread's alone: what its last look saw.
  std::int32_t seen_state_ = -1;
  std::uint32_t seen_status_ = ~0u;
  std::int64_t seen_position_ = -1;
  std::int64_t seen_length_ = -1;
  bool seen_ended_ = false;
};

}  // namespace vr
