// The front-panel window driven as a user drives it: clicks on every key,
// the knob arrows and wheel, the status boxes, the picture in the panel,
// and the ways the window closes.
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include <QContextMenuEvent>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWheelEvent>

#include <string>
#include <vector>

#include "app/panel_threads.h"
#include "app/stop_signals.h"
#include "app/vistar_dlg.h"
#include "tests/app/qt_app.h"
#include "tests/app/screen_fixture.h"

// Font matching keeps caches that the font library never frees; they are
// not ours to leak.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace vr {
namespace {

struct ThreadLog final : PanelThreads {
  std::vector<std::string> calls;
  const LinkControl* link = nullptr;
  bool stop_seen_before_join = false;
  void start() override { calls.push_back("start"); }
  void request_stop() override { calls.push_back("request_stop"); }
  void join() override {
    calls.push_back("join");
    stop_seen_before_join = link->stop_requested.load();
  }
};

class PanelWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    test::qt_app();
    threads.link = &link;
    panel = std::make_unique<CvistarDlg>(screen, link, &threads);
    panel->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
  }

  QPushButton* button(int id) { return qobject_cast<QPushButton*>(panel->control(id)); }

  // The arrow of up-down control `id` that steps up (or right) or down.
  QToolButton* arrow(int id, bool forward) {
    for (QToolButton* b : panel->control(id)->findChildren<QToolButton*>()) {
      const bool is_forward = b->arrowType() == Qt::UpArrow || b->arrowType() == Qt::RightArrow;
      if (is_forward == forward) return b;
    }
    return nullptr;
  }

  void wheel(QWidget* w, int delta) {
    const QPointF at(w->width() / 2.0, w->height() / 2.0);
    QWheelEvent e(at, w->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &e);
  }

  ScreenStore screen;
  LinkControl link;
  ThreadLog threads;
  std::unique_ptr<CvistarDlg> panel;
};

TEST_F(PanelWindow, EveryKeySendsItsCodeWhenLinkedAndNothingOffline) {
  struct Key {
    int id;
    int code;
  };
  const Key keys[] = {
      {1002, 0},  {1003, 1},  {1004, 2},  {1005, 3},  {1006, 4},  {1018, 5},  {1020, 6},
      {1019, 7},  {1026, 8},  {1025, 9},  {1015, 10}, {1016, 11}, {1017, 12}, {1022, 13},
      {1024, 14}, {1007, 15}, {1008, 16}, {1009, 17}, {1010, 18}, {1021, 19}, {1011, 20},
      {1012, 21}, {1013, 22}, {1014, 23}, {1023, 24},
  };
  for (const Key& k : keys) {
    QPushButton* b = button(k.id);
    ASSERT_NE(b, nullptr) << k.id;
    link.connection_state = connection_offline;
    const std::uint32_t before = link.key_press_count;
    QTest::mouseClick(b, Qt::LeftButton);
    EXPECT_EQ(link.key_press_count.load(), before) << "offline click on " << k.id;

    link.connection_state = connection_linked;
    QTest::mouseClick(b, Qt::LeftButton);
    EXPECT_EQ(link.key_press_count.load(), before + 1) << "click on " << k.id;
    EXPECT_EQ(link.pending_key.load(), k.code) << "click on " << k.id;
  }
}

TEST_F(PanelWindow, PlusSendsOnEveryPressAndRepeatsWhileHeld) {
  link.connection_state = connection_synchronised;
  QPushButton* plus = button(1010);
  QTest::mousePress(plus, Qt::LeftButton);
  EXPECT_EQ(link.key_press_count.load(), 1u) << "the press code goes at once";
  EXPECT_EQ(link.pending_key.load(), 18);
  QTest::mouseRelease(plus, Qt::LeftButton);
  EXPECT_EQ(link.key_press_count.load(), 1u) << "nothing on release";

  QTest::mouseClick(plus, Qt::LeftButton);  // well within 330 ms of the first
  EXPECT_EQ(link.key_press_count.load(), 2u) << "a quick second click is a press too";

  QTest::mousePress(button(1014), Qt::LeftButton);
  QTest::qWait(700);
  QTest::mouseRelease(button(1014), Qt::LeftButton);
  EXPECT_GE(link.key_press_count.load(), 4u) << "23 and then repeats";
  EXPECT_EQ(link.pending_key.load(), 26);
  const std::uint32_t after = link.key_press_count;
  QTest::qWait(250);
  EXPECT_EQ(link.key_press_count.load(), after) << "no repeat after release";
}

TEST_F(PanelWindow, ArrowsAndWheelStepTheKnobsAndTurnTheDials) {
  link.connection_state = connection_synchronised;
  QTest::mouseClick(arrow(1027, true), Qt::LeftButton);
  EXPECT_EQ(link.pending_key.load(), 49) << "CH1 POSITION up";
  QTest::mouseClick(arrow(1033, false), Qt::LeftButton);
  EXPECT_EQ(link.pending_key.load(), 239) << "TIME/DIV left";
  EXPECT_EQ(panel->dial_angle()[0], 1);
  EXPECT_EQ(panel->dial_angle()[6], -1);

  wheel(panel->control(1038), 120);
  EXPECT_EQ(link.pending_key.load(), 145) << "one notch over the LEVEL dial";
  wheel(panel->control(1031), 40 * 120);
  EXPECT_EQ(link.pending_key.load(), 159) << "a fast spin is clamped";
  EXPECT_EQ(panel->dial_angle()[4], 16);
  EXPECT_EQ(link.key_press_count.load(), 4u);
}

TEST_F(PanelWindow, StatusBoxesFollowTheLinkAndIgnoreClicks) {
  auto* connect_box = qobject_cast<QAbstractButton*>(panel->control(1000));
  auto* sync_box = qobject_cast<QAbstractButton*>(panel->control(1001));
  QTest::mouseClick(connect_box, Qt::LeftButton);
  EXPECT_FALSE(connect_box->isChecked()) << "a click changes nothing";

  const struct {
    std::int32_t state;
    bool connect, sync;
  } cases[] = {{connection_linked, true, false}, {connection_synchronised, true, true},
               {connection_offline, false, false}};
  for (const auto& c : cases) {
    link.connection_state = c.state;
    panel->on_timer();
    EXPECT_EQ(connect_box->isChecked(), c.connect) << "state " << c.state;
    EXPECT_EQ(sync_box->isChecked(), c.sync) << "state " << c.state;
  }
}

TEST_F(PanelWindow, ThePanelShowsTheComposedSlotsScaledWithoutSmoothing) {
  test::publish_fixture(screen);
  panel->on_timer();
  EXPECT_EQ(panel->last_seen_change_count(), screen.screen_change_count.load())
      << "many publishes, one repaint request";
  const QImage shown = panel->grab().toImage();
  const PixelRect r = panel->panel_rect();
  ASSERT_GT(r.width(), 320);
  auto at = [&](int x, int y) {  // window pixel showing the centre of screen pixel (x, y)
    return QPoint(r.left + static_cast<int>((x + 0.5) * r.width() / 320),
                  r.top + static_cast<int>((y + 0.5) * r.height() / 240));
  };
  for (const test::Block& b : test::fixture_blocks()) {
    for (const auto& [dx, dy] : {std::pair{0, 0}, {15, 15}, {0, 15}}) {
      const QPoint p = at(b.x + dx, b.y + dy);
      EXPECT_EQ(shown.pixel(p) & 0xFFFFFFu, b.rgb) << "block " << b.x << "," << b.y << " +" << dx << "," << dy;
    }
    EXPECT_EQ(shown.pixel(at(b.x - 1, b.y)) & 0xFFFFFFu, test::expected_rgb(b.x - 1, b.y))
        << "no smoothing left of block " << b.x << "," << b.y;
  }
  EXPECT_EQ(shown.pixel(at(200, 100)) & 0xFFFFFFu, 0u) << "background is black";
}

TEST_F(PanelWindow, RepaintsOnlyForNonBlankPublishes) {
  publish_layer(screen, 3);  // blank
  panel->on_timer();
  EXPECT_EQ(panel->last_seen_change_count(), 0u);
  screen.canvas[0] = 0x80;
  publish_layer(screen, 1);
  publish_layer(screen, 6);
  panel->on_timer();
  EXPECT_EQ(panel->last_seen_change_count(), 2u);
}

TEST_F(PanelWindow, ExitEscapeAndSignalsCloseTheWindowAndStopTheThreads) {
  EXPECT_EQ(threads.calls, std::vector<std::string>{"start"});
  QTest::mouseClick(button(1), Qt::LeftButton);
  EXPECT_FALSE(panel->isVisible());
  EXPECT_EQ(panel->result(), QDialog::Accepted);
  EXPECT_TRUE(link.stop_requested.load()) << "the link is told to end";
  panel->join_threads();
  EXPECT_EQ(threads.calls, (std::vector<std::string>{"start", "request_stop", "join"}));
  EXPECT_TRUE(threads.stop_seen_before_join);

  for (const bool escape : {true, false}) {
    LinkControl other;
    CvistarDlg second(screen, other, nullptr);
    second.show();
    if (escape) {
      QTest::keyClick(&second, Qt::Key_Escape);
    } else {
      // A signal arrives while the About box is open: both close.
      StopSignals::block();
      StopSignals stop(&second);
      QObject::connect(&stop, &StopSignals::stop_requested, &second, &CvistarDlg::close_from_outside);
      QTimer::singleShot(50, [] { pthread_kill(pthread_self(), SIGTERM); });
      second.on_about();
    }
    EXPECT_FALSE(second.isVisible()) << (escape ? "Escape" : "SIGTERM");
    EXPECT_TRUE(other.stop_requested.load()) << (escape ? "Escape" : "SIGTERM");
  }
}

TEST_F(PanelWindow, TheContextMenuOffersTheAboutBox) {
  QString item;
  QTimer::singleShot(50, [&item] {
    if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
      item = menu->actions().value(0)->text();
      menu->close();
    }
  });
  QContextMenuEvent e(QContextMenuEvent::Mouse, QPoint(5, 5), panel->mapToGlobal(QPoint(5, 5)));
  QApplication::sendEvent(panel.get(), &e);
  EXPECT_EQ(item, QString::fromUtf8("关于 vistar(&A)..."));
}

}  // namespace
}  // namespace vr
