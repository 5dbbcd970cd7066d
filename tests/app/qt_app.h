// The one application object the Qt tests of a process share. Without a
// platform given, the tests draw off screen.
#pragma once

#include <QApplication>

namespace vr::test {

inline QApplication& qt_app() {
  static QApplication* app = [] {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "panel_test";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
  }();
  return *app;
}

}  // namespace vr::test
