// The window for daily use, on an off-screen display of 1920 x 1200 (or
// the same at twice the pixels with PANEL_TEST_DPR=2): zoom and resizing,
// the repaint of only what changed, the notice while no instrument is
// linked, the replay's controls, the remembered settings and Save's scale.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QContextMenuEvent>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPaintEvent>
#include <QPrintDialog>
#include <QCheckBox>
#include <QPushButton>
#include <QSlider>
#include <QStyleOptionSlider>
#include <QMouseEvent>
#include <QTest>
#include <QTimer>

#include <array>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/cursor_overlay.h"
#include "app/panel_settings.h"
#include "app/replay_bar.h"
#include "app/vistar_dlg.h"
#include "formats/screen_capture.h"
#include "link/session/replay_control.h"
#include "tests/app/qt_app.h"
#include "tests/app/screen_fixture.h"
#include "tests/app/when_open.h"

// Drives the real window with keys, clicks, a context menu and modal dialogs, and checks the
// pixels it shows, the values it leaves for the link and the replay, and the files it writes. A
// test puts data in by writing the canvas, publishing a layer and calling on_wake itself, since no
// render thread runs here; the event loop then runs so that painting is done before the result is
// grabbed. The display is described once per process, before the application exists, because Qt's
// platform plugin reads it only as it starts. The suppression keeps leaks reported in fontconfig
// from failing a run under LeakSanitizer.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace vr {
namespace {

#ifndef PANEL_TEST_DPR
#define PANEL_TEST_DPR 1
#endif
// Device pixels per logical pixel. Widget geometry is logical and a grabbed image is in device
// pixels, so positions are multiplied by this before a pixel is read.
constexpr int dpr = PANEL_TEST_DPR;

// Makes a new, empty folder and leaves its removal to the caller. mkdtemp writes the random
// letters over the X's, so the name has to be a writable array and not a pointer to a literal.
std::string make_temp_dir() {
  char name[] = "/tmp/window_zoom_test.XXXXXX";
  return ::mkdtemp(name);
}

// A screen large enough for the window at 3x, before the application starts.
void big_screen() {
  // The static's initialiser runs on the first call only; later tests of the same process find the
  // application running and change nothing.
  static const bool done = [] {
    const std::string folder = make_temp_dir();
    const std::string config = folder + "/screens.json";
    // The size is given in device pixels: at a ratio of 2 the screen is 3840 x 2400, which the
    // scale factor set below turns back into 1920 x 1200 logical pixels.
    QFile f(QString::fromStdString(config));
    if (f.open(QIODevice::WriteOnly))
      f.write(QStringLiteral(R"({"screens": [{"name": "big", "x": 0, "y": 0, "width": %1, "height": %2,
                   "logicalDpi": 96, "logicalBaseDpi": 96}]})")
                  .arg(1920 * dpr)
                  .arg(1200 * dpr)
                  .toUtf8());
    // Closed before the application starts, so that the text is on disk when the plugin reads it.
    f.close();
    // Both variables have to be set before the application is created; set afterwards they would
    // have no effect on it.
    qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + config.c_str());
    if (dpr != 1) qputenv("QT_SCALE_FACTOR", QByteArray::number(dpr));
    test::qt_app();  // reads the file as the platform starts
    std::system(("rm -rf '" + folder + "'").c_str());
    return true;
  }();
  (void)done;
}

// Gives each test a shown window with the fixture picture already painted, a link with no
// instrument, and a folder of its own for files.
class Window : public ::testing::Test {
 protected:
  void SetUp() override {
    big_screen();
    panel = std::make_unique<CvistarDlg>(screen, link, nullptr);
    panel->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
    // Taken before any zoom or stored setting can change it; later checks compare with this as the
    // size at 1x.
    default_size = panel->size();
    test::publish_fixture(screen);
    // Called directly in place of the posted wake. It takes the published picture, and the events
    // handled next paint it.
    panel->on_wake();
    QApplication::processEvents();
  }
  // Runs before the members are destroyed, so the window still exists while its folder is deleted.
  void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

  // The window's pixels in device pixels, and where screen pixel (x, y) is.
  QImage shown() { return panel->grab().toImage(); }
  // Maps a screen pixel to a point in what shown() returns. picture_rect is relative to the view
  // and the grab covers the whole dialog, hence the shift by the view's position. With the picture
  // at 10 and zoom 2, x = 40.5 gives 10 + 81 = 91, inside the 2-wide block 90 to 91 of screen
  // pixel 40; a half added to x or y keeps away from block edges.
  QPoint device_at(double x, double y) {
    const QRectF r = panel->picture_rect().translated(panel->screen_view()->pos());
    return QPoint(static_cast<int>((r.left() + x * r.width() / screen_width) * dpr),
                  static_cast<int>((r.top() + y * r.height() / screen_height) * dpr));
  }

  // The store and the link are declared before the window, which is built on them, so that they
  // are destroyed after it.
  ScreenStore screen;
  LinkControl link;
  std::unique_ptr<CvistarDlg> panel;
  QSize default_size;
  std::string dir = make_temp_dir();
};

TEST_F(Window, EachZoomShowsEveryScreenPixelAsOneSquareBlock) {
  // Size and place of these two controls before the first zoom, to hold against every later one.
  const QSize f1_size = panel->control(1002)->size();
  const QPoint exit_at = panel->control(1)->pos();
  for (int zoom : {1, 2, 3, 4}) {
    panel->set_zoom(zoom);
    // Lets the layout and the repaint happen before geometry and pixels are read.
    QApplication::processEvents();
    EXPECT_EQ(panel->zoom(), zoom);
    const QRectF r = panel->picture_rect();
    EXPECT_EQ(r.size(), QSizeF(screen_width * zoom, screen_height * zoom)) << zoom;
    // Floating point, so that halving an odd size keeps its half; the picture may then be off
    // centre by one pixel of rounding.
    const QSizeF view = panel->screen_view()->size();
    EXPECT_NEAR(r.center().x(), view.width() / 2, 1.0) << "centred, zoom " << zoom;
    EXPECT_NEAR(r.center().y(), view.height() / 2, 1.0) << "centred, zoom " << zoom;
    EXPECT_EQ(panel->control(1002)->size(), f1_size) << "controls keep their size";
    // right() is the view's last column, not the one after it, so greater means wholly outside the
    // view.
    EXPECT_GT(panel->control(1002)->x(), panel->screen_view()->geometry().right()) << "F1 right of the picture";
    EXPECT_EQ(panel->control(1)->pos(), exit_at) << "Exit stays";

    // Every device pixel of a block's first screen pixel shows its colour;
    // the pixel left of it keeps its own: no smoothing across the edge.
    const QImage image = shown();
    // Side of one screen pixel in device pixels: zoom 3 at a ratio of 2 gives blocks of 6 x 6.
    const int block = zoom * dpr;
    for (const test::Block& b : test::fixture_blocks()) {
      const QPoint at = device_at(b.x, b.y);
      for (int dy = 0; dy < block; ++dy)
        for (int dx = 0; dx < block; ++dx)
          ASSERT_EQ(image.pixel(at + QPoint(dx, dy)) & 0xFFFFFFu, b.rgb)
              << "zoom " << zoom << " block " << b.x << "," << b.y << " +" << dx << "," << dy;
      // Read on the block's bottom row, one device pixel to the left, which belongs to the
      // neighbouring screen pixel of the same row. A smoothed enlargement would show a mixture
      // here.
      EXPECT_EQ(image.pixel(at + QPoint(-1, block - 1)) & 0xFFFFFFu, test::expected_rgb(b.x - 1, b.y))
          << "zoom " << zoom << " left of block " << b.x << "," << b.y;
    }
  }
  panel->set_zoom(PanelSettings::fit_zoom);
  QApplication::processEvents();
  EXPECT_EQ(panel->zoom(), 0);
  const QRectF r = panel->picture_rect();
  const QSizeF view = panel->screen_view()->size();
  // Only one direction has to be filled: the other keeps a margin unless the view happens to be 4
  // : 3.
  EXPECT_TRUE(std::abs(r.width() - view.width()) <= 1 || std::abs(r.height() - view.height()) <= 1)
      << "Fit fills the panel one way";
  // The tolerance is one pixel of height, which moves the right-hand product by 4.
  EXPECT_NEAR(r.width() * 3, r.height() * 4, 4) << "and keeps 4 : 3";
}

TEST_F(Window, CtrlPlusMinusAndZeroStepTheZoomAndSendNoKey) {
  // Linked from the start, so that the key counts before and after are those of a connected
  // window.
  link.connection_state.store(connection_synchronised);
  const std::uint32_t presses = link.key_press_count.load();
  // keyClick delivers its events before it returns, so the zoom can be read at once. The steps go
  // 1, 2, 3, 2, 1.
  QTest::keyClick(panel.get(), Qt::Key_Plus, Qt::ControlModifier);
  EXPECT_EQ(panel->zoom(), 2);
  QTest::keyClick(panel.get(), Qt::Key_Equal, Qt::ControlModifier);  // "+" without Shift
  EXPECT_EQ(panel->zoom(), 3);
  QTest::keyClick(panel.get(), Qt::Key_Minus, Qt::ControlModifier);
  EXPECT_EQ(panel->zoom(), 2);
  QTest::keyClick(panel.get(), Qt::Key_0, Qt::ControlModifier);
  EXPECT_EQ(panel->zoom(), 1);
  EXPECT_EQ(panel->size(), default_size) << "1x is the window's own size";
  // The lower bound matters beyond the size: one step below 1 would be 0, which zoom() returns for
  // Fit.
  QTest::keyClick(panel.get(), Qt::Key_Minus, Qt::ControlModifier);
  EXPECT_EQ(panel->zoom(), 1) << "no smaller than 1x";
  EXPECT_EQ(link.key_press_count.load(), presses) << "no instrument key";
  // The same key without Ctrl has to raise the count by exactly one, which shows that the
  // unchanged count above was not a counter standing still.
  QTest::keyClick(panel.get(), Qt::Key_Plus);
  EXPECT_EQ(link.key_press_count.load(), presses + 1) << "plain + is still the instrument's";
}

TEST_F(Window, TheContextMenuZoomChoosesAndShowsTheScale) {
  panel->set_zoom(3);
  QStringList items;
  QString checked;
  // Armed before the menu opens, because the menu is read, used and closed from inside its own
  // event loop, while the call that opened it has yet to return.
  QTimer::singleShot(50, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    // With no menu open the lists stay empty and the comparisons below fail, instead of a null
    // pointer being followed.
    if (menu == nullptr) return;
    // The zoom submenu is found by its place, as the first action of the menu.
    QMenu* zoom = menu->actions().front()->menu();
    if (zoom != nullptr) {
      for (QAction* a : zoom->actions()) {
        items << a->text();
        if (a->isChecked()) checked = a->text();
      }
      // The texts and the check mark were collected first, so choosing Fit here does not disturb
      // the "3 ×" expected as checked.
      zoom->actions().back()->trigger();  // Fit
    }
    // Closing the menu ends its event loop and lets the test go on.
    menu->close();
  });
  QContextMenuEvent e(QContextMenuEvent::Mouse, QPoint(5, 5), panel->mapToGlobal(QPoint(5, 5)));
  QApplication::sendEvent(panel.get(), &e);
  EXPECT_EQ(items, (QStringList{"1 ×", "2 ×", "3 ×", "4 ×", "Fit"}));
  EXPECT_EQ(checked, "3 ×");
  EXPECT_EQ(panel->zoom(), 0) << "Fit chosen";
}

// The paint events of the screen view, by region.
struct PaintLog : QObject {
  // The union of the regions of all paint events seen, since Qt may deliver two changed tiles in
  // one event or in several.
  QRegion painted;
  int count = 0;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) {
      painted += static_cast<QPaintEvent*>(e)->region();
      ++count;
    }
    // False passes the event on, so the view still paints while it is watched.
    return false;
  }
};

TEST_F(Window, RepaintsOnlyTheTilesThatChangedAndNothingForAnIdenticalPublish) {
  link.connection_state.store(connection_synchronised);  // no notice over the picture
  panel->set_zoom(2);
  clear_canvas(screen);
  // An empty layer 6 is painted before the log is installed, so only the two changes that follow
  // are recorded.
  publish_layer(screen, 6);  // slot 6 of the fixture empty
  panel->on_wake();
  QApplication::processEvents();
  PaintLog log;
  panel->screen_view()->installEventFilter(&log);

  // Two changes far apart, each inside one 8 x 8 tile: (40..47, 40..47) and
  // (240..247, 176..183). What lies between them is not repainted.
  clear_canvas(screen);
  // One canvas byte holds eight pixels of a row: byte 5 covers x 40 to 47 and byte 30 below covers
  // 240 to 247. Eight rows of 0xFF fill one tile.
  for (int y = 40; y < 48; ++y) screen.canvas[static_cast<std::size_t>(y * plane_stride + 5)] = 0xFF;
  for (int y = 176; y < 184; ++y) screen.canvas[static_cast<std::size_t>(y * plane_stride + 30)] = 0xFF;
  publish_layer(screen, 6);
  panel->on_wake();
  QApplication::processEvents();
  ASSERT_GE(log.count, 1);
  const QRectF picture = panel->picture_rect();
  const int k = static_cast<int>(picture.width()) / screen_width;
  ASSERT_EQ(k, 2);
  // Screen rectangle to view rectangle: at k = 2 the tile at (40, 40) becomes 16 x 16, starting 80
  // to the right of and below the picture's corner.
  const auto view_rect = [&](int x, int y, int w, int h) {
    return QRect(static_cast<int>(picture.left()) + k * x, static_cast<int>(picture.top()) + k * y, k * w, k * h);
  };
  const QRegion tiles = QRegion(view_rect(40, 40, 8, 8)) + QRegion(view_rect(240, 176, 8, 8));
  // Two subtractions test both directions: the tiles less what was painted must be empty, and so
  // must what was painted less the slightly grown tiles.
  EXPECT_TRUE((tiles - log.painted).isEmpty()) << "both changes repainted";
  // One device pixel of rounding around each tile at most.
  const QRegion grown = QRegion(view_rect(40, 40, 8, 8).adjusted(-1, -1, 1, 1)) +
                        QRegion(view_rect(240, 176, 8, 8).adjusted(-1, -1, 1, 1));
  // The text is built only when the check fails; it lists the painted rectangles as x,y and size.
  EXPECT_TRUE((log.painted - grown).isEmpty()) << "nothing else: " << [&] {
    std::string rects;
    for (const QRect& r : log.painted)
      for (const std::string& piece : {std::string(" "), std::to_string(r.x()), std::string(","),
                                       std::to_string(r.y()), std::string(" "), std::to_string(r.width()),
                                       std::string("x"), std::to_string(r.height())})
        rects += piece;  // appended: GCC 12 warns falsely of an overlap in " " + ...
    return rects;
  }();
  // The point lies inside the rectangle that encloses both tiles, so a repaint of that rectangle
  // would include it.
  EXPECT_FALSE(log.painted.contains(view_rect(160, 120, 1, 1).center())) << "not the rectangle around both";
  EXPECT_EQ(shown().pixel(device_at(40.5, 43.5)) & 0xFFFFFFu, 0x6FDEFFu) << "and it shows";
  EXPECT_EQ(shown().pixel(device_at(247.5, 183.5)) & 0xFFFFFFu, 0x6FDEFFu);

  // Grabbing the window above painted the view as well, so the count starts again after the grabs.
  log.count = 0;
  publish_layer(screen, 6);  // the counter moves, the picture does not
  panel->on_wake();
  QApplication::processEvents();
  EXPECT_EQ(log.count, 0);
  // The log is a local that goes before the window does, so it is taken off first.
  panel->screen_view()->removeEventFilter(&log);
}

// A repaint at 2x to 4x enlarges the composed picture into the image it
// paints on: through rectangles that cut blocks, each pixel shows the
// screen pixel it falls in, black around the picture, nothing outside.
TEST_F(Window, ARepaintEnlargesEachExposedPieceExactly) {
  if (dpr != 1) GTEST_SKIP() << "enlarged so only at one device pixel a pixel";
  link.connection_state.store(connection_synchronised);  // no notice over the picture
  // Marks pixels the view must leave alone. RGB32 pixels read back with alpha 0xFF, so the mark
  // carries it too and whole values can be compared.
  constexpr QRgb untouched = 0xFF123456u;
  for (int zoom : {2, 3, 4}) {
    panel->set_zoom(zoom);
    QApplication::processEvents();
    // A change after the zoom, so what is composed is ahead of any scaled copy.
    clear_canvas(screen);
    // The first row depends on the zoom (32, 33, 34), so each round publishes another picture. The
    // byte index y % 37 spreads the marks across the row: row 32 uses byte 32 and row 39 byte 2.
    // 0x5A mixes set and clear pixels.
    for (int y = 30 + zoom; y < 200; y += 7) screen.canvas[static_cast<std::size_t>(y * plane_stride + y % 37)] = 0x5A;
    publish_layer(screen, 6);
    panel->on_wake();
    QApplication::processEvents();

    QWidget* view = panel->screen_view();
    const QRect p = panel->picture_rect().toAlignedRect();
    // Four pieces: one near the corner with sides of 37 and 23 that end inside blocks, one over
    // the centre, one that reaches 19 pixels past the bottom right, and a strip one pixel high
    // with four pixels left of the picture and five in it. The view's own rectangle clips them.
    const QRegion region = (QRegion(p.x() + 1, p.y() + 2, 37, 23) + QRegion(p.center().x() - 5, p.center().y() - 3, 50, 41) +
                            QRegion(p.right() - 10, p.bottom() - 10, 30, 30) + QRegion(p.x() - 4, p.y() + 100, 9, 1)) &
                           view->rect();
    QImage image(view->size(), QImage::Format_RGB32);
    image.fill(untouched);
    // The region's corner at the same place in the image: one pixel on one.
    view->render(&image, region.boundingRect().topLeft(), region, {});
    const QImage want = compose_picture(screen, ColourColumn::screen);
    int wrong = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) {
        // The region is tested first, since a point outside it must stay untouched even within the
        // picture. Inside, integer division finds the screen pixel: at zoom 3 an offset of 7
        // belongs to pixel 2.
        const QRgb expected = !region.contains(QPoint(x, y)) ? untouched
                              : p.contains(x, y)              ? want.pixel((x - p.x()) / zoom, (y - p.y()) / zoom)
                                                              : 0xFF000000u;
        if (image.pixel(x, y) != expected) ++wrong;
      }
    EXPECT_EQ(wrong, 0) << "zoom " << zoom;
  }
}

TEST_F(Window, SaysWhyNoInstrumentIsLinkedOverThePictureAndInTheTitle) {
  link.status.set(LinkCause::permission_denied,
                  "present, but not permitted: install the udev rule 60-vr520.rules");
  panel->on_wake();
  QApplication::processEvents();
  EXPECT_TRUE(panel->link_notice().contains("udev rule 60-vr520.rules")) << panel->link_notice().toStdString();
  EXPECT_TRUE(panel->windowTitle().startsWith("VR-520")) << panel->windowTitle().toStdString();
  EXPECT_TRUE(panel->windowTitle().contains("not permitted")) << panel->windowTitle().toStdString();
  // The fixture is black at this point, as the check after linking confirms, so another colour can
  // only come from the notice.
  EXPECT_NE(shown().pixel(device_at(160, 120)) & 0xFFFFFFu, 0u) << "the notice lies over the picture's centre";

  link.connection_state.store(connection_synchronised);
  link.status.clear();
  panel->on_wake();
  QApplication::processEvents();
  EXPECT_TRUE(panel->link_notice().isEmpty());
  EXPECT_EQ(panel->windowTitle(), "VR-520");
  EXPECT_EQ(shown().pixel(device_at(160, 120)) & 0xFFFFFFu, 0u) << "gone once linked";

  link.connection_state.store(connection_offline);
  link.status.set(LinkCause::replay_ended, "replay ended");
  panel->on_wake();
  // The text is held by the window itself, so on_wake is enough and no painting is awaited.
  EXPECT_TRUE(panel->link_notice().contains("replay ended"));
}

TEST_F(Window, ReplayControlsPauseChangeSpeedAndJump) {
  EXPECT_TRUE(panel->findChildren<QSlider*>().isEmpty()) << "no replay, no controls";
  ReplayControl replay;
  replay.length_ms.store(90'000);
  replay.position_ms.store(30'000);
  panel->set_replay_control(&replay);
  panel->on_wake();
  auto* bar = panel->findChild<ReplayBar*>();
  ASSERT_NE(bar, nullptr);
  auto* position = bar->findChild<QSlider*>();
  ASSERT_NE(position, nullptr);
  EXPECT_TRUE(position->isVisible());
  EXPECT_EQ(position->value(), 30'000);
  // The time label is recognised by the " / " between position and length, so it has to be found
  // before the text becomes "replay ended".
  QLabel* time = nullptr;
  for (QLabel* l : panel->findChildren<QLabel*>())
    if (l->text().contains(" / ")) time = l;
  ASSERT_NE(time, nullptr);
  EXPECT_EQ(time->text(), "0:30 / 1:30");

  QPushButton* pause = nullptr;
  for (QPushButton* b : panel->findChildren<QPushButton*>())
    if (b->text() == "Pause") pause = b;
  ASSERT_NE(pause, nullptr);
  QTest::mouseClick(pause, Qt::LeftButton);
  EXPECT_TRUE(replay.paused.load());
  EXPECT_EQ(pause->text(), "Resume");
  QTest::mouseClick(pause, Qt::LeftButton);
  EXPECT_FALSE(replay.paused.load());

  auto* speed = panel->findChild<QComboBox*>(QStringLiteral("replay_speed"));
  ASSERT_NE(speed, nullptr);
  EXPECT_EQ(speed->currentText(), "1 ×");
  const struct {
    int index;
    double speed;
  } speeds[] = {{0, 0.5}, {4, 8.0}, {2, 2.0}};
  for (const auto& c : speeds) {
    speed->setCurrentIndex(c.index);
    // Qt emits activated only when a user chooses an entry, so after setting the index in code the
    // signal is sent by hand.
    emit speed->activated(c.index);
    EXPECT_EQ(replay.speed.load(), c.speed) << speed->itemText(c.index).toStdString();
  }

  position->triggerAction(QAbstractSlider::SliderPageStepAdd);  // Page Down
  // From 30 s a page is 9 s, a tenth of the 90 s length.
  EXPECT_EQ(replay.seek_to_ms.load(), 39'000);
  // A click, or a drag let go, jumps to its point of the groove, not a page
  // on: the handle's middle follows the pointer.
  QStyleOptionSlider option;
  option.initFrom(position);
  option.orientation = Qt::Horizontal;
  // Only the handle's width is used from this, so the option needs no range or value.
  const QRect handle = position->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, position);
  const int left = handle.width() / 2;
  // The handle's middle travels from half its width to the same distance from the far end. With a
  // slider of 200 and a handle of 20, the fraction 0.25 lies at 10 + 45 = 55.
  const int span = position->width() - handle.width();
  const int y = position->height() / 2;
  for (const double at : {0.0, 0.8, 0.25, 1.0}) {
    // -1 stands for no request; without the reset a value left by the previous click could pass
    // for this one's.
    replay.seek_to_ms.store(-1);
    const QPoint point(left + static_cast<int>(at * span), y);
    QTest::mouseClick(position, Qt::LeftButton, {}, point);
    // Allows 1800 ms either way, as a click can only land on whole pixels.
    EXPECT_NEAR(static_cast<double>(replay.seek_to_ms.load()), at * 90'000, 0.02 * 90'000) << "a click at " << at;
  }
  replay.seek_to_ms.store(-1);
  QTest::mousePress(position, Qt::LeftButton, {}, QPoint(left, y));
  // Built by hand so that the move names the left button as held down, as in a drag.
  QMouseEvent drag(QEvent::MouseMove, QPointF(left + span / 2, y), position->mapToGlobal(QPointF(left + span / 2, y)),
                   Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(position, &drag);
  EXPECT_EQ(replay.seek_to_ms.load(), -1) << "nothing asked for while the handle is held";
  QTest::mouseRelease(position, Qt::LeftButton, {}, QPoint(left + span / 2, y));
  EXPECT_NEAR(static_cast<double>(replay.seek_to_ms.load()), 45'000, 0.02 * 90'000) << "a drag let go half way";

  replay.position_ms.store(90'000);
  replay.ended.store(true);
  panel->on_wake();
  EXPECT_EQ(time->text(), "replay ended");
  // A speed from the command line that the list lacks is shown as it is.
  replay.speed.store(3.25);
  // Setting the same replay again makes the bar read its speed anew; showing 3.25 must not write
  // another value back.
  panel->set_replay_control(&replay);
  EXPECT_EQ(speed->currentText(), "3.25 ×");
  EXPECT_EQ(replay.speed.load(), 3.25);
  // The replay is a local and the window outlives it, so the window has to let go of it here.
  panel->set_replay_control(nullptr);
  EXPECT_FALSE(position->isVisible());
}

TEST_F(Window, RemembersSizeZoomCursorsAndFoldersAndDistrustsWhatItReads) {
  const QString file = QString::fromStdString(dir + "/vr520-panel.ini");
  CursorSettings placed;
  placed.time_shown = true;
  placed.frequency_shown = true;
  placed.channel = 1;
  placed.x = {40, 200};
  placed.y = {30, 150};
  placed.frequency_x = 77;
  placed.selected = CursorId::t2;
  {
    PanelSettings settings(file);
    // Attached before the changes below, so that they reach the file through these settings.
    panel->set_settings(&settings);
    panel->set_zoom(3);
    panel->cursors().apply(placed);
    settings.set_folder(PanelSettings::Folder::save, "/tmp/shots");
    panel->accept();
  }
  {
    // A second object on the same file stands for the next start of the program.
    PanelSettings settings(file);
    EXPECT_EQ(settings.zoom(), 3);
    EXPECT_EQ(settings.folder(PanelSettings::Folder::save), "/tmp/shots");
    CvistarDlg again(screen, link, nullptr);
    again.set_settings(&settings);
    again.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&again));
    EXPECT_EQ(again.size(), panel->size()) << "the size of the last run";
    EXPECT_EQ(again.zoom(), 3);
    const CursorSettings& c = again.cursors().settings();
    EXPECT_TRUE(c.time_shown && !c.volts_shown && c.frequency_shown);
    EXPECT_EQ(c.channel, 1);
    EXPECT_EQ(c.x, placed.x);
    EXPECT_EQ(c.y, placed.y);
    EXPECT_EQ(c.frequency_x, 77);
    EXPECT_EQ(c.selected, CursorId::t2);
    EXPECT_TRUE(again.cursors().refreshing()) << "cursors on: the readout follows the screen";
  }

  // A damaged file reads as the defaults; positions off the waveform
  // window are brought back into it.
  QFile bad(file);
  ASSERT_TRUE(bad.open(QIODevice::WriteOnly | QIODevice::Truncate));
  // Every value is wrong in its own way: zoom and channel out of range, a size too small to use,
  // words that are not booleans, positions beyond both ends, a letter for a number, and an unknown
  // cursor.
  bad.write("[window]\nzoom=9\nsize=@Size(10 10)\nmaximised=perhaps\n"
            "[cursors]\ntime_shown=maybe\nchannel=7\nt1=-500\nt2=99999\nv1=x\nselected=12\n");
  bad.close();
  PanelSettings settings(file);
  EXPECT_EQ(settings.zoom(), 1);
  EXPECT_FALSE(settings.window_size(default_size).isValid());
  EXPECT_FALSE(settings.maximised());
  CvistarDlg fresh(screen, link, nullptr);
  fresh.set_settings(&settings);
  EXPECT_EQ(fresh.size(), default_size);
  const CursorSettings& c = fresh.cursors().settings();
  const CursorSettings defaults;
  EXPECT_FALSE(c.time_shown);
  EXPECT_EQ(c.channel, 0);
  // Numbers out of range are brought to the nearest edge, -500 to the left and 99999 to the right,
  // while v1, which is no number, takes its default below.
  EXPECT_EQ(c.x, (std::array<int, 2>{cursor_left, cursor_right}));
  EXPECT_EQ(c.y, defaults.y);
  EXPECT_EQ(c.selected, defaults.selected);
  EXPECT_FALSE(fresh.cursors().refreshing()) << "no cursor and no readout: no timer";

  // "Fit" kept at the default size.
  settings.set_zoom(PanelSettings::fit_zoom);
  CvistarDlg fitted(screen, link, nullptr);
  fitted.set_settings(&settings);
  EXPECT_EQ(fitted.zoom(), 0);
}

TEST_F(Window, SaveWritesTheChosenScaleAnd320By240ByDefault) {
  for (const int scale : {1, 3}) {
    const std::string path = dir + "/shot" + std::to_string(scale) + ".png";
    // Registered before on_save, which returns only after the dialog has been accepted from within
    // this callback.
    test::when_open<QFileDialog>([&](QFileDialog* d) {
      auto* choice = d->findChild<QComboBox*>("save_scale");
      ASSERT_NE(choice, nullptr);
      EXPECT_EQ(choice->currentIndex(), 0) << "1x unless chosen";
      choice->setCurrentIndex(scale - 1);
      d->findChild<QLineEdit*>("fileNameEdit")->setText(QString::fromStdString(path));
      // accept is protected in QFileDialog but public in QDialog; the virtual call still reaches
      // the file dialog's own.
      static_cast<QDialog*>(d)->accept();
    });
    panel->on_save();
    const QImage saved(QString::fromStdString(path));
    // An image that could not be loaded has an empty size, so this also catches a file that was
    // not written.
    ASSERT_EQ(saved.size(), QSize(screen_width * scale, screen_height * scale)) << path;
    for (const test::Block& b : test::fixture_blocks()) {
      EXPECT_EQ(saved.pixel(b.x * scale, b.y * scale) & 0xFFFFFFu, b.rgb);
      // At scale 3 a block starting at x = 10 begins at 30, and 29 still belongs to screen pixel
      // 9.
      EXPECT_EQ(saved.pixel(b.x * scale - 1, b.y * scale) & 0xFFFFFFu, test::expected_rgb(b.x - 1, b.y));
    }
  }
}

TEST_F(Window, PrintOffersPrinterColoursOnItsOwnTab) {
  const std::string pdf = dir + "/paper.pdf";
  bool offered = false;
  test::when_open<QPrintDialog>([&](QPrintDialog* d) {
    auto* paper = d->findChild<QCheckBox*>("printer_colours");
    // Noted in an outer variable, because the dialog is gone by the time on_print returns. A
    // missing box counts as not offered.
    offered = paper != nullptr && !paper->isChecked();
    if (paper != nullptr) paper->setChecked(true);
    d->findChild<QLineEdit*>("filename")->setText(QString::fromStdString(pdf));
    static_cast<QDialog*>(d)->accept();
  });
  panel->on_print();
  EXPECT_TRUE(offered) << "a check box, off unless chosen";
  // Shows that printing with the box ticked yields a file; the colours in it are not examined.
  EXPECT_TRUE(QFile::exists(QString::fromStdString(pdf)));
}

}  // namespace
}  // namespace vr
