// The Qt application the painting benchmarks need, made once, on the
// offscreen platform unless another is given.
#pragma once

#include <QGuiApplication>

namespace vr::bench {

inline void need_gui() {
  static QGuiApplication* app = [] {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "vr520-bench";
    static char* argv[] = {name, nullptr};
    return new QGuiApplication(argc, argv);
  }();
  (void)app;
}

}  // namespace vr::bench
