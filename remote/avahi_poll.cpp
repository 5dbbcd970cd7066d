#include "remote/avahi_poll.h"

#include <QSocketNotifier>
#include <QTimer>

#include <avahi-common/timeval.h>
#include <avahi-common/watch.h>

#include <algorithm>
#include <climits>

// Avahi's opaque handles, defined by the one who implements the poll.
struct AvahiWatch {
  int fd;
  AvahiWatchEvent wanted;
  AvahiWatchEvent happened = static_cast<AvahiWatchEvent>(0);
  AvahiWatchCallback callback;
  void* userdata;
  QSocketNotifier* read;
  QSocketNotifier* write;
  bool firing = false;  // inside its callback: a free waits for the call's end
  bool freed = false;
};

struct AvahiTimeout {
  QTimer* timer;
  AvahiTimeoutCallback callback;
  void* userdata;
  bool firing = false;
  bool freed = false;
};

namespace vr {
namespace {

void apply_events(AvahiWatch* w, AvahiWatchEvent events) {
  w->wanted = events;
  w->read->setEnabled((events & AVAHI_WATCH_IN) != 0);
  w->write->setEnabled((events & AVAHI_WATCH_OUT) != 0);
}

void fire(AvahiWatch* w, AvahiWatchEvent event) {
  w->happened = event;
  w->firing = true;
  w->callback(w, w->fd, event, w->userdata);
  w->firing = false;
  if (!w->freed) return;
  // Freed in its own callback: a notifier deleted inside its own signal
  // would pull the ground from under the dispatcher.
  w->read->deleteLater();
  w->write->deleteLater();
  delete w;
}

AvahiWatch* watch_new(const AvahiPoll*, int fd, AvahiWatchEvent events, AvahiWatchCallback callback, void* userdata) {
  auto* w = new AvahiWatch{fd,
                           events,
                           static_cast<AvahiWatchEvent>(0),
                           callback,
                           userdata,
                           new QSocketNotifier(fd, QSocketNotifier::Read),
                           new QSocketNotifier(fd, QSocketNotifier::Write)};
  QObject::connect(w->read, &QSocketNotifier::activated, [w] {
    fire(w, AVAHI_WATCH_IN);
  });
  QObject::connect(w->write, &QSocketNotifier::activated, [w] {
    fire(w, AVAHI_WATCH_OUT);
  });
  apply_events(w, events);
  return w;
}

void watch_update(AvahiWatch* w, AvahiWatchEvent events) { apply_events(w, events); }

AvahiWatchEvent watch_get_events(AvahiWatch* w) { return w->happened; }

void watch_free(AvahiWatch* w) {
  w->read->setEnabled(false);
  w->write->setEnabled(false);
  if (w->firing) {
    w->freed = true;
    return;
  }
  // Outside a callback (the client freed at exit, after the loop) there
  // may be no later pass of the loop to delete them.
  delete w->read;
  delete w->write;
  delete w;
}

// `when` is absolute on the wall clock, as avahi_elapse makes it; null
// leaves the time-out disarmed.
void arm(AvahiTimeout* t, const struct timeval* when) {
  if (when == nullptr) {
    t->timer->stop();
    return;
  }
  const AvahiUsec ahead = -avahi_age(when);
  const AvahiUsec ms = std::clamp<AvahiUsec>((ahead + 999) / 1000, 0, INT_MAX);
  t->timer->start(static_cast<int>(ms));
}

AvahiTimeout* timeout_new(const AvahiPoll*, const struct timeval* when, AvahiTimeoutCallback callback,
                          void* userdata) {
  auto* t = new AvahiTimeout{new QTimer, callback, userdata};
  t->timer->setSingleShot(true);
  t->timer->setTimerType(Qt::PreciseTimer);
  QObject::connect(t->timer, &QTimer::timeout, [t] {
    t->firing = true;
    t->callback(t, t->userdata);
    t->firing = false;
    if (!t->freed) return;
    t->timer->deleteLater();
    delete t;
  });
  arm(t, when);
  return t;
}

void timeout_update(AvahiTimeout* t, const struct timeval* when) { arm(t, when); }

void timeout_free(AvahiTimeout* t) {
  t->timer->stop();
  if (t->firing) {
    t->freed = true;
    return;
  }
  delete t->timer;
  delete t;
}

}  // namespace

QtAvahiPoll::QtAvahiPoll() : api_(std::make_unique<AvahiPoll>()) {
  api_->userdata = this;
  api_->watch_new = watch_new;
  api_->watch_update = watch_update;
  api_->watch_get_events = watch_get_events;
  api_->watch_free = watch_free;
  api_->timeout_new = timeout_new;
  api_->timeout_update = timeout_update;
  api_->timeout_free = timeout_free;
}

QtAvahiPoll::~QtAvahiPoll() = default;

const AvahiPoll* QtAvahiPoll::api() const { return api_.get(); }

}  // namespace vr
