// The window on a 1920 x 1200 screen at the scale factor PANEL_TEST_SCALE
// (built once for each of 1, 1.5 and 2): its least size, a big size saved
// at a lower factor once restored, and the maximised window all fit the
// screen in device-independent pixels, every control inside.
#include <gtest/gtest.h>

#include <QFile>
#include <QScreen>
#include <QTest>

#include <cstdlib>
#include <memory>
#include <string>

#include "app/panel_settings.h"
#include "app/vistar_dlg.h"
#include "tests/app/qt_app.h"

// Starts Qt on a screen described by a configuration file, then measures one CvistarDlg against
// that screen's available area before showing, after restoring a saved size and when maximised.
// start_on_the_screen has to come before any other use of the application, as Qt takes the
// platform and scale factor from the environment when it is constructed.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace vr {
namespace {

#ifndef PANEL_TEST_SCALE
// Kept as text because it goes unchanged into the environment and the messages; atof turns it into
// a number where one is needed.
#define PANEL_TEST_SCALE "1"
#endif

// mkdtemp overwrites the X characters in place, so the name must be a writable array.
std::string make_temp_dir() {
  char name[] = "/tmp/window_fit_test.XXXXXX";
  return ::mkdtemp(name);
}

void start_on_the_screen() {
  static const bool done = [] {
    const std::string folder = make_temp_dir();
    const std::string config = folder + "/screens.json";
    QFile f(QString::fromStdString(config));
    if (f.open(QIODevice::WriteOnly))
      f.write(R"({"screens": [{"name": "wuxga", "x": 0, "y": 0, "width": 1920, "height": 1200,
                   "logicalDpi": 96, "logicalBaseDpi": 96}]})");
    f.close();
    // Set before qt_app, which puts in its own platform only when this variable is empty.
    qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + config.c_str());
    qputenv("QT_SCALE_FACTOR", PANEL_TEST_SCALE);
    test::qt_app();
    // The folder can go only now, since the file is read while the application is being
    // constructed.
    std::system(("rm -rf '" + folder + "'").c_str());
    return true;
  }();
  (void)done;
}

// Every control of the window lies inside it.
void expect_controls_inside(const QWidget& window, const char* when) {
  const QRect inside(QPoint(0, 0), window.size());
  // Direct children only: their geometry is in the window's coordinates, while that of deeper
  // widgets is relative to their own parent.
  for (const QWidget* w : window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (!w->isVisibleTo(&window)) continue;
    EXPECT_TRUE(inside.contains(w->geometry()))
        << when << ": " << w->metaObject()->className() << " at " << w->geometry().x() << "," << w->geometry().y()
        << " " << w->geometry().width() << " x " << w->geometry().height() << " in " << window.width() << " x "
        << window.height();
  }
}

TEST(WindowFit, FitsTheScreenAtTheScaleFactor) {
  start_on_the_screen();
  const std::string dir = make_temp_dir();
  const QString file = QString::fromStdString(dir + "/vr520-panel.ini");
  {
    // As saved at factor 1 on a bigger screen.
    PanelSettings saved(file);
    // Wider than the room at 1.5 (1280 x 800) and too large both ways at 2 (960 x 600).
    saved.set_window_size(QSize(1300, 640));
    saved.sync();
  }
  ScreenStore screen;
  LinkControl link;
  PanelSettings settings(file);
  auto panel = std::make_unique<CvistarDlg>(screen, link, nullptr);
  const QSize room = panel->screen()->availableGeometry().size();
  EXPECT_EQ(room, QSize(static_cast<int>(1920 / std::atof(PANEL_TEST_SCALE)),
                        static_cast<int>(1200 / std::atof(PANEL_TEST_SCALE))));
  // Takes the larger of the set minimum and the layout's hint in each direction.
  const QSize least = panel->minimumSize().expandedTo(panel->minimumSizeHint());
  EXPECT_LE(least.width(), room.width()) << "scale " << PANEL_TEST_SCALE;
  EXPECT_LE(least.height(), room.height()) << "scale " << PANEL_TEST_SCALE;

  // Given before show, so that the first exposed size is the restored one.
  panel->set_settings(&settings);
  panel->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
  EXPECT_LE(panel->width(), room.width()) << "restored, scale " << PANEL_TEST_SCALE;
  EXPECT_LE(panel->height(), room.height()) << "restored, scale " << PANEL_TEST_SCALE;
  expect_controls_inside(*panel, "restored");

  panel->showMaximized();
  // Lets pending resize and layout events through before measuring.
  QApplication::processEvents();
  EXPECT_LE(panel->width(), room.width()) << "maximised, scale " << PANEL_TEST_SCALE;
  EXPECT_LE(panel->height(), room.height()) << "maximised, scale " << PANEL_TEST_SCALE;
  expect_controls_inside(*panel, "maximised");
  // The panel was handed pointers and references to the locals above, so it is destroyed first,
  // and before its settings folder is removed.
  panel.reset();
  std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
}  // namespace vr
