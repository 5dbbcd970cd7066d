// The application object: it owns the screen store, the link control
// record and the threads' parts, opens the front panel modally, and returns
// once the panel and every thread have ended.
#pragma once

#include <QApplication>

#include <memory>

#include "app/options.h"
#include "link/clock.h"
#include "link/link_control.h"
#include "link/transport.h"
#include "screen/screen_store.h"

namespace vr {

class PanelThreads;

class CvistarApp : public QApplication {
  Q_OBJECT
 public:
  CvistarApp(int& argc, char** argv, Options options);
  ~CvistarApp() override;

  // Runs the front panel; the program's exit status.
  int init_instance();

 private:
  Options options_;
  // Declared before the threads' parts: they outlive every thread.
  ScreenStore screen_;
  LinkControl link_;
  SystemClock clock_;
  std::unique_ptr<Transport> transport_;
  std::unique_ptr<PanelThreads> threads_;
};

}  // namespace vr
