#include "app/vistar_app.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>

#include "base/diagnostics.h"
#include "base/version.h"
#include "engine/panel_engine.h"
#include "engine/recorder.h"
#include "app/panel_settings.h"
#include "formats/screen_capture.h"
#include "app/stop_signals.h"
#include "app/vistar_dlg.h"
#include "link/session/replay.h"
#include "link/usb_transport.h"
#include "remote/remote_control.h"
#include "sim/emulator.h"

namespace vr {

CvistarApp::CvistarApp(int& argc, char** argv, Options options)
    : options_(std::move(options)),
      qt_(options_.headless ? std::make_unique<QCoreApplication>(argc, argv)
                            : std::make_unique<QApplication>(argc, argv)) {
  QCoreApplication::setApplicationName(QStringLiteral("vistar"));
  QCoreApplication::setApplicationVersion(QString::fromUtf8(version_text().data(), static_cast<qsizetype>(version_text().size())));
}

CvistarApp::~CvistarApp() = default;

bool CvistarApp::open_transport() {
  if (options_.simulate) {
    auto instrument = std::make_unique<sim::EmulatedInstrument>(clock_);
    if (!options_.faults.empty()) instrument->schedule(sim::FaultPlan(options_.faults));
    device_ = std::move(instrument);
  } else if (!options_.replay.empty()) {
    CaptureReader reader;
    const auto warn = [](const std::string& w) { say("warning: " + w); };
    if (const Status opened = reader.open(options_.replay, warn); !opened.ok()) {
      say(opened.cause());
      return false;
    }
    device_ = std::make_unique<ReplayTransport>(std::move(reader), clock_, &replay_control_, &link_);
  } else {
    // Each new reason for no link is said once on standard error; the
    // window shows the same text.
    auto usb = std::make_unique<UsbTransport>(
        options_.usb.value_or(UsbSelector{}), &link_.status,
        [](const std::string& message) { say(message); });
    if (usb->start_hotplug(waking_clock_)) engine_clock_ = &waking_clock_;
    device_ = std::move(usb);
  }
  transport_ = device_.get();

  if (!options_.capture.empty()) {
    // A capture that cannot be written is said once, in the window and on
    // standard error, and never stops the link.
    capture_writer_.on_error([this](const std::string& message) {
      say("capture stopped: " + message);
      link_.status.set(LinkCause::capture_failed, "capture stopped: " + message);
    });
    if (capture_writer_.open(options_.capture, options_.replay)) {
      capture_ = std::make_unique<CaptureTransport>(*device_, clock_, capture_writer_, wall_clock_us());
      transport_ = capture_.get();
    } else if (capture_writer_.refused()) {
      // Another session's file: starting would leave the user believing
      // this one is recorded.
      say(capture_writer_.error());
      return false;
    } else {
      say("no capture: " + capture_writer_.error());
      link_.status.set(LinkCause::capture_failed, "no capture: " + capture_writer_.error());
    }
  }
  return true;
}

bool CvistarApp::run_headless(Recording* recording) {
  RemoteControl remote(*threads_, link_, screen_);
  bool ok = options_.scpi.empty() || remote.start(options_.scpi);
  if (ok) {
    StopSignals stop(this);
    connect(&stop, &StopSignals::stop_requested, qt_.get(), &QCoreApplication::quit);
    if (options_.exit_after_ms)
      QTimer::singleShot(static_cast<int>(*options_.exit_after_ms), Qt::PreciseTimer, qt_.get(),
                         &QCoreApplication::quit);
    QCoreApplication::exec();
  }
  if (recording != nullptr) {
    recording->request_stop();
    recording->join();
    const RecordingStatus& st = recording->status();
    say("recording ended: " + st.end() + "; " + recording->path() + " holds " + std::to_string(st.records.load()) +
        " whole records");
  }
  threads_->request_stop();
  threads_->join();
  return ok;
}

int CvistarApp::init_instance() {
  if (!options_.save_on_exit.empty()) {
    const std::string problem = save_folder_problem(options_.save_on_exit);
    if (!problem.empty()) {
      say("--save-on-exit " + options_.save_on_exit + ": " + problem);
      return 1;
    }
  }
  if (!open_transport()) return 1;
  threads_ = std::make_unique<PanelEngine>(screen_, link_, *transport_, *engine_clock_);
  if (options_.headless) threads_->start();

  std::unique_ptr<Recording> recording;
  if (!options_.record.empty()) {
    recording = std::make_unique<Recording>(*threads_, clock_, options_.record,
                                            RecordLimits{options_.record_max_bytes, options_.record_max_seconds});
    std::string error;
    if (!recording->start(error)) {
      say("cannot record: " + error);
      if (options_.headless) {
        threads_->request_stop();
        threads_->join();
      }
      return 1;
    }
  }
  if (options_.headless) {
    const bool ok = run_headless(recording.get());
    capture_writer_.close();
    if (!ok) return 1;
    return save_on_exit();
  }

  PanelSettings settings;  // outlives the window, which writes it when it closes
  CvistarDlg panel(screen_, link_, threads_.get());
  if (recording) panel.adopt_recording(std::move(recording));
  panel.set_settings(&settings);
  if (replaying()) panel.set_replay_control(&replay_control_);
  // Beside the window, the server lives as long as the panel.
  RemoteControl remote(*threads_, link_, screen_);
  if (!options_.scpi.empty() && !remote.start(options_.scpi)) return 1;
  StopSignals stop(&panel);
  connect(&stop, &StopSignals::stop_requested, &panel, &CvistarDlg::close_from_outside);
  if (options_.exit_after_ms)
    QTimer::singleShot(static_cast<int>(*options_.exit_after_ms), Qt::PreciseTimer, &panel,
                       &CvistarDlg::close_from_outside);
  panel.exec();
  // The window is gone at once; the process ends when the threads have:
  // the link may be inside a transfer of up to a second.
  QCoreApplication::processEvents();
  panel.join_threads();
  capture_writer_.close();
  return save_on_exit();
}

int CvistarApp::save_on_exit() {
  if (!options_.save_on_exit.empty()) {
    const Status saved = save_screen(screen_, options_.save_on_exit);
    if (!saved.ok()) {
      say(saved.cause());
      return 1;
    }
  }
  return 0;
}

}  // namespace vr
