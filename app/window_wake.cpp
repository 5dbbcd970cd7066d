#include "app/window_wake.h"

#include <QMetaObject>

#include <utility>

namespace vr {

WindowWake::WindowWake(ScreenStore& screen, LinkControl& link, QObject& target, std::function<void()> react)
    : screen_(screen), link_(link), target_(target), react_(std::move(react)) {
  // The window reads the link as it is now when it is made; only a change
  // from here wakes it.
  seen_state_ = link_.connection_state.load(std::memory_order_relaxed);
  seen_status_ = link_.status.version();
  screen_.cycle_notice.listen(this);
}

WindowWake::~WindowWake() { screen_.cycle_notice.forget(this); }

void WindowWake::wake() {
  if (pending_.exchange(true, std::memory_order_acq_rel)) return;
  posted_.fetch_add(1, std::memory_order_relaxed);
  // A call still queued when the target goes away is dropped with it.
  QMetaObject::invokeMethod(&target_, [this] { react_(); }, Qt::QueuedConnection);
}

void WindowWake::cycle_ended(bool picture_changed) {
  bool moved = picture_changed;
  const std::int32_t state = link_.connection_state.load(std::memory_order_relaxed);
  const std::uint32_t status = link_.status.version();
  if (state != seen_state_ || status != seen_status_) {
    seen_state_ = state;
    seen_status_ = status;
    moved = true;
  }
  if (const ReplayControl* replay = replay_.load(std::memory_order_acquire)) {
    const std::int64_t position = replay->position_ms.load();
    const std::int64_t length = replay->length_ms.load();
    const bool ended = replay->ended.load();
    if (position != seen_position_ || length != seen_length_ || ended != seen_ended_) {
      seen_position_ = position;
      seen_length_ = length;
      seen_ended_ = ended;
      moved = true;
    }
  }
  if (moved) wake();
}

}  // namespace vr
