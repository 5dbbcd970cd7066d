// The front-panel window driven as a user drives it: clicks on every key,
// the knob arrows and wheel, the status boxes, the picture in the panel,
// and the ways the window closes.
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include <QContextMenuEvent>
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
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/about_dlg.h"
#include "app/keyboard_map.h"
#include "base/version.h"
#include "engine/engine_view.h"
#include "app/stop_signals.h"
#include "app/vistar_dlg.h"
#include "formats/recording_csv.h"
#include "formats/waveform_export.h"
#include "link/mirror.h"
#include "tests/app/qt_app.h"
#include "tests/app/when_open.h"
#include "tests/app/screen_fixture.h"
#include "tests/file_text.h"

// Font matching keeps caches that the font library never frees; they are
// not ours to leak.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace vr {
namespace {

struct EngineLog final : EngineView {
  Mirror mirror;  // what an export finds
  bool snapshot(Mirror& out) override {
    out = mirror;
    return true;
  }
};

using test::file_text;
using test::undated;

std::string make_temp_dir() {
  char name[] = "/tmp/panel_window_test.XXXXXX";
  return ::mkdtemp(name);
}

class PanelWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    test::qt_app();
    panel = std::make_unique<CvistarDlg>(screen, link, &engine);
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
  EngineLog engine;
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
    EXPECT_EQ(link.keys.take(), std::optional<std::uint8_t>(k.code)) << "queued: " << k.id;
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

TEST_F(PanelWindow, ConnectsTooltipSaysWhyNoInstrumentIsLinked) {
  auto* connect_box = panel->control(1000);
  link.status.set(LinkCause::busy, "USB device 001/004 (1209:0001) is in use by another program");
  panel->on_timer();
  EXPECT_EQ(connect_box->toolTip().toStdString(), "USB device 001/004 (1209:0001) is in use by another program");
  link.status.clear();
  panel->on_timer();
  EXPECT_TRUE(connect_box->toolTip().isEmpty());
}

TEST_F(PanelWindow, ThePanelShowsTheComposedSlotsScaledWithoutSmoothing) {
  test::publish_fixture(screen);
  panel->on_timer();
  EXPECT_EQ(panel->last_seen_change_count(), screen.screen_change_count.load())
      << "many publishes, one repaint request";
  const QImage shown = panel->grab().toImage();
  const QRectF r = panel->picture_rect().translated(panel->screen_view()->pos());
  ASSERT_EQ(r.size(), QSizeF(320, 240)) << "whole-number scale 1 at the default size";
  auto at = [&](int x, int y) {  // window pixel showing the centre of screen pixel (x, y)
    return QPoint(static_cast<int>(r.left() + (x + 0.5) * r.width() / 320),
                  static_cast<int>(r.top() + (y + 0.5) * r.height() / 240));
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

// The application asks the threads to stop when the window says it is
// closing and joins them once the window has gone; so each way of closing
// must hide the window and say so once, the link already told, and wait
// for nothing.
TEST_F(PanelWindow, EveryWayOfClosingHidesTheWindowAndSaysSoOnceWithTheLinkTold) {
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
      // A signal arrives while the About box is open: both close.
      {"SIGTERM",
       [](CvistarDlg& w) {
         sigset_t saved;
         pthread_sigmask(SIG_SETMASK, nullptr, &saved);
         StopSignals::block();
         {
           StopSignals stop(&w);
           QObject::connect(&stop, &StopSignals::stop_requested, &w, &CvistarDlg::close_from_outside);
           QTimer::singleShot(50, [] { pthread_kill(pthread_self(), SIGTERM); });
           w.on_about();
         }
         pthread_sigmask(SIG_SETMASK, &saved, nullptr);
       },
       QDialog::Accepted},
  };
  for (const Way& way : ways) {
    LinkControl own;
    CvistarDlg window(screen, own, &engine);
    int closings = 0;
    bool link_told = false;
    QObject::connect(&window, &CvistarDlg::closing, [&] {
      ++closings;
      link_told = own.stop_requested.load();
    });
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window)) << way.name;
    way.close(window);
    EXPECT_FALSE(window.isVisible()) << way.name;
    EXPECT_EQ(window.result(), way.result) << way.name;
    EXPECT_EQ(closings, 1) << way.name;
    EXPECT_TRUE(link_told) << way.name << ": the link is told to end before the threads are asked";
  }
}

TEST_F(PanelWindow, SaveAppendsTheChosenFiltersExtensionAndAsksBeforeReplacing) {
  test::publish_fixture(screen);
  const std::string dir = make_temp_dir();
  auto save_as = [&](const QString& filter, const std::string& name) {
    test::when_open<QFileDialog>([=](QFileDialog* d) {
      // Typed as a user types it, then Save.
      d->selectNameFilter(filter);
      auto* edit = d->findChild<QLineEdit*>("fileNameEdit");
      ASSERT_NE(edit, nullptr);
      edit->setText(QString::fromStdString(dir + "/" + name));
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

  QString failure;
  save_as("Bitmap image (*.bmp)", "shot.xyz");
  test::when_open<QMessageBox>([&failure](QMessageBox* box) {
    failure = box->text();
    box->accept();
  });
  panel->on_save();
  EXPECT_EQ(failure.toStdString(), "Save image failed:\n80004005 - Cannot save " + dir +
                                       "/shot.xyz: .xyz is not a picture type; name it with .bmp, .jpg, .gif or .png");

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
    static_cast<QDialog*>(d)->accept();
  });
  panel->on_print();
  EXPECT_TRUE(file_text(pdf).starts_with("%PDF")) << "Qt's own PDF printer wrote the page";

  test::when_open<QPrintDialog>([](QPrintDialog* d) { d->reject(); });
  panel->on_print();
  std::system(("rm -rf '" + dir + "'").c_str());
}

// Beside the original's text, the build's version, the one --version and
// *IDN? give.
TEST_F(PanelWindow, TheAboutBoxShowsTheBuildsVersion) {
  CAboutDlg about(QIcon(), base_units_for_dpi(96), nullptr);
  auto* version = about.findChild<QLabel*>("version");
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(version->text().toStdString(), "vr520-panel " + std::string(version_text()));
}

TEST_F(PanelWindow, TheContextMenuOffersTheExportTheCursorsAndTheAboutBox) {
  QStringList items;
  bool export_enabled = false;
  QTimer::singleShot(50, [&] {
    if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
      for (QAction* a : menu->actions()) {
        if (a->isSeparator()) continue;
        items << a->text();
        if (a->text() == "Export data...") export_enabled = a->isEnabled();
      }
      menu->close();
    }
  });
  QContextMenuEvent e(QContextMenuEvent::Mouse, QPoint(5, 5), panel->mapToGlobal(QPoint(5, 5)));
  QApplication::sendEvent(panel.get(), &e);
  EXPECT_EQ(items, (QStringList{"Zoom", "Export data...", "Record data...", "Cursors", QString::fromUtf8("关于 vistar(&A)...")}));
  EXPECT_TRUE(export_enabled);
  EXPECT_FALSE(panel->windowIcon().pixmap(32, 32).isNull()) << "the icon is linked into the program";
}

TEST_F(PanelWindow, RecordDataShowsTheRecordingInTheTitleUntilStopped) {
  const QString plain = panel->windowTitle();
  const std::string dir = make_temp_dir();
  auto record_as = [&](const std::string& name) {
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
  panel->on_timer();
  EXPECT_EQ(panel->windowTitle(), plain + " - recording: 0 records, 79 B");

  QStringList items;
  QTimer::singleShot(50, [&] {
    if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
      for (QAction* a : menu->actions()) items << a->text();
      menu->close();
    }
  });
  QContextMenuEvent e(QContextMenuEvent::Mouse, QPoint(5, 5), panel->mapToGlobal(QPoint(5, 5)));
  QApplication::sendEvent(panel.get(), &e);
  EXPECT_TRUE(items.contains("Stop recording")) << items.join(", ").toStdString();

  panel->end_recording();
  EXPECT_EQ(panel->windowTitle(), plain + " - recorded: 0 records, 79 B");
  EXPECT_EQ(file_text(dir + "/rec.csv"), std::string(record_header));

  // A file that cannot be made: told in a box, no recording.
  record_as(dir + "/rec.csv/x");
  QString failure;
  test::when_open<QMessageBox>([&failure](QMessageBox* box) {
    failure = box->text();
    box->accept();
  });
  panel->on_record();
  EXPECT_EQ(failure.toStdString(), "Record data failed:\n" + dir + "/rec.csv/x.csv: Not a directory");
  std::system(("rm -rf '" + dir + "'").c_str());
}

TEST_F(PanelWindow, ExportWritesTheSnapshotAsCsvAndReportsFailuresAsSaveDoes) {
  engine.mirror.state.ch2_display_on = 1;
  engine.mirror.ch1_trace.fill(102);
  engine.mirror.ch2_trace.fill(152);
  const std::string expected = waveform_csv(engine.mirror.state, engine.mirror.ch1_trace, engine.mirror.ch2_trace);
  const std::string dir = make_temp_dir();
  auto export_as = [&](const std::string& name) {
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

// Every mapped key, as the user types it, with the code the instrument
// expects (knobs: base 32 * n + 16 plus the step).
struct TypedKey {
  Qt::Key key;
  Qt::KeyboardModifiers mods;
  int code;
  int knob;  // dial that turns, -1 for a key
};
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
  for (const KeyBinding& b : keyboard_map) {
    const bool listed = std::any_of(std::begin(typed_keys), std::end(typed_keys), [&](const TypedKey& t) {
      const unsigned mods = (t.mods & Qt::ShiftModifier ? shift_modifier : 0u) |
                            (t.mods & Qt::ControlModifier ? ctrl_modifier : 0u);
      return find_key_binding(t.key, mods) == &b;
    });
    EXPECT_TRUE(listed) << key_name(b) << " is not typed below";
  }
  for (const TypedKey& t : typed_keys) {
    const std::string what = QKeySequence(t.key | t.mods).toString().toStdString();
    const std::array<int, 7> dials = panel->dial_angle();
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
      const int step = t.code % 32 - 16;  // knob codes: 16 + d in the low five bits
      EXPECT_EQ(turned, k == t.knob ? 2 * step : 0) << what << " dial " << k << ", offline and linked";
    }
  }
}

TEST_F(PanelWindow, KeysActWhereverTheFocusIsAndAFocusedButtonClicksOnce) {
  link.connection_state = connection_synchronised;
  QPushButton* f1 = button(1002);
  f1->setFocus();
  ASSERT_TRUE(f1->hasFocus());
  // Arrows would move the focus between buttons; the map takes them first.
  QTest::keyClick(f1, Qt::Key_Up);
  EXPECT_EQ(link.pending_key.load(), 49);
  QTest::keyClick(f1, Qt::Key_D);
  EXPECT_EQ(link.pending_key.load(), 15);
  EXPECT_TRUE(f1->hasFocus());
  EXPECT_EQ(link.key_press_count.load(), 2u);

  // Space and Enter on the focused key click it: its code, once.
  QTest::keyClick(f1, Qt::Key_Space);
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
  EXPECT_EQ(panel->control(1040)->toolTip(), "Keyboard: Ctrl+Right / Ctrl+Left") << "the TIME/DIV dial";
}

TEST_F(PanelWindow, EnterWithoutAFocusedKeyPressesExit) {
  panel->setFocus();
  QTest::keyClick(panel.get(), Qt::Key_Return);
  EXPECT_FALSE(panel->isVisible());
  EXPECT_EQ(panel->result(), QDialog::Accepted);
  EXPECT_EQ(link.key_press_count.load(), 0u);
}

TEST_F(PanelWindow, PlusHeldOnTheKeyboardRepeatsAtThePanelsRate) {
  link.connection_state = connection_synchronised;
  QTest::keyPress(panel.get(), Qt::Key_Plus);
  EXPECT_EQ(link.key_press_count.load(), 1u);
  EXPECT_EQ(link.pending_key.load(), 18);
  // The keyboard's auto-repeat (release and press pairs) changes nothing.
  for (int i = 0; i < 5; ++i) {
    QKeyEvent up(QEvent::KeyRelease, Qt::Key_Plus, Qt::NoModifier, QString("+"), true);
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Plus, Qt::NoModifier, QString("+"), true);
    QApplication::sendEvent(panel.get(), &up);
    QApplication::sendEvent(panel.get(), &down);
  }
  EXPECT_EQ(link.key_press_count.load(), 1u);
  QTest::qWait(700);
  QTest::keyRelease(panel.get(), Qt::Key_Plus);
  EXPECT_GE(link.key_press_count.load(), 4u) << "18, then 25 at 330, 430, 530 ... ms";
  EXPECT_LE(link.key_press_count.load(), 6u);
  EXPECT_EQ(link.pending_key.load(), 25);
  const std::uint32_t after = link.key_press_count;
  QTest::qWait(250);
  EXPECT_EQ(link.key_press_count.load(), after) << "no repeat after the release";
}

}  // namespace
}  // namespace vr
