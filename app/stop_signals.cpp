#include "app/stop_signals.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <QSocketNotifier>

namespace vr {
namespace {

// SIGHUP (the terminal or the ssh session closed) ends the program as
// SIGTERM does, unless it was ignored when the program started (nohup):
// a blocked signal is queued even when ignored, so it must stay out of the
// set to stay ignored. Nothing here changes its disposition, so every call
// gives the same set.
sigset_t stop_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  struct sigaction hangup {};
  if (sigaction(SIGHUP, nullptr, &hangup) == 0 && hangup.sa_handler != SIG_IGN) sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

bool StopSignals::block() {
  const sigset_t set = stop_set();
  return pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
}

StopSignals::StopSignals(QObject* parent) : QObject(parent) {
  const sigset_t set = stop_set();
  fd_ = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
  if (fd_ < 0) return;
  notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &StopSignals::read_signal);
}

StopSignals::~StopSignals() {
  delete notifier_;
  if (fd_ >= 0) ::close(fd_);
}

void StopSignals::read_signal() {
  signalfd_siginfo info{};
  while (::read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    // The second one: whoever sent it will not wait for the threads. Every
    // capture record is already whole in its file, so nothing is lost.
    if (++received_ > 1) ::_exit(128 + static_cast<int>(info.ssi_signo));
    // The window thread may now wait for the link to end its transfer; a
    // second signal must not wait with it, so it takes its default action.
    const sigset_t set = stop_set();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    emit stop_requested(static_cast<int>(info.ssi_signo));
  }
}

}  // namespace vr
