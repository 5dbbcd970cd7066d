// Avahi's main-loop abstraction (AvahiPoll) on the Qt event loop of the
// thread that makes it: file-descriptor watches are QSocketNotifiers and
// time-outs single-shot QTimers, so the client's callbacks run on that
// thread between other events and need no lock, and no thread is started
// for them. A watch or time-out may be freed inside its own callback:
// its Qt objects go at the next pass of the loop.
#pragma once

#include <memory>

struct AvahiPoll;

namespace vr {

class QtAvahiPoll {
 public:
  QtAvahiPoll();
  ~QtAvahiPoll();
  QtAvahiPoll(const QtAvahiPoll&) = delete;
  QtAvahiPoll& operator=(const QtAvahiPoll&) = delete;

  // For avahi_client_new; valid while this object lives, which must be
  // longer than every client made with it.
  const AvahiPoll* api() const;

 private:
  std::unique_ptr<AvahiPoll> api_;
};

}  // namespace vr
