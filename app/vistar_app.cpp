#include "app/vistar_app.h"

#include "app/panel_engine.h"
#include "app/stop_signals.h"
#include "app/vistar_dlg.h"
#include "link/usb_transport.h"

namespace vr {

CvistarApp::CvistarApp(int& argc, char** argv, Options options)
    : QApplication(argc, argv), options_(std::move(options)) {
  setApplicationName(QStringLiteral("vistar"));
  setApplicationVersion(QStringLiteral("1.0"));
  const UsbId usb = options_.usb.value_or(UsbId{usb_default_vendor_id, usb_default_product_id});
  transport_ = std::make_unique<UsbTransport>(usb.vendor, usb.product);
  threads_ = std::make_unique<PanelEngine>(screen_, link_, *transport_, clock_);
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
