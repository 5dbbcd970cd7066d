#include "app/vistar_app.h"

#include "app/panel_threads.h"
#include "app/stop_signals.h"
#include "app/vistar_dlg.h"

namespace vr {

CvistarApp::CvistarApp(int& argc, char** argv, Options options)
    : QApplication(argc, argv), options_(std::move(options)) {
  setApplicationName(QStringLiteral("vistar"));
  setApplicationVersion(QStringLiteral("1.0"));
}

CvistarApp::~CvistarApp() = default;

int CvistarApp::init_instance() {
  CvistarDlg panel(screen_, link_, threads_.get());
  StopSignals stop(&panel);
  connect(&stop, &StopSignals::stop_requested, &panel, &CvistarDlg::close_from_outside);
  panel.exec();
  // The window is gone at once; the process ends when the threads have:
  // the link may be inside a transfer of up to a second.
  processEvents();
  panel.join_threads();
  return 0;
}

}  // namespace vr
