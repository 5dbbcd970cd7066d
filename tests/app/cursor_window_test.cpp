// The cursors in the window, off screen: dragged on the picture, moved and
// switched from the keyboard, read beside the screen, the peak table, and
// the save dialog's choice to include them.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "app/cursor_overlay.h"
#include "app/cursor_panel.h"
#include "app/panel_settings.h"
#include "engine/engine_view.h"
#include "app/vistar_dlg.h"
#include "link/mirror.h"
#include "menus/horizontal_status.h"
#include "render/rescale.h"
#include "tests/app/qt_app.h"
#include "tests/app/screen_fixture.h"

// LeakSanitizer looks this function up by its unmangled name, hence extern "C" and its place
// outside the namespaces. Leaks whose stack passes through fontconfig are then left out of the
// report.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace vr {
namespace {

// Settings and a spectrum as the engine would hand them over.
struct Engine final : EngineView {
  // Tests change these two members directly; the window sees the change at its next snapshot() or
  // spectrum() call.
  Mirror mirror;
  SpectrumCopy spectrum_copy;
  bool snapshot(Mirror& out) override {
    out = mirror;
    return true;
  }
  bool spectrum(SpectrumCopy& out) override {
    out = spectrum_copy;
    // Version 0 stands for no spectrum yet, so a test has to set a version before its magnitudes
    // are offered.
    return out.version != 0;
  }
};

// Answers the next modal dialog of type T once it is open.
template <class T>
void when_open(std::function<void(T*)> answer) {
  // A modal dialog blocks the code that opens it in a nested event loop, so the answer has to come
  // from a timer running inside that loop. Call this before opening the dialog.
  auto* poll = new QTimer;
  poll->setInterval(20);
  QObject::connect(poll, &QTimer::timeout, [poll, answer] {
    auto* d = qobject_cast<T*>(QApplication::activeModalWidget());
    if (d == nullptr || !d->isVisible()) return;
    // Stopped before answering, because the answer may itself process events and a further tick
    // would answer the same dialog twice.
    poll->stop();
    poll->deleteLater();
    answer(d);
    // Closes a dialog that the answer left open, so that the blocked caller returns and the test
    // can fail instead of hanging.
    if (d->isVisible()) d->reject();
  });
  poll->start();
}

// Shows a real window on a fake engine with CH1 on and CH2 off. Tests change the engine's state or
// the cursor settings, send keys to the window and mouse events to the view, then check the
// settings and the texts.
class CursorWindow : public ::testing::Test {
 protected:
  // The application object must exist before any widget, and the settings are filled in before the
  // window is built so that it starts with usable scales.
  void SetUp() override {
    test::qt_app();
    InstrumentState& s = engine.mirror.state;
    s.timebase_index = 15;  // some time base with a scale
    s.ch1_vdiv_index = 6;
    s.ch1_position = 127;
    s.ch1_display_on = 1;
    panel = std::make_unique<CvistarDlg>(screen, link, &engine);
    panel->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
    const PixelRect& r = panel->panel_rect();
    // The widget under the centre of the panel rectangle is the one that shows the picture; mouse
    // events go straight to it.
    view = panel->childAt(r.left + r.width() / 2, r.top + r.height() / 2);
    ASSERT_NE(view, nullptr);
  }

  // The middle of instrument pixel (x, y) in the view.
  QPoint at(int x, int y) const {
    // The middle of the instrument pixel, wherever the picture lies in the view.
    const QRectF r = panel->picture_rect();
    // The half pixel keeps the truncated result inside the intended pixel at any enlargement: in a
    // picture 640 wide starting at 0, column 10 gives 10.5 * 2 = 21, within its span of 20 to 21.
    return QPoint(static_cast<int>(r.x() + (x + 0.5) * r.width() / 320),
                  static_cast<int>(r.y() + (y + 0.5) * r.height() / 240));
  }
  // `buttons` is what is held after the event, so a release passes NoButton. A move has no button
  // of its own, as Qt reports it. The event is delivered before this returns, so results can be
  // checked at once.
  void mouse(QEvent::Type type, QPoint p, Qt::MouseButtons buttons) {
    QMouseEvent e(type, QPointF(p), view->mapToGlobal(QPointF(p)),
                  type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(view, &e);
  }
  void repaint() {
    view->repaint();  // the overlay learns the picture's rectangle
  }

  ScreenStore screen;
  LinkControl link;
  Engine engine;
  // Declared after the store, the link and the engine it was given, so it is destroyed before
  // them. The view below is its child and is not owned here.
  std::unique_ptr<CvistarDlg> panel;
  QWidget* view = nullptr;
};

TEST_F(CursorWindow, KeysShowSelectAndMoveTheCursors) {
  CursorSettings& c = panel->cursors().settings();
  QTest::keyClick(panel.get(), Qt::Key_C);
  EXPECT_TRUE(c.time_shown && c.volts_shown) << "C shows them";
  EXPECT_EQ(c.selected, CursorId::t1);
  const int x = c.x[0];
  QTest::keyClick(panel.get(), Qt::Key_Right, Qt::AltModifier);
  EXPECT_EQ(c.x[0], x + 1);
  QTest::keyClick(panel.get(), Qt::Key_Left, Qt::AltModifier | Qt::ShiftModifier);
  EXPECT_EQ(c.x[0], x + 1 - grid_division_px) << "Shift: a division";
  QTest::keyClick(panel.get(), Qt::Key_Down, Qt::AltModifier);
  EXPECT_EQ(c.x[0], x + 1 - grid_division_px) << "a time cursor moves only sideways";
  // The selection steps from t1 to t2, then on to v1.
  QTest::keyClick(panel.get(), Qt::Key_C);
  QTest::keyClick(panel.get(), Qt::Key_C);
  EXPECT_EQ(c.selected, CursorId::v1);
  const int y = c.y[0];
  QTest::keyClick(panel.get(), Qt::Key_Down, Qt::AltModifier);
  // Rows count downwards, so the Down key adds one.
  EXPECT_EQ(c.y[0], y + 1);
  EXPECT_EQ(link.key_press_count.load(), 0u) << "no key of the instrument went";
  QTest::keyClick(panel.get(), Qt::Key_C, Qt::ShiftModifier);
  EXPECT_FALSE(c.time_shown || c.volts_shown) << "Shift+C hides them";
}

TEST_F(CursorWindow, DraggedOnThePicture) {
  CursorSettings& c = panel->cursors().settings();
  // Only cursors that are shown can be grabbed.
  c.time_shown = c.volts_shown = true;
  repaint();
  mouse(QEvent::MouseButtonPress, at(c.x[1], 100), Qt::LeftButton);
  mouse(QEvent::MouseMove, at(230, 100), Qt::LeftButton);
  mouse(QEvent::MouseButtonRelease, at(230, 100), Qt::NoButton);
  EXPECT_EQ(c.x[1], 230);
  EXPECT_EQ(c.selected, CursorId::t2);
  mouse(QEvent::MouseButtonPress, at(150, c.y[0]), Qt::LeftButton);
  mouse(QEvent::MouseMove, at(150, 5), Qt::LeftButton);  // beyond the grid
  mouse(QEvent::MouseButtonRelease, at(150, 5), Qt::NoButton);
  EXPECT_EQ(c.y[0], cursor_top);
  // A copy, since `c` refers to the live settings that the next drag could change.
  const std::array<int, 2> before = c.x;
  mouse(QEvent::MouseButtonPress, at(60, 30), Qt::LeftButton);  // far from every line
  mouse(QEvent::MouseMove, at(70, 30), Qt::LeftButton);
  mouse(QEvent::MouseButtonRelease, at(70, 30), Qt::NoButton);
  EXPECT_EQ(c.x, before);
}

TEST_F(CursorWindow, ReadoutBesideTheScreen) {
  CursorTool& tool = panel->cursors();
  CursorSettings& c = tool.settings();
  c.time_shown = c.volts_shown = true;
  tool.panel().show();
  tool.refresh();
  // The expected texts come from the same functions the panel relies on, so this checks that each
  // value reaches its own field; the arithmetic is tested with the cursors themselves.
  const CursorReadout r = read_cursors(engine.mirror.state, c);
  EXPECT_EQ(tool.panel().reading("dt"), QString::fromStdString(time_text(r.dt)));
  EXPECT_EQ(tool.panel().reading("inverse_dt"), QString::fromStdString(hertz_text(r.inverse_dt_hz)));
  EXPECT_EQ(tool.panel().reading("dv"), QString::fromStdString(volts_text(r.dv)));
  // Without this the comparisons above would also hold if nothing could be read on either side.
  EXPECT_NE(tool.panel().reading("dt"), "--");

  // The spectrum view: its own cursor and the peak table.
  InstrumentState& s = engine.mirror.state;
  // From here the settings select the FFT of CH2, which makes the window show a spectrum.
  s.math_setting = 4;
  s.fft_rate = 17;
  s.fft_zoom = 1;
  SpectrumCopy& shown = engine.spectrum_copy;
  shown.scale = SpectrumScale{0, 512, 2, 200};
  shown.magnitudes[100] = 40.0f;
  shown.magnitudes[300] = 10.0f;
  shown.version = 1;
  c.frequency_shown = true;
  tool.refresh();
  // Ten divisions span 512 bins. At 51.2 Hz a division, for example, a bin would be 1 Hz and the
  // two peaks would read 100 Hz and 300 Hz.
  const double bin_hz = 10.0 * fft_hz_per_div(s) / 512;
  QTableWidget* table = tool.panel().peak_table();
  EXPECT_EQ(table->item(0, 0)->text(), QString::fromStdString(hertz_text(100 * bin_hz)));
  EXPECT_EQ(table->item(1, 0)->text(), QString::fromStdString(hertz_text(300 * bin_hz)));
  EXPECT_EQ(table->item(2, 0)->text(), "--") << "only two peaks";
  EXPECT_NE(tool.panel().reading("f"), "--");
}

// CH1 a square of 80 samples (40 columns) a level, its edges at columns
// 223, 183, 143, 103, 63 and 23; CH2 stays off.
TEST_F(CursorWindow, ReadoutGivesTheChannelsValuesAtTheTimeCursorsAndSnaps) {
  // A record holds its even samples in the first 256 bytes and its odd ones in the second: sample
  // 79 goes to 256 + 39 = 295, sample 80 to 40.
  for (int n = 0; n < 512; ++n)
    engine.mirror.ch1_trace[static_cast<std::size_t>((n & 1) ? 256 + n / 2 : n / 2)] =
        static_cast<std::uint8_t>((n / 80) % 2 == 0 ? 80 : 180);
  // Confirms that the layout written above is the one record_sample reads, on the last sample
  // before an edge.
  ASSERT_EQ(record_sample(engine.mirror.ch1_trace, 79), 80);
  CursorTool& tool = panel->cursors();
  CursorSettings& c = tool.settings();
  CursorPanel& readout = tool.panel();
  readout.show();
  tool.refresh();
  EXPECT_EQ(readout.reading("ch1_t1"), "--") << "the time cursors hidden";

  c.time_shown = true;
  readout.show_settings();
  tool.refresh();
  // The overload taking the whole mirror is needed here; given the settings alone, read_cursors
  // has no records and leaves the channel values empty.
  const CursorReadout r = read_cursors(engine.mirror, c);
  const InstrumentState& s = engine.mirror.state;
  // t1 at column 88 is sample 350, of value 80; t2 at 188 sample 150, 180.
  EXPECT_EQ(readout.reading("ch1_t1"), QString::fromStdString(volts_text(sample_volts_10nv(s, 0, 80))));
  EXPECT_EQ(readout.reading("ch1_t2"), QString::fromStdString(volts_text(sample_volts_10nv(s, 0, 180))));
  // A channel without a value shows a long dash, unlike the "--" of hidden cursors.
  EXPECT_EQ(readout.reading("ch2_t1"), "—") << "CH2 is off";
  EXPECT_EQ(readout.reading("ch2_t2"), "—");

  // The saved picture's legend says what the readout says.
  const auto line = [&](const char* caption, const char* name) {
    return std::string(caption) + " " + readout.reading(name).toStdString();
  };
  const std::vector<std::string> want = {line("Δt", "dt"), line("1/Δt", "inverse_dt"), line("CH1 at t1", "ch1_t1"),
                                         line("CH1 at t2", "ch1_t2")};
  // Four lines only: the voltage cursors are hidden and CH2 is off, so neither adds one.
  EXPECT_EQ(cursor_legend(engine.mirror, SpectrumCopy{}, c), want);
  EXPECT_EQ(r.at[0][0], sample_volts_10nv(s, 0, 80));

  // Snapping, switched on in the readout: a drag lands on the edge nearest
  // the pointer, a key's move on the next edge ahead in reach.
  auto* snap = readout.findChild<QCheckBox*>("snap");
  ASSERT_NE(snap, nullptr);
  snap->setChecked(true);
  EXPECT_TRUE(c.snap);
  EXPECT_EQ(c.snap_channel, 0);
  repaint();
  mouse(QEvent::MouseButtonPress, at(c.x[1], 100), Qt::LeftButton);
  // The pointer stops 4 columns from the edge at 223 and 36 from the one at 183.
  mouse(QEvent::MouseMove, at(219, 100), Qt::LeftButton);
  mouse(QEvent::MouseButtonRelease, at(219, 100), Qt::NoButton);
  EXPECT_EQ(c.x[1], 223) << "the rising edge by the pointer";
  // Moving left, only edges to the left count, and the next is at 183, 39 columns away.
  QTest::keyClick(panel.get(), Qt::Key_Left, Qt::AltModifier);
  EXPECT_EQ(c.x[1], 222) << "no edge behind it in reach: a column";
  QTest::keyClick(panel.get(), Qt::Key_Right, Qt::AltModifier);
  EXPECT_EQ(c.x[1], 223) << "back on the edge ahead";
  QTest::keyClick(panel.get(), Qt::Key_Right, Qt::AltModifier);
  EXPECT_EQ(c.x[1], 224) << "and off it again";
  // From 224 to 199 is 25 columns. The edge ahead at 183 is still 16 away, too far to snap to, and
  // the one at 223 lies behind.
  QTest::keyClick(panel.get(), Qt::Key_Home, Qt::AltModifier);
  EXPECT_EQ(c.x[1], 199) << "a division left, halfway between edges";

  snap->setChecked(false);
  mouse(QEvent::MouseButtonPress, at(c.x[1], 100), Qt::LeftButton);
  // Column 186 is 3 from the edge at 183 and would have snapped to it, so staying there shows that
  // the setting took effect.
  mouse(QEvent::MouseMove, at(186, 100), Qt::LeftButton);
  mouse(QEvent::MouseButtonRelease, at(186, 100), Qt::NoButton);
  EXPECT_EQ(c.x[1], 186) << "snapping off";

  // The choice is kept between runs, a channel out of range read as CH1.
  char name[] = "/tmp/cursor_window_test.XXXXXX";
  // mkdtemp writes the unique name into its argument, which is why `name` is an array and not a
  // pointer to a literal.
  const std::string dir = ::mkdtemp(name);
  const QString file = QString::fromStdString(dir + "/panel.ini");
  for (const auto& [snapping, channel, read] : {std::tuple{true, 1, 1}, std::tuple{false, 7, 0}}) {
    CursorSettings kept;
    kept.snap = snapping;
    kept.snap_channel = channel;
    {
      // This object is gone before the file is read through a new one, so the values must have
      // travelled by way of the file.
      PanelSettings settings(file);
      write_cursor_settings(settings, kept);
    }
    const CursorSettings back = read_cursor_settings(PanelSettings(file));
    EXPECT_EQ(back.snap, snapping);
    EXPECT_EQ(back.snap_channel, read) << "written " << channel;
  }
  std::system(("rm -rf " + dir).c_str());
}

TEST_F(CursorWindow, SavedPictureHasTheCursorsOnlyWhenAsked) {
  test::publish_fixture(screen);
  CursorSettings& c = panel->cursors().settings();
  c.time_shown = true;
  char name[] = "/tmp/cursor_window_test.XXXXXX";
  const std::string dir = ::mkdtemp(name);
  const QRgb green = cursor_colour.rgb();
  // Counts the rows of t1's column that have exactly the cursor's colour, out of 240. A lossy or
  // rescaled picture would miss the exact match.
  const auto cursor_pixels = [&](const std::string& path) {
    const QImage saved(QString::fromStdString(path));
    EXPECT_EQ(saved.size(), QSize(320, 240)) << path;
    int n = 0;
    for (int y = 0; y < saved.height(); ++y) n += saved.pixel(c.x[0], y) == green ? 1 : 0;
    return n;
  };
  // GIF too: its palette is exact, so the cursors add one colour only.
  const std::pair<bool, const char*> saves[] = {{false, "/without.png"}, {true, "/with.png"}, {true, "/with.gif"}};
  for (const auto& save : saves) {
    const bool include = save.first;
    const std::string path = dir + save.second;
    // Reset for each save, so a dialog that was not answered fails the check below.
    bool offered = false;
    // Set up before on_save(), which blocks until the dialog closes; the locals captured by
    // reference are therefore still alive when the answer runs.
    when_open<QFileDialog>([&](QFileDialog* d) {
      auto* box = d->findChild<QCheckBox*>("include_cursors");
      // Expected unchecked for the third save too, although the second one ticked it: the choice
      // is not carried over.
      offered = box != nullptr && !box->isChecked();
      if (box != nullptr) box->setChecked(include);
      // The object name belongs to Qt's own file dialog, so this relies on the platform's native
      // one not being used.
      d->findChild<QLineEdit*>("fileNameEdit")->setText(QString::fromStdString(path));
      // accept() is protected in QFileDialog but public in QDialog. The call is virtual, so the
      // file dialog's own handling still runs.
      static_cast<QDialog*>(d)->accept();
    });
    panel->on_save();
    EXPECT_TRUE(offered) << "the choice is offered, unchecked";
    // Comparing with `include` tests both directions: over 100 matching rows when asked for, no
    // more than that otherwise.
    EXPECT_EQ(cursor_pixels(path) > 100, include) << path;
  }
  std::system(("rm -rf " + dir).c_str());
}

}  // namespace
}  // namespace vr
