#include "app/vistar_app.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>

#include "app/panel_engine.h"
#include "app/screen_capture.h"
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
  QCoreApplication::setApplicationVersion(QStringLiteral("1.0"));
}

CvistarApp::~CvistarApp() = default;

bool CvistarApp::open_transport() {
  if (options_.simulate) {
    device_ = std::make_unique<sim::EmulatedInstrument>(clock_);
  } else if (!options_.replay.empty()) {
    RecordedSession recorded;
    std::string error;
    if (!load_capture(options_.replay, recorded, error)) {
      std::fprintf(stderr, "vr520-panel: %s\n", error.c_str());
      return false;
    }
    if (recorded.skipped > 0)
      std::fprintf(stderr, "vr520-panel: warning: %s: skipped %zu packets of other endpoints, transfer types or malformed\n",
                   options_.replay.c_str(), recorded.skipped);
    device_ = std::make_unique<ReplayTransport>(std::move(recorded), clock_);
  } else {
    const UsbId usb = options_.usb.value_or(UsbId{usb_default_vendor_id, usb_default_product_id});
    device_ = std::make_unique<UsbTransport>(usb.vendor, usb.product);
  }
  transport_ = device_.get();

  if (!options_.capture.empty()) {
    // A capture that cannot be written is said once and never stops the link.
    capture_writer_.on_error([](const std::string& message) {
      std::fprintf(stderr, "vr520-panel: capture stopped: %s\n", message.c_str());
    });
    if (capture_writer_.open(options_.capture)) {
      capture_ = std::make_unique<CaptureTransport>(*device_, clock_, capture_writer_, wall_clock_us());
      transport_ = capture_.get();
    } else {
      std::fprintf(stderr, "vr520-panel: no capture: %s\n", capture_writer_.error().c_str());
    }
  }
  return true;
}

bool CvistarApp::run_headless() {
  threads_->start();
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
  threads_->request_stop();
  threads_->join();
  return ok;
}

int CvistarApp::init_instance() {
  if (!open_transport()) return 1;
  threads_ = std::make_unique<PanelEngine>(screen_, link_, *transport_, clock_);
  if (options_.headless) {
    const bool ok = run_headless();
    capture_writer_.close();
    if (!ok) return 1;
    return save_on_exit();
  }

  CvistarDlg panel(screen_, link_, threads_.get());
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
    const std::uint32_t code = save_screen(screen_, options_.save_on_exit);
    if (code != save_ok) {
      std::fprintf(stderr, "vr520-panel: %s: %s\n", options_.save_on_exit.c_str(),
                   save_failure_text(code).c_str());
      return 1;
    }
  }
  return 0;
}

}  // namespace vr
