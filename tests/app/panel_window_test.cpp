// The front-panel window driven as a user drives it: clicks on every key,
// the knob arrows and wheel, the status boxes, the picture in the panel,
// and the ways the window closes.
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include <QCheckBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QFileInfo>
#include <QListView>
#include <QFileDialog>
#include <QLabel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWheelEvent>

#include <algorithm>
#include <array>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/about_dlg.h"
#include "app/cursor_overlay.h"
#include "app/cursor_panel.h"
#include "app/panel_settings.h"
#include "app/screen_picture.h"
#include "formats/image_file.h"
#include "app/cursors.h"
#include "app/keyboard_map.h"
#include "base/version.h"
#include "engine/engine_view.h"
#include "engine/measurement_log.h"
#include "engine/measurements.h"
#include "app/stop_signals.h"
#include "app/vistar_dlg.h"
#include "formats/recording_csv.h"
#include "formats/waveform_export.h"
#include "link/mirror.h"
#include "link/session/replay_control.h"
#include "tests/app/qt_app.h"
#include "tests/app/when_open.h"
#include "tests/app/screen_fixture.h"
#include "tests/file_text.h"

// Font matching keeps caches that the font library never frees; they are
// not ours to leak.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace vr {
namespace {

// Stands in for the engine behind the window. A test edits `mirror` in place, and the next
// snapshot hands out a full copy of it and reports success, so what an export, a recording or a
// log finds is exactly what the test set up last.
struct EngineLog final : EngineView {
  Mirror mirror;  // what an export finds
  bool snapshot(Mirror& out) override {
    out = mirror;
    return true;
  }
};

using test::file_text;
using test::undated;

// mkdtemp writes the unique suffix over the X's in place, so the name has to be a writable array
// and not a string literal. The returned string is a copy, as the array ends with the call.
// Removing the directory is left to each test.
std::string make_temp_dir() {
  char name[] = "/tmp/panel_window_test.XXXXXX";
  return ::mkdtemp(name);
}

// Each test gets a fresh window over its own screen store, link and engine. The tests act as the
// other threads would: they write into those objects directly and then call on_wake(), which makes
// the window read them again. Key presses are checked from the link's side, by its press count,
// the last code and the queue.
class PanelWindow : public ::testing::Test {
 protected:
  // The application object must exist before any widget is made. Waiting until the window is
  // exposed matters for the tests that click, grab pixels or move the focus; if it does not come
  // up, the assertion ends the test before its body runs.
  void SetUp() override {
    test::qt_app();
    panel = std::make_unique<CvistarDlg>(screen, link, &engine);
    panel->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
  }

  // Null if the control is missing or is not a push button; the test that walks through the whole
  // key table asserts on this before clicking.
  QPushButton* button(int id) { return qobject_cast<QPushButton*>(panel->control(id)); }

  // The arrow of up-down control `id` that steps up (or right) or down.
  QToolButton* arrow(int id, bool forward) {
    for (QToolButton* b : panel->control(id)->findChildren<QToolButton*>()) {
      // Up and right both count as forward, so one flag serves vertical and horizontal up-down
      // controls: arrow(1033, false) finds the left arrow of a horizontal one. Whatever is neither
      // up nor right is taken as backward.
      const bool is_forward = b->arrowType() == Qt::UpArrow || b->arrowType() == Qt::RightArrow;
      if (is_forward == forward) return b;
    }
    return nullptr;
  }

  // Sends one wheel event to the middle of the widget. The delta is Qt's angle delta, 120 for one
  // notch of a common wheel, so 40 * 120 is a spin of forty notches arriving as a single event.
  // sendEvent delivers it before returning, so callers can check the result on the next line.
  void wheel(QWidget* w, int delta) {
    const QPointF at(w->width() / 2.0, w->height() / 2.0);
    QWheelEvent e(at, w->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &e);
  }

  // The window's context menu as it opens, separators left out: each
  // item's text and whether it is enabled.
  struct MenuItem {
    QString text;
    bool enabled;
  };
  // The open menu runs its own event loop inside sendEvent, so the timer has to be armed first: it
  // fires within that loop, copies the entries and closes the menu, which lets sendEvent return.
  // If no menu opens within the 50 ms, the list comes back empty. The actions are copied to plain
  // values because the menu may be gone afterwards.
  std::vector<MenuItem> context_menu() {
    std::vector<MenuItem> items;
    QTimer::singleShot(50, [&] {
      if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
        for (QAction* a : menu->actions())
          if (!a->isSeparator()) items.push_back({a->text(), a->isEnabled()});
        menu->close();
      }
    });
    QContextMenuEvent e(QContextMenuEvent::Mouse, QPoint(5, 5), panel->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(panel.get(), &e);
    return items;
  }
  QStringList context_menu_texts() {
    QStringList texts;
    for (const MenuItem& item : context_menu()) texts << item.text;
    return texts;
  }

  // Order matters: the window is given the screen, the link and the engine when it is made, and
  // members are destroyed in reverse, so `panel` stays last to go away before the objects it
  // refers to.
  ScreenStore screen;
  LinkControl link;
  EngineLog engine;
  std::unique_ptr<CvistarDlg> panel;
};

// Walks through the 25 instrument keys, control ids 1002 to 1026, whose codes 0 to 24 do not
// follow the order of the ids. Each key is clicked once offline and once linked, so a key that is
// wired wrongly, or that sends without a link, is named in the failure by its id.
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
    panel->on_wake();
    // The count runs on over the whole loop, so each key is measured against the value just before
    // its own offline click.
    const std::uint32_t before = link.key_press_count;
    QTest::mouseClick(b, Qt::LeftButton);
    EXPECT_EQ(link.key_press_count.load(), before) << "offline click on " << k.id;

    link.connection_state = connection_linked;
    panel->on_wake();
    QTest::mouseClick(b, Qt::LeftButton);
    EXPECT_EQ(link.key_press_count.load(), before + 1) << "click on " << k.id;
    EXPECT_EQ(link.pending_key.load(), k.code) << "click on " << k.id;
    // Taking the code also empties the queue, so the next key finds its own code at the front and
    // not this one.
    EXPECT_EQ(link.keys.take(), std::optional<std::uint8_t>(k.code)) << "queued: " << k.id;
  }
}

// Keys 1010 and 1014 send one code when pressed and a different one while held: 18 and then 25 for
// plus, 23 and then 26 for minus. The release itself sends nothing, which is why the count is read
// on both sides of it.
TEST_F(PanelWindow, PlusSendsOnEveryPressAndRepeatsWhileHeld) {
  link.connection_state = connection_synchronised;
  panel->on_wake();
  QPushButton* plus = button(1010);
  QTest::mousePress(plus, Qt::LeftButton);
  EXPECT_EQ(link.key_press_count.load(), 1u) << "the press code goes at once";
  EXPECT_EQ(link.pending_key.load(), 18);
  QTest::mouseRelease(plus, Qt::LeftButton);
  EXPECT_EQ(link.key_press_count.load(), 1u) << "nothing on release";

  QTest::mouseClick(plus, Qt::LeftButton);  // well within 330 ms of the first
  EXPECT_EQ(link.key_press_count.load(), 2u) << "a quick second click is a press too";

  QTest::mousePress(button(1014), Qt::LeftButton);
  // The count stands at 2 before this press, so the press makes 3 and a single repeat is enough
  // for the 4 asked below. The hold is much longer than the first repeat needs, which leaves room
  // for a slow machine.
  QTest::qWait(700);
  QTest::mouseRelease(button(1014), Qt::LeftButton);
  EXPECT_GE(link.key_press_count.load(), 4u) << "23 and then repeats";
  EXPECT_EQ(link.pending_key.load(), 26);
  const std::uint32_t after = link.key_press_count;
  // Longer than two repeat periods of 100 ms, so a timer still running after the release would
  // show up in the count.
  QTest::qWait(250);
  EXPECT_EQ(link.key_press_count.load(), after) << "no repeat after release";
}

// A knob code is a base of 32 * n + 16 plus the signed step. CH1 POSITION has n = 1, so one step
// up is 32 + 16 + 1 = 49; TIME/DIV has n = 7, so one step left is 224 + 16 - 1 = 239. The dial on
// the panel turns by the same step.
TEST_F(PanelWindow, ArrowsAndWheelStepTheKnobsAndTurnTheDials) {
  link.connection_state = connection_synchronised;
  panel->on_wake();
  QTest::mouseClick(arrow(1027, true), Qt::LeftButton);
  EXPECT_EQ(link.pending_key.load(), 49) << "CH1 POSITION up";
  QTest::mouseClick(arrow(1033, false), Qt::LeftButton);
  EXPECT_EQ(link.pending_key.load(), 239) << "TIME/DIV left";
  EXPECT_EQ(panel->dial_angle()[0], 1);
  EXPECT_EQ(panel->dial_angle()[6], -1);

  wheel(panel->control(1038), 120);
  EXPECT_EQ(link.pending_key.load(), 145) << "one notch over the LEVEL dial";
  // The step has five bits to share with the 16 in the middle, so +15 is the largest: 128 + 16 +
  // 15 = 159. Control 1031 is the up-down control of the same knob as dial 1038, so dial 4 adds
  // both events, 1 + 15 = 16. Had the step wrapped round instead, the code would belong to another
  // knob.
  wheel(panel->control(1031), 40 * 120);
  EXPECT_EQ(link.pending_key.load(), 159) << "a fast spin is clamped";
  EXPECT_EQ(panel->dial_angle()[4], 16);
  // Two arrow clicks and two wheel events: a spin sends one code with its whole step, not one code
  // per notch.
  EXPECT_EQ(link.key_press_count.load(), 4u);
}

TEST_F(PanelWindow, StatusBoxesFollowTheLinkAndIgnoreClicks) {
  auto* connect_box = qobject_cast<QAbstractButton*>(panel->control(1000));
  auto* sync_box = qobject_cast<QAbstractButton*>(panel->control(1001));
  QTest::mouseClick(connect_box, Qt::LeftButton);
  EXPECT_FALSE(connect_box->isChecked()) << "a click changes nothing";

  // Linked lights the first box alone, synchronised lights both. The offline case comes last so
  // that it has to clear boxes that are checked, which a start from the initial state would not
  // show.
  const struct {
    std::int32_t state;
    bool connect, sync;
  } cases[] = {{connection_linked, true, false}, {connection_synchronised, true, true},
               {connection_offline, false, false}};
  for (const auto& c : cases) {
    link.connection_state = c.state;
    panel->on_wake();
    EXPECT_EQ(connect_box->isChecked(), c.connect) << "state " << c.state;
    EXPECT_EQ(sync_box->isChecked(), c.sync) << "state " << c.state;
  }
}

// A replay links no instrument: the title names the capture, the boxes'
// tooltips say whose link they show, and the boxes are indicators that
// take neither the focus nor a press.
TEST_F(PanelWindow, AReplayIsNamedInTheTitleAndItsStatusBoxesAreIndicators) {
  ReplayControl replay;
  // The title gives just the file name, bench.vrc, while the tooltips below give the whole path.
  panel->set_replay_control(&replay, QStringLiteral("/tmp/captures/bench.vrc"));
  link.connection_state = connection_synchronised;
  panel->on_wake();
  EXPECT_EQ(panel->windowTitle().toStdString(), "VR-520 - replay of bench.vrc");
  for (const int id : {1000, 1001}) {
    auto* box = qobject_cast<QAbstractButton*>(panel->control(id));
    ASSERT_NE(box, nullptr) << id;
    EXPECT_TRUE(box->isChecked()) << id;
    EXPECT_TRUE(box->toolTip().contains("replay of /tmp/captures/bench.vrc")) << box->toolTip().toStdString();
    EXPECT_EQ(box->focusPolicy(), Qt::NoFocus) << id;
    int presses = 0;
    // Checking the box's state alone would miss a press that is undone at the release, so the
    // pressed signal is counted as well.
    QObject::connect(box, &QAbstractButton::pressed, [&presses] { ++presses; });
    QTest::mousePress(box, Qt::LeftButton);
    EXPECT_FALSE(box->isDown()) << id << ": no pressed look";
    QTest::mouseRelease(box, Qt::LeftButton);
    EXPECT_EQ(presses, 0) << id;
    EXPECT_TRUE(box->isChecked()) << id;
  }

  link.connection_state = connection_offline;
  link.status.set(LinkCause::replay_ended, "replay ended");
  panel->on_wake();
  EXPECT_EQ(panel->windowTitle().toStdString(), "VR-520 - replay of bench.vrc - replay ended");
  // Detaching the replay also keeps the window from holding a pointer to the local `replay`, which
  // ends before the window does. The title changes at once, without on_wake(), and the same status
  // text now reads as the reason why no instrument is linked.
  panel->set_replay_control(nullptr);
  EXPECT_EQ(panel->windowTitle().toStdString(), "VR-520 - no instrument: replay ended");
  EXPECT_FALSE(panel->control(1001)->toolTip().contains("replay")) << "no replay, no word of one";
}

// With no instrument a key or knob sends nothing: they look inactive (the
// notice over the screen says why) until one links, and "Exit", "Save" and
// "Print" stay as they are.
TEST_F(PanelWindow, KeysAndKnobsAreInactiveWhileNoInstrumentIsLinked) {
  // The ids come from the program's own key and knob tables, so a control added there is checked
  // here without a change to this test. A knob brings in two controls, its up-down control and its
  // dial.
  std::vector<int> instrument_controls;
  for (const KeyButton& k : key_buttons) instrument_controls.push_back(k.control_id);
  for (const Knob& k : knobs) instrument_controls.insert(instrument_controls.end(), {k.up_down_id, k.dial_id});
  // Goes back to offline at the end, so that losing a link is covered and not just the state a new
  // window starts in. The wheel check after the loop relies on this last step.
  const struct {
    std::int32_t state;
    bool active;
  } steps[] = {{connection_offline, false}, {connection_linked, true}, {connection_synchronised, true},
               {connection_offline, false}};
  for (const auto& step : steps) {
    link.connection_state = step.state;
    panel->on_wake();
    for (const int id : instrument_controls)
      EXPECT_EQ(panel->control(id)->isEnabled(), step.active) << id << " in state " << step.state;
    for (const int id : {1, 1043, 1044}) EXPECT_TRUE(panel->control(id)->isEnabled()) << id;
  }
  // sendEvent hands the event to the dial directly, whether it is enabled or not, so this shows
  // that the turn itself is refused.
  wheel(panel->control(1038), 120);
  EXPECT_EQ(panel->dial_angle()[4], 0) << "an inactive dial does not turn";
}

// The notice says why no instrument is linked; where no device with the
// id is present, it says how to try the panel without one. The tooltip and
// the title keep the cause's own text, the one said on standard error.
TEST_F(PanelWindow, TheNoticeSuggestsTheEmulatedInstrumentWhenNoDeviceIsPresent) {
  const struct {
    LinkCause cause;
    const char* text;
    bool suggested;
  } cases[] = {
      {LinkCause::no_device, "no USB device 1209:0001; no instrument-class device is present", true},
      {LinkCause::busy, "USB device 001/004 (1209:0001) is in use by another program", false},
      {LinkCause::permission_denied, "USB device 001/004 (1209:0001): not permitted", false},
  };
  // The link state is left at its initial value and just the cause changes. The notice may add a
  // suggestion after the cause's text, hence starts_with, whereas tooltip and title are compared
  // whole: a suggestion leaking into either of them fails the test.
  for (const auto& c : cases) {
    link.status.set(c.cause, c.text);
    panel->on_wake();
    const std::string notice = panel->link_notice().toStdString();
    EXPECT_TRUE(notice.starts_with(c.text)) << notice;
    EXPECT_EQ(notice.find("vr520-panel --simulate") != std::string::npos, c.suggested) << notice;
    EXPECT_EQ(panel->control(1000)->toolTip().toStdString(), c.text);
    EXPECT_EQ(panel->windowTitle().toStdString(), std::string("VR-520 - no instrument: ") + c.text);
  }
}

TEST_F(PanelWindow, ConnectsTooltipSaysWhyNoInstrumentIsLinked) {
  auto* connect_box = panel->control(1000);
  link.status.set(LinkCause::busy, "USB device 001/004 (1209:0001) is in use by another program");
  panel->on_wake();
  EXPECT_EQ(connect_box->toolTip().toStdString(), "USB device 001/004 (1209:0001) is in use by another program");
  // Clearing the status has to empty the tooltip again; otherwise the reason for an earlier
  // failure would stay on the box.
  link.status.clear();
  panel->on_wake();
  EXPECT_TRUE(connect_box->toolTip().isEmpty());
}

TEST_F(PanelWindow, ThePanelShowsTheComposedSlotsScaledWithoutSmoothing) {
  // The fixture publishes several times before the one on_wake() below, so a single wake has to
  // catch up with the whole change count.
  test::publish_fixture(screen);
  panel->on_wake();
  EXPECT_EQ(panel->last_seen_change_count(), screen.screen_change_count.load())
      << "many publishes, one repaint request";
  const QImage shown = panel->grab().toImage();
  // The picture's rectangle is in the coordinates of the screen view, while the grabbed image
  // covers the whole window, so it is moved by the view's position first.
  const QRectF r = panel->picture_rect().translated(panel->screen_view()->pos());
  ASSERT_EQ(r.size(), QSizeF(320, 240)) << "whole-number scale 1 at the default size";
  // Aims at the middle of a screen pixel so that truncation cannot fall on its neighbour. At scale
  // 1 with the picture's left edge at 10, x = 200 gives 10 + 200.5 = 210.5 and thus column 210.
  auto at = [&](int x, int y) {  // window pixel showing the centre of screen pixel (x, y)
    return QPoint(static_cast<int>(r.left() + (x + 0.5) * r.width() / 320),
                  static_cast<int>(r.top() + (y + 0.5) * r.height() / 240));
  };
  for (const test::Block& b : test::fixture_blocks()) {
    // Three corners of a 16 by 16 block: an offset of 0 is its first row or column and 15 its
    // last, so a picture shifted or scaled by one pixel shows the wrong colour at one of them. The
    // mask drops the alpha byte, which the expected colours do not carry.
    for (const auto& [dx, dy] : {std::pair{0, 0}, {15, 15}, {0, 15}}) {
      const QPoint p = at(b.x + dx, b.y + dy);
      EXPECT_EQ(shown.pixel(p) & 0xFFFFFFu, b.rgb) << "block " << b.x << "," << b.y << " +" << dx << "," << dy;
    }
    // The pixel just left of a block is where smoothing would mix the two colours, so it must have
    // exactly the colour the fixture gives it.
    EXPECT_EQ(shown.pixel(at(b.x - 1, b.y)) & 0xFFFFFFu, test::expected_rgb(b.x - 1, b.y))
        << "no smoothing left of block " << b.x << "," << b.y;
  }
  EXPECT_EQ(shown.pixel(at(200, 100)) & 0xFFFFFFu, 0u) << "background is black";
}

TEST_F(PanelWindow, RepaintsOnlyForNonBlankPublishes) {
  publish_layer(screen, 3);  // blank
  panel->on_wake();
  EXPECT_EQ(panel->last_seen_change_count(), 0u);
  // One byte that is not zero is enough to make the layers count as not blank. Both publishes
  // below then count, which gives 2, while the blank one above left the count at 0.
  screen.canvas[0] = 0x80;
  publish_layer(screen, 1);
  publish_layer(screen, 6);
  panel->on_wake();
  EXPECT_EQ(panel->last_seen_change_count(), 2u);
}

// The application asks the threads to stop when the window says it is
// closing and joins them once the window has gone; so each way of closing
// must hide the window and say so once, the link already told, and wait
// for nothing.
TEST_F(PanelWindow, EveryWayOfClosingHidesTheWindowAndSaysSoOnceWithTheLinkTold) {
  // One way of closing: the name used in failure messages, the action, and the dialog result it
  // must leave. "Exit", Ctrl+Q and a signal accept; Escape and the close box reject.
  struct Way {
    const char* name;
    std::function<void(CvistarDlg&)> close;
    int result;
  };
  const Way ways[] = {
      {"Exit", [](CvistarDlg& w) { QTest::mouseClick(qobject_cast<QPushButton*>(w.control(1)), Qt::LeftButton); },
       QDialog::Accepted},
      {"Escape", [](CvistarDlg& w) { QTest::keyClick(&w, Qt::Key_Escape); }, QDialog::Rejected},
      {"close box", [](CvistarDlg& w) { w.close(); }, QDialog::Rejected},
      {"Ctrl+Q", [](CvistarDlg& w) { QTest::keyClick(&w, Qt::Key_Q, Qt::ControlModifier); }, QDialog::Accepted},
      {"Ctrl+Q on a key",
       [](CvistarDlg& w) {
         // With the focus on a child, the key event starts at that child and not at the window, so
         // this checks that the shortcut works from there too.
         w.control(1002)->setFocus();
         QTest::keyClick(w.control(1002), Qt::Key_Q, Qt::ControlModifier);
       },
       QDialog::Accepted},
      // A signal arrives while the About box is open: both close.
      {"SIGTERM",
       [](CvistarDlg& w) {
         sigset_t saved;
         // With a null new set, pthread_sigmask changes nothing and just reads the present mask.
         // It has to be read before StopSignals::block() alters it, so that the tests that follow
         // run with the mask they expect.
         pthread_sigmask(SIG_SETMASK, nullptr, &saved);
         StopSignals::block();
         {
           // Lives in a scope of its own so that it is gone before the old mask comes back. The
           // signal has to be consumed by then: one still pending when SIGTERM is unblocked would
           // take its default action and end the test program.
           StopSignals stop(&w);
           QObject::connect(&stop, &StopSignals::stop_requested, &w, &CvistarDlg::close_from_outside);
           // on_about() stays in the About box until that closes, so the signal is sent from a
           // timer that fires inside the box's event loop. It goes to this very thread, which has
           // SIGTERM blocked, so it waits to be picked up instead of ending the process.
           QTimer::singleShot(50, [] { pthread_kill(pthread_self(), SIGTERM); });
           w.on_about();
         }
         pthread_sigmask(SIG_SETMASK, &saved, nullptr);
       },
       QDialog::Accepted},
  };
  for (const Way& way : ways) {
    // Each way gets its own link and window, since closing leaves stop_requested set on the link
    // and the fixture's window would already be closed for the second way.
    LinkControl own;
    CvistarDlg window(screen, own, &engine);
    int closings = 0;
    bool link_told = false;
    // The stop flag is read inside the handler, at the moment the signal is sent. Read after the
    // close, it would also be true if the link were told too late, and the order is the point
    // here.
    QObject::connect(&window, &CvistarDlg::closing, [&] {
      ++closings;
      link_told = own.stop_requested.load();
    });
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window)) << way.name;
    way.close(window);
    // No events are processed between the close and these checks, so hiding and signalling have to
    // be finished when the closing action returns.
    EXPECT_FALSE(window.isVisible()) << way.name;
    EXPECT_EQ(window.result(), way.result) << way.name;
    EXPECT_EQ(closings, 1) << way.name;
    EXPECT_TRUE(link_told) << way.name << ": the link is told to end before the threads are asked";
  }
}

TEST_F(PanelWindow, SaveAppendsTheChosenFiltersExtensionAndAsksBeforeReplacing) {
  test::publish_fixture(screen);
  const std::string dir = make_temp_dir();
  // Arms the answer before the dialog exists, because on_save() does not return until its dialog
  // is closed. The inner callback runs after save_as() has returned, so it copies the filter and
  // the name instead of referring to them.
  auto save_as = [&](const QString& filter, const std::string& name) {
    test::when_open<QFileDialog>([=](QFileDialog* d) {
      // Typed as a user types it, then Save.
      d->selectNameFilter(filter);
      auto* edit = d->findChild<QLineEdit*>("fileNameEdit");
      ASSERT_NE(edit, nullptr);
      edit->setText(QString::fromStdString(dir + "/" + name));
      // accept() is protected in QFileDialog and public in QDialog. The call through the base is
      // still virtual, so the file dialog's own checks run as they do for its Save button.
      static_cast<QDialog*>(d)->accept();
      ASSERT_FALSE(d->isVisible()) << "the dialog refused " << name;
    });
  };

  save_as("JPEG image (*.jpg)", "shot");
  panel->on_save();
  EXPECT_TRUE(file_text(dir + "/shot.jpg").starts_with("\xFF\xD8\xFF")) << "shot.jpg in JPEG format";

  // The same name again: the question is about shot.jpg, and No keeps it.
  std::ofstream(dir + "/shot.jpg") << "keep me";
  QString question;
  // Two answers are armed for one on_save(): the file dialog comes first, then the question,
  // because shot.jpg exists by now. With the second one missing, the question would wait for a
  // user and the test would hang.
  save_as("JPEG image (*.jpg)", "shot");
  test::when_open<QMessageBox>([&question](QMessageBox* box) {
    question = box->text();
    box->button(QMessageBox::No)->click();
  });
  panel->on_save();
  EXPECT_TRUE(question.contains("shot.jpg")) << question.toStdString();
  EXPECT_EQ(file_text(dir + "/shot.jpg"), "keep me");

  // A typed extension decides, whatever the filter.
  save_as("Bitmap image (*.bmp)", "typed.PNG");
  panel->on_save();
  EXPECT_TRUE(file_text(dir + "/typed.PNG").starts_with("\x89PNG"));

  // A name no encoder takes is refused while the dialog is open, saying
  // which extensions work; nothing is written.
  QString refusal;
  bool stayed_open = false;
  // Here the callback can refer to the locals, since on_save() below keeps this function waiting
  // while the callback runs.
  test::when_open<QFileDialog>([&](QFileDialog* d) {
    d->selectNameFilter("Bitmap image (*.bmp)");
    d->findChild<QLineEdit*>("fileNameEdit")->setText(QString::fromStdString(dir + "/shot.xyz"));
    static_cast<QDialog*>(d)->accept();
    stayed_open = d->isVisible();
    // The label is looked for while the dialog is still open, and its text is taken just when it
    // is not hidden, so a refusal that was prepared but not shown leaves the string empty and
    // fails the comparison.
    if (auto* label = d->findChild<QLabel*>("save_refusal"); label != nullptr && label->isVisibleTo(d))
      refusal = label->text();
    // The refused name leaves the dialog open, so it has to be dismissed here or on_save() would
    // not return.
    d->reject();
  });
  panel->on_save();
  EXPECT_TRUE(stayed_open);
  EXPECT_EQ(refusal.toStdString(),
            "Cannot save " + dir + "/shot.xyz: .xyz is not a picture type; name it with .bmp, .jpg, .gif or .png");
  // access() gives a value other than 0 when the file does not exist.
  EXPECT_NE(::access((dir + "/shot.xyz").c_str(), F_OK), 0);

  // Cancelling has to end on_save() without a further box; one that opened here would have nobody
  // to answer it.
  test::when_open<QFileDialog>([](QFileDialog* d) { d->reject(); });
  panel->on_save();
  std::system(("rm -rf '" + dir + "'").c_str());
}

TEST_F(PanelWindow, PrintsThroughTheDialogToAPdfFile) {
  const std::string dir = make_temp_dir();
  const std::string pdf = dir + "/FormFeed.pdf";
  test::when_open<QPrintDialog>([&](QPrintDialog* d) {
    // With no printer set up, the dialog offers Qt's "Print to File (PDF)".
    auto* name = d->findChild<QLineEdit*>("filename");
    ASSERT_NE(name, nullptr);
    name->setText(QString::fromStdString(pdf));
    // Accepted through the base class, as in the save test; the virtual call still reaches the
    // print dialog's own handling of the chosen file.
    static_cast<QDialog*>(d)->accept();
  });
  panel->on_print();
  EXPECT_TRUE(file_text(pdf).starts_with("%PDF")) << "Qt's own PDF printer wrote the page";

  // A cancelled print dialog must simply return, with no further dialog to answer.
  test::when_open<QPrintDialog>([](QPrintDialog* d) { d->reject(); });
  panel->on_print();
  std::system(("rm -rf '" + dir + "'").c_str());
}

// Beside the original's text, the build's version, the one --version and
// *IDN? give.
TEST_F(PanelWindow, TheAboutBoxShowsTheBuildsVersion) {
  // The box is neither shown nor run: its labels exist once it is constructed, and the version can
  // be read from there.
  CAboutDlg about(QIcon(), base_units_for_dpi(96), nullptr);
  auto* version = about.findChild<QLabel*>("version");
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(version->text().toStdString(), "vr520-panel " + std::string(version_text()));
}

TEST_F(PanelWindow, TheContextMenuOffersTheExportTheCursorsAndTheAboutBox) {
  QStringList items;
  bool export_enabled = false;
  for (const MenuItem& item : context_menu()) {
    items << item.text;
    // Enabled even though no settings have arrived in this test's mirror: the entry can be chosen,
    // and the refusal with its explanation comes then.
    if (item.text == "Export data...") export_enabled = item.enabled;
  }
  EXPECT_EQ(items, (QStringList{"Zoom", "Open...", "Export data...", "Record data...", "Log measurements...",
                                "Quick save	Ctrl+Shift+S", "Cursors", "Persistence", "Measurements	Ctrl+M",
                                "Set value...", QString::fromUtf8("关于 vistar(&A)...")}));
  EXPECT_TRUE(export_enabled);
  EXPECT_FALSE(panel->windowIcon().pixmap(32, 32).isNull()) << "the icon is linked into the program";
}

// "Open..." only chooses: a read-only dialog that lists every kind, and
// the file chosen goes to the application, which opens it.
TEST_F(PanelWindow, OpenChoosesAFileReadOnlyForTheApplication) {
  const std::string dir = make_temp_dir();
  const std::string path = dir + "/wave.sr";
  // The dialog takes existing files, so the file must be there before its name is typed. One byte
  // will do, because the window passes the path on and does not look inside.
  std::ofstream(path) << "x";
  QStringList requested;
  QObject::connect(panel.get(), &CvistarDlg::open_requested, [&](const QString& p) { requested << p; });
  bool read_only = false;
  QStringList filters;
  test::when_open<QFileDialog>([&](QFileDialog* d) {
    read_only = d->testOption(QFileDialog::ReadOnly) && d->fileMode() == QFileDialog::ExistingFile;
    filters = d->nameFilters();
    auto* edit = d->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(edit, nullptr);
    edit->setText(QString::fromStdString(path));
    static_cast<QDialog*>(d)->accept();
  });
  panel->on_open();
  EXPECT_TRUE(read_only);
  EXPECT_EQ(filters.size(), 5);
  // The list holds one path, so the request was sent exactly once and with the name as typed.
  EXPECT_EQ(requested, QStringList{QString::fromStdString(path)});
  std::filesystem::remove_all(dir);
}

TEST_F(PanelWindow, RecordDataShowsTheRecordingInTheTitleUntilStopped) {
  engine.mirror.versions.state = 1;  // the instrument's settings have arrived
  const QString plain = panel->windowTitle();
  const std::string dir = make_temp_dir();
  auto record_as = [&](const std::string& name) {
    // The callback copies the name because record_as() has returned by the time the dialog opens.
    // "rec" is typed without an extension, and the recording's path below shows that .csv is
    // added.
    test::when_open<QFileDialog>([=](QFileDialog* d) {
      auto* edit = d->findChild<QLineEdit*>("fileNameEdit");
      ASSERT_NE(edit, nullptr);
      edit->setText(QString::fromStdString(name));
      static_cast<QDialog*>(d)->accept();
    });
  };
  record_as(dir + "/rec");
  panel->on_record();
  ASSERT_NE(panel->recording(), nullptr);
  EXPECT_EQ(panel->recording()->path(), dir + "/rec.csv");
  panel->on_wake();
  // 79 bytes is the length of the header line alone: no record has come, and the comparison with
  // record_header below shows that the file holds nothing else. The title changes after on_wake().
  EXPECT_EQ(panel->windowTitle(), plain + " - recording: 0 records, 79 B");
  EXPECT_TRUE(panel->clock_running()) << "the counts in the title follow on the window's clock";

  const QStringList items = context_menu_texts();
  EXPECT_TRUE(items.contains("Stop recording")) << items.join(", ").toStdString();

  // Stopping rewrites the title itself, with no on_wake() in between, and turns "recording" into
  // "recorded" with the final counts.
  panel->end_recording();
  EXPECT_EQ(panel->windowTitle(), plain + " - recorded: 0 records, 79 B");
  EXPECT_FALSE(panel->clock_running()) << "nothing in the title moves any more";
  EXPECT_EQ(file_text(dir + "/rec.csv"), std::string(record_header));

  // A file that cannot be made: told in a box, no recording.
  record_as(dir + "/rec.csv/x");
  QString failure;
  // Armed after the file dialog's answer and served after it: rec.csv is a regular file, so
  // nothing can be created beneath it and the system reports "Not a directory".
  test::when_open<QMessageBox>([&failure](QMessageBox* box) {
    failure = box->text();
    box->accept();
  });
  panel->on_record();
  EXPECT_EQ(failure.toStdString(), "Record data failed:\n" + dir + "/rec.csv/x.csv: Not a directory");
  std::system(("rm -rf '" + dir + "'").c_str());
}

TEST_F(PanelWindow, ExportWritesTheSnapshotAsCsvAndReportsFailuresAsSaveDoes) {
  engine.mirror.versions.state = 1;  // the instrument's settings have arrived
  engine.mirror.state.ch2_display_on = 1;
  engine.mirror.ch1_trace.fill(102);
  engine.mirror.ch2_trace.fill(152);
  // Taken from the same function that writes the export, so this test covers the way from the
  // snapshot to the file and leaves the numbers in the rows to other checks; just the header row
  // is spelt out below.
  const std::string expected = waveform_csv(engine.mirror.state, engine.mirror.ch1_trace, engine.mirror.ch2_trace);
  const std::string dir = make_temp_dir();
  auto export_as = [&](const std::string& name) {
    // Copies `name`, which is a reference to an argument that has ended when the dialog opens.
    test::when_open<QFileDialog>([=](QFileDialog* d) {
      auto* edit = d->findChild<QLineEdit*>("fileNameEdit");
      ASSERT_NE(edit, nullptr);
      edit->setText(QString::fromStdString(name));
      static_cast<QDialog*>(d)->accept();
    });
  };

  export_as(dir + "/wave");
  panel->on_export();
  EXPECT_TRUE(expected.starts_with("time (s),CH1 (V),CH2 (V)\n"));
  EXPECT_EQ(undated(file_text(dir + "/wave.csv")), expected) << "\".csv\" is added to a name without extension";

  // The same name again: asked about wave.csv, Yes replaces it whole.
  std::ofstream(dir + "/wave.csv") << "old";
  export_as(dir + "/wave");
  QString question;
  // Answers Yes, the opposite of the save test. The file then equals the expected text from start
  // to end, so nothing of "old" is left in front of it or behind it.
  test::when_open<QMessageBox>([&question](QMessageBox* box) {
    question = box->text();
    box->button(QMessageBox::Yes)->click();
  });
  panel->on_export();
  EXPECT_TRUE(question.contains("wave.csv")) << question.toStdString();
  EXPECT_EQ(undated(file_text(dir + "/wave.csv")), expected);

  // A name ending in ".sr": the sigrok session of the same records.
  export_as(dir + "/wave.sr");
  panel->on_export();
  EXPECT_TRUE(file_text(dir + "/wave.sr").starts_with("PK\x03\x04")) << "a zip archive";

  // Under a regular file: the box of "Save" with the export's title, and
  // the file is left as it was.
  export_as(dir + "/wave.csv/x.csv");
  QString failure;
  // The target lies beneath wave.csv, which is a file. The error text goes to a box that has to be
  // closed for on_export() to return.
  test::when_open<QMessageBox>([&failure](QMessageBox* box) {
    failure = box->text();
    box->accept();
  });
  panel->on_export();
  EXPECT_EQ(failure.toStdString(),
            "Export data failed:\n80070014 - Cannot write " + dir + "/wave.csv/x.csv: a part of the path is not a folder");
  EXPECT_EQ(undated(file_text(dir + "/wave.csv")), expected);
  std::system(("rm -rf '" + dir + "'").c_str());
}

// Before any instrument (or replay) has sent its settings the mirror holds
// only defaults: an export would claim settings over empty rows and a
// recording would wait for nothing. Both say so, and how to try the
// emulated instrument; no file is asked for.
TEST_F(PanelWindow, ExportAndRecordRefuseUntilAnInstrumentHasSentData) {
  const struct {
    const char* name;
    void (CvistarDlg::*act)();
  } actions[] = {{"Export data", &CvistarDlg::on_export},
                 {"Record data", &CvistarDlg::on_record},
                 {"Log measurements", &CvistarDlg::on_log_measurements}};
  // The clock and the measurements are locals, while the window lasts until the fixture ends. That
  // is why the source is set back to null as the last step of this test.
  VirtualClock clock;
  LiveMeasurements measurements(engine, link.records, clock);
  panel->set_measurement_log_source(&measurements);
  // The same three actions run first on an empty mirror and then with settings present. The second
  // round shows that the refusal depends on the data alone and goes away once that arrives.
  for (const bool arrived : {false, true}) {
    engine.mirror.versions.state = arrived ? 1 : 0;
    for (const auto& a : actions) {
      bool file_asked = false;
      QString told;
      // Armed in both rounds: if a file dialog opened without data, it would be noted and
      // dismissed, and the test would fail instead of hanging. With data the dialog is rejected,
      // so no recording or log begins in either round.
      test::when_open<QFileDialog>([&file_asked](QFileDialog* d) {
        file_asked = true;
        d->reject();
      });
      if (!arrived)
        test::when_open<QMessageBox>([&told](QMessageBox* box) {
          told = box->text();
          box->accept();
        });
      (panel.get()->*a.act)();
      EXPECT_EQ(file_asked, arrived) << a.name << (arrived ? " with data" : " without data");
      if (!arrived) {
        EXPECT_TRUE(told.startsWith("No instrument is linked")) << a.name << ": " << told.toStdString();
        EXPECT_TRUE(told.contains("vr520-panel --simulate")) << a.name << ": " << told.toStdString();
      }
      EXPECT_EQ(panel->recording(), nullptr) << a.name;
      EXPECT_EQ(panel->measurement_log(), nullptr) << a.name;
    }
  }
  panel->set_measurement_log_source(nullptr);
}

TEST_F(PanelWindow, LogMeasurementsWritesTheMeasuredRecordsAndShowsTheLogInTheTitleUntilStopped) {
  engine.mirror.versions.state = 1;
  engine.mirror.state.ch1_display_on = 1;
  VirtualClock clock;
  // Locals again, so the window has to be given a null source before this test returns.
  LiveMeasurements measurements(engine, link.records, clock);
  panel->set_measurement_log_source(&measurements);
  const QString plain = panel->windowTitle();
  const std::string dir = make_temp_dir();
  const std::string path = dir + "/m.csv";
  auto log_as = [&](const std::string& name) {
    test::when_open<QFileDialog>([=](QFileDialog* d) {
      auto* edit = d->findChild<QLineEdit*>("fileNameEdit");
      ASSERT_NE(edit, nullptr);
      edit->setText(QString::fromStdString(name));
      static_cast<QDialog*>(d)->accept();
    });
  };
  log_as(dir + "/m");
  panel->on_log_measurements();
  ASSERT_NE(panel->measurement_log(), nullptr);
  EXPECT_EQ(panel->measurement_log()->path(), path);
  EXPECT_TRUE(measurements.sink_attached());
  // A new trace version is what makes a poll yield a row: versions 1, 2 and 3 give three rows,
  // with timestamps 100 apart.
  for (std::uint32_t version = 1; version <= 3; ++version) {
    engine.mirror.versions.ch1_trace = version;
    measurements.poll(1'798'000'000'000 + version * 100);
  }
  // The counts follow within the title's period, on the window's clock.
  panel->on_wake();
  // The title is refreshed periodically and not by poll() itself, so the test waits for it. The 10
  // seconds are an upper limit for a loaded machine; the wait ends as soon as the text appears.
  ASSERT_TRUE(QTest::qWaitFor([&] { return panel->windowTitle().contains("3 rows"); }, 10'000)) << panel->windowTitle().toStdString();
  const std::string text = file_text(path);
  EXPECT_TRUE(text.starts_with(measurement_log_columns())) << text;
  // Counts the lines that are not comments: all newlines minus the '#' characters, one for each
  // comment line. The column header and three rows leave 4.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n') - std::count(text.begin(), text.end(), '#'), 4) << text;
  // The byte count in the title has to match the file's size on disk, so the rows must already be
  // written out and not held in a buffer while the log is still open.
  const QString counts = QStringLiteral("3 rows, %1 B").arg(text.size());
  EXPECT_EQ(panel->windowTitle(), plain + " - logging: " + counts);
  EXPECT_TRUE(context_menu_texts().contains("Stop logging"));

  panel->end_measurement_log();
  EXPECT_FALSE(measurements.sink_attached());
  EXPECT_EQ(panel->windowTitle(), plain + " - logged: " + counts);
  EXPECT_TRUE(context_menu_texts().contains("Log measurements..."));
  // A jump from version 3 to 9 would yield another row if the log were still attached, so the
  // unchanged file shows that stopping really cuts it off.
  engine.mirror.versions.ch1_trace = 9;
  measurements.poll(1'798'000'001'000);
  EXPECT_EQ(file_text(path), text) << "no row after the stop";

  // Another file than a log: told in a box and left as it is.
  std::ofstream(dir + "/notes.csv") << "my notes\n";
  log_as(dir + "/notes.csv");
  QString failure;
  // Serves two different boxes. The question has several buttons and is answered with Append; the
  // failure has a single one, and its text is kept for the comparison.
  const auto answer = [&failure](QMessageBox* box) {
    if (box->buttons().size() > 1) {  // the question: Append
      for (QAbstractButton* b : box->buttons())
        if (b->text() == "Append") b->click();
      return;
    }
    failure = box->text();
    box->accept();
  };
  // Armed twice because two boxes follow one another: first the question about the existing file,
  // then the refusal to append to it.
  test::when_open<QMessageBox>(answer);
  test::when_open<QMessageBox>(answer);
  panel->on_log_measurements();
  EXPECT_EQ(failure.toStdString(), "Log measurements failed:\n" + dir +
                                       "/notes.csv: its first line is not the header of a measurement log with these "
                                       "columns, so it is left as it is (choose Replace to replace it)");
  EXPECT_EQ(file_text(dir + "/notes.csv"), "my notes\n");
  panel->set_measurement_log_source(nullptr);
  std::system(("rm -rf '" + dir + "'").c_str());
}

// The division steps of the cursors on keys the desktops leave alone; they
// send nothing to the instrument (Page Up alone is TRIGGER LEVEL).
TEST_F(PanelWindow, AltHomeEndAndPageUpDownMoveTheCursorsADivision) {
  link.connection_state = connection_synchronised;
  panel->on_wake();
  // A reference to the live settings, so the values seen after each key are those the key handler
  // has just changed.
  CursorSettings& c = panel->cursors().settings();
  QTest::keyClick(panel.get(), Qt::Key_C);  // shows them, t1 selected
  ASSERT_EQ(c.selected, CursorId::t1);
  const int x = c.x[0];
  QTest::keyClick(panel.get(), Qt::Key_End, Qt::AltModifier);
  EXPECT_EQ(c.x[0], x + grid_division_px);
  QTest::keyClick(panel.get(), Qt::Key_Home, Qt::AltModifier);
  EXPECT_EQ(c.x[0], x);
  // Two more presses move the selection from t1 past one other cursor to v1, which is moved by
  // Page Up and Page Down.
  QTest::keyClick(panel.get(), Qt::Key_C);
  QTest::keyClick(panel.get(), Qt::Key_C);
  ASSERT_EQ(c.selected, CursorId::v1);
  const int y = c.y[0];
  QTest::keyClick(panel.get(), Qt::Key_PageDown, Qt::AltModifier);
  // Rows are counted from the top of the picture, so moving down makes y larger.
  EXPECT_EQ(c.y[0], y + grid_division_px);
  QTest::keyClick(panel.get(), Qt::Key_PageUp, Qt::AltModifier);
  EXPECT_EQ(c.y[0], y);
  EXPECT_EQ(link.key_press_count.load(), 0u) << "no key of the instrument went";
}

// Every mapped key, as the user types it, with the code the instrument
// expects (knobs: base 32 * n + 16 plus the step).
struct TypedKey {
  Qt::Key key;
  Qt::KeyboardModifiers mods;
  int code;
  int knob;  // dial that turns, -1 for a key
};
// The n in a knob's code is not its dial's index: Ctrl+Up is 177 = 32 * 5 + 16 + 1 but turns dial
// 1, and Ctrl+Right is 241 = 32 * 7 + 16 + 1 and turns dial 6. Both numbers are therefore written
// out, and neither is worked out from the other.
const TypedKey typed_keys[] = {
    {Qt::Key_F1, Qt::NoModifier, 0, -1},        {Qt::Key_F2, Qt::NoModifier, 1, -1},
    {Qt::Key_F3, Qt::NoModifier, 2, -1},        {Qt::Key_F4, Qt::NoModifier, 3, -1},
    {Qt::Key_F5, Qt::NoModifier, 4, -1},        {Qt::Key_1, Qt::NoModifier, 5, -1},
    {Qt::Key_3, Qt::NoModifier, 6, -1},         {Qt::Key_2, Qt::NoModifier, 7, -1},
    {Qt::Key_0, Qt::NoModifier, 8, -1},         {Qt::Key_G, Qt::NoModifier, 9, -1},
    {Qt::Key_S, Qt::NoModifier, 10, -1},        {Qt::Key_A, Qt::NoModifier, 11, -1},
    {Qt::Key_R, Qt::NoModifier, 12, -1},        {Qt::Key_T, Qt::NoModifier, 13, -1},
    {Qt::Key_5, Qt::NoModifier, 14, -1},        {Qt::Key_D, Qt::NoModifier, 15, -1},
    {Qt::Key_M, Qt::NoModifier, 16, -1},        {Qt::Key_Q, Qt::NoModifier, 17, -1},
    {Qt::Key_Plus, Qt::NoModifier, 18, -1},     {Qt::Key_F, Qt::NoModifier, 19, -1},
    {Qt::Key_H, Qt::NoModifier, 20, -1},        {Qt::Key_W, Qt::NoModifier, 21, -1},
    {Qt::Key_U, Qt::NoModifier, 22, -1},        {Qt::Key_Minus, Qt::NoModifier, 23, -1},
    {Qt::Key_O, Qt::NoModifier, 24, -1},
    {Qt::Key_Up, Qt::NoModifier, 49, 0},        {Qt::Key_Down, Qt::NoModifier, 47, 0},
    {Qt::Key_Up, Qt::ControlModifier, 177, 1},  {Qt::Key_Down, Qt::ControlModifier, 175, 1},
    {Qt::Key_Up, Qt::ShiftModifier, 81, 2},     {Qt::Key_Down, Qt::ShiftModifier, 79, 2},
    {Qt::Key_Up, Qt::ControlModifier | Qt::ShiftModifier, 209, 3},
    {Qt::Key_Down, Qt::ControlModifier | Qt::ShiftModifier, 207, 3},
    {Qt::Key_PageUp, Qt::NoModifier, 145, 4},   {Qt::Key_PageDown, Qt::NoModifier, 143, 4},
    {Qt::Key_Right, Qt::NoModifier, 113, 5},    {Qt::Key_Left, Qt::NoModifier, 111, 5},
    {Qt::Key_Right, Qt::ControlModifier, 241, 6}, {Qt::Key_Left, Qt::ControlModifier, 239, 6},
};

TEST_F(PanelWindow, EveryMappedKeySendsItsCodeWhenLinkedAndNothingOffline) {
  // First checks the table against the program's own map, so a key added to the map without an
  // entry here fails by name instead of going untested.
  for (const KeyBinding& b : keyboard_map) {
    const bool listed = std::any_of(std::begin(typed_keys), std::end(typed_keys), [&](const TypedKey& t) {
      const unsigned mods = (t.mods & Qt::ShiftModifier ? shift_modifier : 0u) |
                            (t.mods & Qt::ControlModifier ? ctrl_modifier : 0u);
      // Compares addresses: the lookup returns a pointer to an entry of the map, so this holds
      // just when the typed key and its modifiers lead to this very binding and not to another one
      // with the same code. The modifiers are translated first because the map has flags of its
      // own.
      return find_key_binding(t.key, mods) == &b;
    });
    EXPECT_TRUE(listed) << key_name(b) << " is not typed below";
  }
  for (const TypedKey& t : typed_keys) {
    const std::string what = QKeySequence(t.key | t.mods).toString().toStdString();
    // A copy, made before the offline press. The turn measured below therefore covers both presses
    // and would also show a dial that moved while offline.
    const std::array<int, 7> dials = panel->dial_angle();
    // No on_wake() follows here, unlike in the mouse test: the keyboard path has to look at the
    // link state itself at the moment of the key press.
    link.connection_state = connection_offline;
    const std::uint32_t before = link.key_press_count;
    QTest::keyClick(panel.get(), t.key, t.mods);
    EXPECT_EQ(link.key_press_count.load(), before) << "offline " << what;

    link.connection_state = connection_linked;
    QTest::keyClick(panel.get(), t.key, t.mods);
    EXPECT_EQ(link.key_press_count.load(), before + 1) << what;
    EXPECT_EQ(link.pending_key.load(), t.code) << what;
    EXPECT_EQ(link.keys.take(), std::optional<std::uint8_t>(t.code)) << "queued: " << what;
    for (int k = 0; k < 7; ++k) {
      const int turned = panel->dial_angle()[static_cast<std::size_t>(k)] - dials[static_cast<std::size_t>(k)];
      // 49 % 32 is 17, a step of +1, and 239 % 32 is 15, a step of -1. For a plain key the result
      // means nothing, but its knob is -1, which matches no dial, so 0 is expected for all seven.
      const int step = t.code % 32 - 16;  // knob codes: 16 + d in the low five bits
      EXPECT_EQ(turned, k == t.knob ? step : 0) << what << " dial " << k << ", turned only while linked";
    }
  }
}

TEST_F(PanelWindow, KeysActWhereverTheFocusIsAndAFocusedButtonClicksOnce) {
  link.connection_state = connection_synchronised;
  panel->on_wake();
  QPushButton* f1 = button(1002);
  f1->setFocus();
  ASSERT_TRUE(f1->hasFocus());
  // Arrows would move the focus between buttons; the map takes them first.
  QTest::keyClick(f1, Qt::Key_Up);
  EXPECT_EQ(link.pending_key.load(), 49);
  // A letter typed on a focused button must reach the map as well and leave the focus where it is,
  // so that Space and Enter below still act on the same key.
  QTest::keyClick(f1, Qt::Key_D);
  EXPECT_EQ(link.pending_key.load(), 15);
  EXPECT_TRUE(f1->hasFocus());
  EXPECT_EQ(link.key_press_count.load(), 2u);

  // Space and Enter on the focused key click it: its code, once.
  QTest::keyClick(f1, Qt::Key_Space);
  // Code 0 is this button's own code. A total of 3 shows that the key is sent once, and not a
  // second time by the button's click after the map.
  EXPECT_EQ(link.key_press_count.load(), 3u);
  EXPECT_EQ(link.pending_key.load(), 0);
  QTest::keyClick(f1, Qt::Key_Return);
  EXPECT_EQ(link.key_press_count.load(), 4u);
  EXPECT_TRUE(panel->isVisible()) << "Enter on a focused key clicks the key, not \"Exit\"";

  // A keyboard's own repeats of a held key send nothing more.
  QKeyEvent repeat(QEvent::KeyPress, Qt::Key_R, Qt::NoModifier, QString("r"), true);
  QApplication::sendEvent(f1, &repeat);
  EXPECT_EQ(link.key_press_count.load(), 4u);

  EXPECT_EQ(f1->toolTip(), "Keyboard: F1");
  // A dial's tooltip names both directions, the forward key first.
  EXPECT_EQ(panel->control(1040)->toolTip(), "Keyboard: Ctrl+Right / Ctrl+Left") << "the TIME/DIV dial";
}

// Keypad Enter lies beside the keypad's "+" and "-", instrument keys: a
// slip must not end the program, nor a recording or capture with it.
TEST_F(PanelWindow, EnterWithoutAFocusedKeyLeavesTheWindowOpen) {
  // Linked, so that the key buttons are enabled: a key that Enter clicked by mistake would then
  // really send its code and be seen in the count at the end.
  link.connection_state = connection_synchronised;
  panel->on_wake();
  const struct {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers mods;
  } enters[] = {{"Return", Qt::Key_Return, Qt::NoModifier}, {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier}};
  // Where the focus is: the window itself, the window after a key button
  // had the focus (the dialog would make that key its default), "Exit".
  const struct {
    const char* name;
    std::function<QWidget*()> focus;
  } places[] = {
      {"window", [&] { return panel.get(); }},
      {"window after F1",
       [&] {
         button(1002)->setFocus();
         panel->setFocus();
         return panel.get();
       }},
      {"Exit", [&] { return panel->control(1); }},
  };
  for (const auto& place : places) {
    for (const auto& enter : enters) {
      // The focus is set up anew for each combination, so an Enter that moved it cannot change
      // what the next one tests.
      QWidget* w = place.focus();
      w->setFocus();
      QTest::keyClick(w, enter.key, enter.mods);
      EXPECT_TRUE(panel->isVisible()) << enter.name << " with the focus on the " << place.name;
    }
  }
  EXPECT_EQ(link.key_press_count.load(), 0u) << "and no key of the instrument went";
}

TEST_F(PanelWindow, PlusHeldOnTheKeyboardRepeatsAtThePanelsRate) {
  link.connection_state = connection_synchronised;
  QTest::keyPress(panel.get(), Qt::Key_Plus);
  EXPECT_EQ(link.key_press_count.load(), 1u);
  EXPECT_EQ(link.pending_key.load(), 18);
  // The keyboard's auto-repeat (release and press pairs) changes nothing.
  for (int i = 0; i < 5; ++i) {
    // A held key can arrive as pairs of release and press, both marked as auto-repeat. The release
    // must not end the hold, and the press must not send 18 again; the repeats are to come from
    // the panel's own timer.
    QKeyEvent up(QEvent::KeyRelease, Qt::Key_Plus, Qt::NoModifier, QString("+"), true);
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Plus, Qt::NoModifier, QString("+"), true);
    QApplication::sendEvent(panel.get(), &up);
    QApplication::sendEvent(panel.get(), &down);
  }
  EXPECT_EQ(link.key_press_count.load(), 1u);
  // By the times given below, repeats fall at 330, 430, 530 and 630 ms, so with the first press
  // about 5 codes are expected. The limits of 4 and 6 allow for one timer tick either way.
  QTest::qWait(700);
  QTest::keyRelease(panel.get(), Qt::Key_Plus);
  EXPECT_GE(link.key_press_count.load(), 4u) << "18, then 25 at 330, 430, 530 ... ms";
  EXPECT_LE(link.key_press_count.load(), 6u);
  EXPECT_EQ(link.pending_key.load(), 25);
  const std::uint32_t after = link.key_press_count;
  QTest::qWait(250);
  EXPECT_EQ(link.key_press_count.load(), after) << "no repeat after the release";
}

// ---- Save, quick save and print: names, types, keys and the legend -----

// The files of `dir`, sorted.
std::vector<std::string> files_in(const std::string& dir) {
  // Hidden and system entries are asked for as well, so a leftover file under a dotted name would
  // be listed too. The sort below is by bytes and does not depend on the order QDir chooses.
  QStringList names = QDir(QString::fromStdString(dir)).entryList(QDir::Files | QDir::System | QDir::Hidden);
  std::vector<std::string> out;
  for (const QString& n : names) out.push_back(n.toStdString());
  std::sort(out.begin(), out.end());
  return out;
}

// The optional group is the number added when the plain name for that second is already taken.
const std::regex dated_png("vr520-\\d{8}-\\d{6}(-\\d+)?\\.png");

TEST_F(PanelWindow, SaveShowsEveryPictureProposesADatedNameAndRemembersFolderAndType) {
  test::publish_fixture(screen);
  const std::string dir = make_temp_dir();
  std::ofstream(dir + "/old.bmp") << "x";
  std::ofstream(dir + "/old.png") << "x";
  // The settings file lies in the same folder as the pictures. The dialog's picture filter hides
  // it, so the folder list has 2 entries and not 3.
  PanelSettings settings(QString::fromStdString(dir + "/panel.ini"));
  settings.set_folder(PanelSettings::Folder::save, QString::fromStdString(dir));
  panel->set_settings(&settings);

  struct Seen {
    QString filter, name, directory;
    // Stays -1 if the dialog never opens, which cannot be mistaken for an empty list.
    int listed = -1;
  } first;
  test::when_open<QFileDialog>([&](QFileDialog* d) {
    first.filter = d->selectedNameFilter();
    first.directory = d->directory().absolutePath();
    auto* edit = d->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(edit, nullptr);
    first.name = edit->text();
    // The folder's list shows what the chosen filter lets through.
    auto* list = d->findChild<QListView*>("listView");
    ASSERT_NE(list, nullptr);
    (void)QTest::qWaitFor([&] { return list->model()->rowCount(list->rootIndex()) == 2; }, 5000);
    // The file model fills in the background, so the row count is read after waiting for it. If
    // the wait runs out, the count is taken as it is and the comparison below reports it.
    first.listed = list->model()->rowCount(list->rootIndex());
    // Choosing JPEG turns the proposed name into a JPEG one.
    d->selectNameFilter("JPEG image (*.jpg)");
    static_cast<QDialog*>(d)->accept();
  });
  panel->on_save();
  EXPECT_EQ(first.filter.toStdString(), "Images (*.bmp *.jpg *.jpeg *.gif *.png)");
  EXPECT_EQ(first.directory.toStdString(), dir);
  EXPECT_TRUE(std::regex_match(first.name.toStdString(), dated_png)) << first.name.toStdString();
  EXPECT_EQ(first.listed, 2) << "old.bmp and old.png both";
  // Cutting three characters removes "png" and leaves the dot, so the proposed name is expected
  // again with "jpg" in its place.
  const std::string jpeg = dir + "/" + first.name.chopped(3).toStdString() + "jpg";
  EXPECT_TRUE(file_text(jpeg).starts_with("\xFF\xD8\xFF")) << jpeg;
  EXPECT_EQ(settings.save_type().toStdString(), "jpg");

  // The next dialog proposes the type saved last, and a bare name takes it
  // under "Images".
  QString proposed;
  // The filter is left alone here: "bare" becomes bare.jpg because of the type remembered from the
  // save before, as the "Images" filter names no single type.
  test::when_open<QFileDialog>([&](QFileDialog* d) {
    auto* edit = d->findChild<QLineEdit*>("fileNameEdit");
    proposed = edit->text();
    edit->setText("bare");
    static_cast<QDialog*>(d)->accept();
  });
  panel->on_save();
  EXPECT_TRUE(proposed.endsWith(".jpg")) << proposed.toStdString();
  EXPECT_TRUE(file_text(dir + "/bare.jpg").starts_with("\xFF\xD8\xFF"));

  // An unknown type is refused in the dialog, which then takes a good name.
  QString refusal;
  test::when_open<QFileDialog>([&](QFileDialog* d) {
    auto* edit = d->findChild<QLineEdit*>("fileNameEdit");
    edit->setText("shot.tiff");
    static_cast<QDialog*>(d)->accept();
    // The refused dialog must remain usable, so the same one then takes shot.gif. The typed name
    // has no folder, yet the refusal quotes the full path in the folder shown.
    ASSERT_TRUE(d->isVisible()) << "shot.tiff closed the dialog";
    refusal = d->findChild<QLabel*>("save_refusal")->text();
    edit->setText("shot.gif");
    static_cast<QDialog*>(d)->accept();
  });
  panel->on_save();
  EXPECT_EQ(refusal.toStdString(),
            "Cannot save " + dir + "/shot.tiff: .tiff is not a picture type; name it with .bmp, .jpg, .gif or .png");
  EXPECT_TRUE(file_text(dir + "/shot.gif").starts_with("GIF8"));
  EXPECT_EQ(settings.save_type().toStdString(), "gif");
  // The settings object is a local; the window must let go of it before it ends.
  panel->set_settings(nullptr);
  std::system(("rm -rf '" + dir + "'").c_str());
}

TEST_F(PanelWindow, QuickSaveWritesANewDatedFileEachTimeAndNeverReplacesOne) {
  test::publish_fixture(screen);
  const std::string dir = make_temp_dir();
  PanelSettings settings(QString::fromStdString(dir + "/panel.ini"));
  settings.set_folder(PanelSettings::Folder::save, QString::fromStdString(dir));
  panel->set_settings(&settings);
  // The names of this second and the next few are taken already.
  std::vector<std::string> kept;
  const std::time_t now = std::time(nullptr);
  // Occupies the plain names of four seconds in a row. Saves made within that time have to find
  // another name, and the second may change while the test runs without freeing a plain name.
  for (std::time_t t = now; t < now + 4; ++t) {
    std::tm when{};
    localtime_r(&t, &when);
    kept.push_back(dir + "/" + dated_picture_name(when, "png"));
    std::ofstream(kept.back()) << "keep me";
  }
  std::vector<std::string> saved;
  for (int i = 0; i < 3; ++i) saved.push_back(panel->on_quick_save());
  // Ctrl+Shift+S does the same.
  QTest::keyClick(panel.get(), Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
  std::vector<std::string> pictures = files_in(dir);
  // Leaves the dated pictures and drops other files such as panel.ini, so that the count below is
  // one of pictures alone.
  std::erase_if(pictures, [](const std::string& n) { return !std::regex_match(n, dated_png); });
  for (const std::string& path : saved) {
    ASSERT_FALSE(path.empty());
    EXPECT_TRUE(std::regex_match(QFileInfo(QString::fromStdString(path)).fileName().toStdString(), dated_png)) << path;
    EXPECT_TRUE(file_text(path).starts_with("\x89PNG")) << path;
  }
  std::vector<std::string> distinct = saved;
  std::sort(distinct.begin(), distinct.end());
  // unique() moves neighbouring duplicates out of the way and returns the new end, so getting the
  // old end back means there were none. It compares neighbours only, hence the sort before it.
  EXPECT_EQ(std::unique(distinct.begin(), distinct.end()), distinct.end()) << "a new name each time";
  for (const std::string& path : kept) EXPECT_EQ(file_text(path), "keep me") << path;
  // Four files that were there, three saves and one by the key make 8. A save that replaced a file
  // would leave the count short, even if the names it returned looked right.
  EXPECT_EQ(pictures.size(), kept.size() + 4) << "three quick saves and one by the key";
  panel->set_settings(nullptr);
  std::system(("rm -rf '" + dir + "'").c_str());
}

TEST_F(PanelWindow, CtrlSOpensSaveAndCtrlPPrint) {
  bool save_opened = false, print_opened = false;
  test::when_open<QFileDialog>([&](QFileDialog* d) {
    save_opened = true;
    d->reject();
  });
  // Returns once the dialog has been dismissed, so the answer must be armed before the key is
  // typed.
  QTest::keyClick(panel.get(), Qt::Key_S, Qt::ControlModifier);
  // The keyboard back with the window once the dialog has gone.
  panel->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(panel.get()));
  test::when_open<QPrintDialog>([&](QPrintDialog* d) {
    print_opened = true;
    d->reject();
  });
  QTest::keyClick(panel.get(), Qt::Key_P, Qt::ControlModifier);
  EXPECT_TRUE(save_opened);
  EXPECT_TRUE(print_opened);
  EXPECT_EQ(link.key_press_count.load(), 0u) << "S is SINGLE SEQ only without Ctrl";
}

TEST_F(PanelWindow, ASavedPictureWithCursorsCarriesTheReadoutsValuesInALegend) {
  test::publish_fixture(screen);
  // A reference into the engine's mirror, so the readout and the legend work from the same
  // settings.
  InstrumentState& s = engine.mirror.state;
  s.timebase_index = 15;
  s.ch1_vdiv_index = 6;
  s.ch1_position = 127;
  s.ch1_display_on = 1;
  CursorSettings& c = panel->cursors().settings();
  c.time_shown = true;
  c.volts_shown = true;
  panel->cursors().panel().show_readings(s, nullptr);
  const CursorPanel& readout = panel->cursors().panel();
  // The legend is built apart from the readout panel, and this test ties the two together: the
  // text in a saved picture has to agree with what the user reads on the screen.
  const std::vector<std::string> legend = cursor_legend(engine.mirror, SpectrumCopy{}, c);
  // The fixture's records hold no samples: CH1 has no value at the cursors.
  const std::vector<std::string> want = {"Δt " + readout.reading("dt").toStdString(),
                                         "1/Δt " + readout.reading("inverse_dt").toStdString(), "CH1 at t1 —",
                                         "CH1 at t2 —", "ΔV CH1 " + readout.reading("dv").toStdString()};
  EXPECT_EQ(legend, want);
  // Guards the comparison above, which would also hold if both sides showed just the placeholder
  // for a missing value.
  EXPECT_NE(readout.reading("dt"), "--");

  const std::string dir = make_temp_dir();
  // Saves the same picture twice with nothing changed but the check box, so a pixel that differs
  // between the two files comes from the cursors or their legend.
  for (const auto& [include, name] : {std::pair{false, "/without.png"}, std::pair{true, "/with.png"}}) {
    test::when_open<QFileDialog>([&, include = include, name = name](QFileDialog* d) {
      d->findChild<QCheckBox*>("include_cursors")->setChecked(include);
      d->findChild<QLineEdit*>("fileNameEdit")->setText(QString::fromStdString(dir + name));
      static_cast<QDialog*>(d)->accept();
    });
    panel->on_save();
  }
  const QImage without(QString::fromStdString(dir + "/without.png"));
  const QImage with(QString::fromStdString(dir + "/with.png"));
  const QRect box = legend_rect(legend);
  ASSERT_FALSE(box.isEmpty());
  EXPECT_TRUE(QRect(0, 0, 320, 240).contains(box));
  int differ = 0, lit = 0;
  for (int y = box.top(); y <= box.bottom(); ++y)
    for (int x = box.left(); x <= box.right(); ++x) {
      differ += with.pixel(x, y) != without.pixel(x, y) ? 1 : 0;
      lit += with.pixel(x, y) == cursor_colour.rgb() ? 1 : 0;
    }
  EXPECT_GT(differ, 0);
  // A frame one pixel wide around w by h has 2 * (w + h) - 4 pixels: 276 for a box of 100 by 40,
  // where the limit is 330. The frame alone cannot reach it, so text must have been drawn as well.
  EXPECT_GT(lit, 2 * (box.width() + box.height()) + 50) << "the frame and the text's pixels";

  // The spectrum view: the frequency cursor's reading.
  s.math_setting = 4;
  s.fft_rate = 17;
  s.fft_zoom = 1;
  SpectrumCopy shown;
  shown.scale = SpectrumScale{0, 512, 2, 200};
  shown.magnitudes[100] = 40.0f;
  shown.version = 1;
  // The time and voltage cursors are still switched on, yet the legend expected below has just the
  // frequency and the level: in the spectrum view the others are left out.
  c.frequency_shown = true;
  panel->cursors().panel().show_readings(s, &shown);
  EXPECT_EQ(cursor_legend(engine.mirror, shown, c), (std::vector<std::string>{"f " + readout.reading("f").toStdString(),
                                                                     "Level " + readout.reading("level").toStdString()}));
  EXPECT_NE(readout.reading("f"), "--");
  std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
}  // namespace vr
