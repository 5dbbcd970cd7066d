// The application object: it owns the screen store, the link control
// record and the engine, and starts and stops the engine the same way in
// both modes. With a window it opens the front panel modally and returns
// once the panel and every thread have ended; headless, it runs the same
// threads and the remote-control server on a QCoreApplication, which needs
// no display, until a signal or --exit-after ends it.
#pragma once

#include <QCoreApplication>
#include <QObject>

#include <memory>

#include "app/current_engine.h"
#include "app/options.h"
#include "base/result.h"
#include "formats/held_file.h"
#include "link/clock.h"
#include "link/usb_transport.h"
#include "link/link_control.h"
#include "link/session/capture.h"
#include "link/session/replay_control.h"
#include "link/transport.h"
#include "screen/screen_store.h"

namespace vr {

class CvistarDlg;
class LiveMeasurements;
class MeasurementLog;
class PanelEngine;
class PanelSettings;
class Recording;
class SessionHistory;

class CvistarApp : public QObject {
  Q_OBJECT
 public:
  CvistarApp(int& argc, char** argv, Options options);
  ~CvistarApp() override;

  // Runs the front panel; the program's exit status.
  int init_instance();

  // Pause, speed and position of a replayed capture (--replay); unused otherwise.
  ReplayControl& replay_control() { return replay_control_; }
  bool replaying() const { return !options_.replay.empty(); }

 private:
  // The instrument the options choose (USB, emulated or a replay), with
  // the capture around it when one is asked for. False, with a message on
  // standard error, when a replay cannot be read.
  bool open_transport();
  // A new engine on the transport of the moment, made current; not started.
  void make_engine();
  // Both modes from here: starts the threads and the server, runs `panel`
  // (null headless: the event loop alone) until Exit, a signal or
  // --exit-after, then ends `recording` and `log` (either may be null)
  // with their reports and stops and joins the threads. The exit status; 1
  // when the server cannot listen.
  int run(CvistarDlg* panel, Recording* recording, MeasurementLog* log);
  // Saves the picture --save-on-exit asks for; the exit status.
  int save_on_exit();
  // FILE from the command line, told by its content: a capture becomes the
  // replay, a recording or session is read for review. -1 to go on, else
  // the exit status (headless, a held file's summary line ends the run).
  int open_given_file();
  // "Open..." in the window: a capture restarts the engine on its replay,
  // a held file goes to the review; a box says why a file cannot be
  // opened, and the session that ran goes on.
  void open_from_window(CvistarDlg& panel, const QString& path);
  // Stops and joins the engine as closing does, then starts a new one over
  // a replay of the capture at `path`. A capture that cannot be read fails
  // before anything stops.
  Status replay_instead(const std::string& path);
  // Hands a held file to the window's review.
  void review(CvistarDlg& panel, HeldFile file, const QString& name);

  Options options_;
  // The toolkit's application object: QApplication for the window,
  // QCoreApplication headless. Made before, and gone after, every part below.
  std::unique_ptr<QCoreApplication> qt_;
  // Declared before the threads' parts: they outlive every thread.
  ScreenStore screen_;
  LinkControl link_;
  ReplayControl replay_control_;
  SystemClock clock_;
  // The link thread's clock on USB with hot-plug: an arrival ends its
  // retry pause. Outlives the transport, whose hot-plug thread wakes it.
  // The render thread sleeps on clock_, plainly: nothing cuts its cycle short.
  WakingClock waking_clock_;
  Clock* usb_clock_ = &clock_;
  // The link's clock in a replay, which paces it on the capture's
  // timeline; null otherwise (the link runs on usb_clock_).
  Clock* link_clock_ = nullptr;
  std::unique_ptr<Transport> device_;
  PcapWriter capture_writer_;
  std::unique_ptr<Transport> capture_;
  Transport* transport_ = nullptr;  // device_ or capture_
  // The window's settings, read before the engine for the history's bound.
  std::unique_ptr<PanelSettings> settings_;
  // The records of the live session for the window to look back at; none
  // headless, where nothing reads them. Outlives the engine that fills it.
  std::unique_ptr<SessionHistory> history_;
  // What every reader holds, outliving each engine it forwards to.
  CurrentEngine current_;
  std::unique_ptr<PanelEngine> engine_;
  // The file under review, from FILE or "Open...".
  HeldFile reviewed_;
  // Every reading of both channels, for the window, the server and the
  // log; started and stopped with the engine.
  std::unique_ptr<LiveMeasurements> measurements_;
};

}  // namespace vr
