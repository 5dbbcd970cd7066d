// SIGINT, SIGTERM and SIGHUP as an event of the window thread, so that a
// terminal, a closed ssh session or a script stops the program the way
// "Exit" does. SIGHUP ignored at start (nohup) stays ignored.
//
// The signals are blocked in every thread and read from a signalfd that
// the event loop watches: nothing runs in signal context. After the first,
// the window thread unblocks them, so a second one ends the process at once
// (its default action) even while the window waits for the threads. block() must run
// before any thread starts, so that every thread inherits the mask.
#pragma once

#include <QObject>

class QSocketNotifier;

namespace vr {

class StopSignals : public QObject {
  Q_OBJECT
 public:
  // Blocks the signals in the calling thread (and the threads it starts).
  static bool block();

  explicit StopSignals(QObject* parent);
  ~StopSignals() override;

 signals:
  void stop_requested(int signal_number);

 private:
  void read_signal();

  int fd_ = -1;
  int received_ = 0;
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace vr
