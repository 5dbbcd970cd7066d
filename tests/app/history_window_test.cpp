// The window's side of the history, off screen, over a held view of a few
// records each drawn as a distinct picture: Hold and Live, stepping and
// seeking at both ends through the bar, its keys and the wheel, what the
// window paints and saves while held, persistence in Save, and the review
// of a file playing through its records.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QWheelEvent>

#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "app/held_view.h"
#include "app/history_bar.h"
#include "app/persistence.h"
#include "app/replay_bar.h"
#include "app/vistar_dlg.h"
#include "engine/history.h"
#include "engine/offline_session.h"
#include "link/key_codes.h"
#include "link/session/cooperative_clock.h"
#include "sim/emulator.h"
#include "formats/held_file.h"
#include "formats/screen_capture.h"
#include "render/frame.h"
#include "tests/app/qt_app.h"
#include "tests/app/screen_fixture.h"
#include "tests/app/when_open.h"

// Font matching keeps caches that the font library never frees; they are
// not ours to leak.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace vr {
namespace {

void light_column(Plane& plane, int x, int top, int bottom) {
  for (int y = top; y < bottom; ++y)
    plane[static_cast<std::size_t>(y * plane_stride + x / 8)] |= static_cast<std::uint8_t>(0x80u >> (x % 8));
}

// Record i (numbered from `first`) is CH1's trace as a column at x = 20 + 4
// * (i - first) over the frame; taken 100 ms apart from 12:00:00 UTC.
class FakeHistory final : public HeldView {
 public:
  FakeHistory(std::uint64_t first, int count) : first_(first), count_(count) {}
  HistorySpan span() const override { return {first_, first_ + static_cast<std::uint64_t>(count_)}; }
  bool info(std::uint64_t index, HistoryEntryInfo& out) const override {
    if (index < first_ || index >= first_ + static_cast<std::uint64_t>(count_)) return false;
    out.index = index;
    out.clock_ms = static_cast<std::uint32_t>(5000 + 100 * (index - first_));
    out.wall_ms = wall_start + static_cast<std::int64_t>(100 * (index - first_));
    return true;
  }
  bool show(std::uint64_t index) override {
    if (index < first_ || index >= first_ + static_cast<std::uint64_t>(count_)) return false;
    ++shows;
    std::lock_guard<std::mutex> hold(screen_.lock);
    for (auto& slot : screen_.layer_slots) slot.fill(0);
    screen_.layer_visible.fill(1);
    light_column(screen_.layer_slots[12], 4, 0, screen_height);  // something of the frame's
    light_column(screen_.layer_slots[1], 20 + 4 * static_cast<int>(index - first_), 40, 200);
    mirror_.versions.state = 1;
    mirror_.ch1_trace.fill(static_cast<std::uint8_t>(index));
    return true;
  }
  ScreenStore& screen() override { return screen_; }
  const Mirror& mirror() const override { return mirror_; }

  static constexpr std::int64_t wall_start = 1'767'225'600'000;  // 2026-01-01 00:00 UTC
  int shows = 0;

 private:
  std::uint64_t first_;
  int count_;
  ScreenStore screen_;
  Mirror mirror_;
};

class HistoryWindow : public ::testing::Test {
 public:
  void SetUp() override {
    test::qt_app();
    panel = std::make_unique<CvistarDlg>(screen, link, nullptr);
    auto fake = std::make_unique<FakeHistory>(first, count);
    history = fake.get();
    panel->set_held_view(std::move(fake));
    panel->show();
    panel->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(panel.get()));
    test::publish_fixture(screen);
    panel->on_wake();
    QApplication::processEvents();
    bar = panel->history_bar();
    ASSERT_NE(bar, nullptr);
  }

  QImage live_picture() { return compose_picture(screen, ColourColumn::screen); }
  QImage held_picture() { return compose_picture(history->screen(), ColourColumn::screen); }
  QPushButton* button(const char* text) {
    for (QPushButton* b : bar->findChildren<QPushButton*>())
      if (b->text() == QString::fromUtf8(text)) return b;
    return nullptr;
  }
  void key(int k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    // The keys are the window's: it has the keyboard again after a dialog.
    if (!panel->isActiveWindow()) {
      panel->activateWindow();
      EXPECT_TRUE(QTest::qWaitForWindowActive(panel.get()));
    }
    QTest::keyClick(panel.get(), static_cast<Qt::Key>(k), mods);
    QApplication::processEvents();
  }

  static constexpr std::uint64_t first = 40;  // the oldest fell out already
  static constexpr int count = 12;
  ScreenStore screen;
  LinkControl link;
  std::unique_ptr<CvistarDlg> panel;
  FakeHistory* history = nullptr;
  HistoryBar* bar = nullptr;
};

TEST_F(HistoryWindow, HoldShowsTheNewestAndLiveReturnsAtOnce) {
  EXPECT_FALSE(panel->held());
  EXPECT_EQ(panel->painted_picture(), live_picture());
  EXPECT_TRUE(bar->time_label()->text().startsWith("Live")) << bar->time_label()->text().toStdString();
  QTest::mouseClick(button("Hold"), Qt::LeftButton);
  ASSERT_TRUE(panel->held());
  EXPECT_EQ(panel->shown_record(), first + count - 1);
  EXPECT_EQ(panel->painted_picture(), held_picture());
  EXPECT_NE(panel->painted_picture(), live_picture());
  EXPECT_TRUE(button("Hold")->isChecked());
  EXPECT_FALSE(button("Live")->isChecked());
  EXPECT_TRUE(bar->time_label()->text().contains(" ago")) << bar->time_label()->text().toStdString();
  EXPECT_TRUE(panel->clock_running()) << "the held record's age moves with time";

  // Publishes of the live session go on behind the held record.
  light_column(screen.canvas, 100, 50, 60);
  publish_layer(screen, 6);
  panel->on_wake();
  EXPECT_EQ(panel->painted_picture(), held_picture());

  QTest::mouseClick(button("Live"), Qt::LeftButton);
  EXPECT_FALSE(panel->held());
  EXPECT_EQ(panel->painted_picture(), live_picture()) << "the live slots as they are now";
  EXPECT_FALSE(panel->clock_running()) << "live, only a publish wakes the window";
}

TEST_F(HistoryWindow, StepsAndSeeksStopAtBothEndsOfTheSpan) {
  const std::uint64_t last = first + count - 1;
  const struct {
    const char* what;
    std::function<void(HistoryWindow&)> act;
    std::uint64_t shown;
  } cases[] = {
      {"a step back from live holds one before the newest", [](HistoryWindow& t) { t.panel->step_history(-1); }, last - 1},
      {"the back button", [](HistoryWindow& t) { QTest::mouseClick(t.button("◀"), Qt::LeftButton); }, last - 2},
      {"Home: the oldest", [](HistoryWindow& t) { t.key(Qt::Key_Home); }, first},
      {"a step back at the oldest stays", [](HistoryWindow& t) { t.key(Qt::Key_Comma); }, first},
      {"far back stays at the oldest", [](HistoryWindow& t) { t.panel->step_history(-1000); }, first},
      {"a step on", [](HistoryWindow& t) { t.key(Qt::Key_Period); }, first + 1},
      {"before the span: its first", [](HistoryWindow& t) { t.panel->seek_history(0); }, first},
      {"a step on again", [](HistoryWindow& t) { t.key(Qt::Key_Period); }, first + 1},
      {"the wheel down, two notches", [](HistoryWindow& t) {
         QWheelEvent wheel(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, -240), Qt::NoButton, Qt::NoModifier,
                           Qt::NoScrollPhase, false);
         QApplication::sendEvent(t.panel->screen_view(), &wheel);
       }, first + 3},
      {"the wheel up over the bar's slider, one notch", [](HistoryWindow& t) {
         QWheelEvent wheel(QPointF(10, 5), QPointF(10, 5), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                           Qt::NoScrollPhase, false);
         QApplication::sendEvent(t.bar->position(), &wheel);
       }, first + 2},
      {"past the span: its last", [](HistoryWindow& t) { t.panel->seek_history(first + 500); }, last},
      {"a step on at the newest stays", [](HistoryWindow& t) { t.panel->step_history(+1); }, last},
      {"Home, then End: the newest", [](HistoryWindow& t) {
         t.key(Qt::Key_Home);
         t.key(Qt::Key_End);
       }, last},
      {"a click on the slider's start goes there", [](HistoryWindow& t) {
         QSlider* s = t.bar->position();
         QTest::mouseClick(s, Qt::LeftButton, Qt::NoModifier, QPoint(2, s->height() / 2));
       }, first},
  };
  for (const auto& c : cases) {
    c.act(*this);
    ASSERT_TRUE(panel->held()) << c.what;
    EXPECT_EQ(panel->shown_record(), c.shown) << c.what;
    EXPECT_EQ(panel->painted_picture(), held_picture()) << c.what;
    EXPECT_EQ(bar->position()->value(), static_cast<int>(c.shown - first)) << c.what;
    EXPECT_EQ(button("◀")->isEnabled(), c.shown > first) << c.what;
    EXPECT_EQ(button("▶")->isEnabled(), c.shown < last) << c.what;
  }
  // A seek to the record shown draws nothing again.
  const int shows = history->shows;
  panel->seek_history(first);
  EXPECT_EQ(history->shows, shows);
  // L goes live, and a step on from live does nothing.
  key(Qt::Key_L);
  EXPECT_FALSE(panel->held());
  panel->step_history(+1);
  EXPECT_FALSE(panel->held());
}

TEST_F(HistoryWindow, SaveExportAndTheCursorsTakeTheHeldRecord) {
  panel->seek_history(first + 3);
  EXPECT_EQ(panel->picture_to_save(false, 1), held_picture());
  Mirror m;
  ASSERT_TRUE(panel->engine() == nullptr);
  ShownEngineView view(*panel);
  ASSERT_TRUE(view.snapshot(m)) << "a held record has a mirror without an engine";
  EXPECT_EQ(m.ch1_trace[0], first + 3);
  panel->go_live();
  EXPECT_FALSE(view.snapshot(m)) << "live without an engine: nothing";
  EXPECT_EQ(panel->picture_to_save(false, 1), live_picture());
}

TEST_F(HistoryWindow, PersistenceStaysOutOfSaveUnlessAsked) {
  key(Qt::Key_P);
  EXPECT_EQ(panel->persistence().depth(), persistence_depths[0]);
  // Through the held records one by one, as a moving trace.
  for (std::uint64_t i = first; i < first + 6; ++i) panel->seek_history(i);
  const QImage plain = panel->picture_to_save(false, 1);
  EXPECT_EQ(plain, held_picture()) << "Save without the box: the instrument's picture";
  const QImage with = panel->picture_to_save(false, 1, true);
  EXPECT_NE(with, plain);
  // The older columns show in the ramp, the shown one in its own colour.
  const int y = 100;
  EXPECT_EQ(with.pixel(20, y), persistence_pixel(layer_colours[1].screen_colour, 5, persistence_depths[0]));
  EXPECT_EQ(with.pixel(20 + 4 * 5, y), plain.pixel(20 + 4 * 5, y));
  EXPECT_EQ(panel->painted_picture(), with) << "the window paints it";
  // Through the Save dialog: the box is offered unchecked, and the file
  // holds the persistence only when it is ticked.
  char name[] = "/tmp/history_window_test.XXXXXX";
  const std::string dir = ::mkdtemp(name);
  for (const bool include : {false, true}) {
    const std::string path = dir + (include ? "/with.png" : "/without.png");
    bool offered = false;
    test::when_open<QFileDialog>([&](QFileDialog* d) {
      auto* box = d->findChild<QCheckBox*>("include_persistence");
      offered = box != nullptr && !box->isChecked();
      if (box != nullptr) box->setChecked(include);
      d->findChild<QLineEdit*>("fileNameEdit")->setText(QString::fromStdString(path));
      static_cast<QDialog*>(d)->accept();
    });
    panel->on_save();
    EXPECT_TRUE(offered);
    EXPECT_EQ(QImage(QString::fromStdString(path)).convertToFormat(QImage::Format_RGB32), include ? with : plain) << path;
  }
  std::system(("rm -rf " + dir).c_str());

  key(Qt::Key_P, Qt::ShiftModifier);
  EXPECT_EQ(panel->painted_picture().pixel(20, y), 0xFF000000u) << "cleared";
  for (int i = 0; i < 4; ++i) key(Qt::Key_P);  // 32, 128, infinite, off
  EXPECT_FALSE(panel->persistence().on());
  EXPECT_EQ(panel->painted_picture(), plain);
}

TEST_F(HistoryWindow, AReviewPlaysThroughTheFileWithoutLive) {
  panel->show_review(QStringLiteral("/tmp/bench/rec.csv"));
  EXPECT_TRUE(panel->windowTitle().contains("review of rec.csv")) << panel->windowTitle().toStdString();
  EXPECT_TRUE(panel->held());
  EXPECT_EQ(panel->shown_record(), first);
  EXPECT_FALSE(button("Live")->isVisible());
  EXPECT_FALSE(button("Hold")->isVisible());
  EXPECT_TRUE(panel->link_notice().isEmpty()) << "the record shows unhidden";
  EXPECT_TRUE(bar->time_label()->text().endsWith("0.00 s of 1.10 s")) << bar->time_label()->text().toStdString();
  panel->go_live();
  EXPECT_TRUE(panel->held()) << "no Live in a review";

  auto* replay = bar->replay_bar();
  ASSERT_TRUE(replay->isVisible());
  auto* speed = replay->findChild<QComboBox*>(QStringLiteral("replay_speed"));
  speed->setCurrentIndex(4);  // 8 x
  emit speed->activated(4);
  QPushButton* play = nullptr;
  for (QPushButton* b : replay->findChildren<QPushButton*>())
    if (b->text() == "Resume" || b->text() == "Pause") play = b;
  ASSERT_NE(play, nullptr);
  QTest::mouseClick(play, Qt::LeftButton);
  // 1.1 s of records at 8 x: about 140 ms; the wait is only a safety net.
  std::vector<std::uint64_t> seen;
  for (int i = 0; i < 500 && panel->shown_record() != first + count - 1; ++i) {
    QTest::qWait(10);
    panel->on_wake();
    if (seen.empty() || seen.back() != panel->shown_record()) seen.push_back(panel->shown_record());
  }
  EXPECT_EQ(panel->shown_record(), first + count - 1);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << "played forward";
  EXPECT_EQ(panel->painted_picture(), held_picture());
  EXPECT_EQ(play->text(), "Resume") << "paused at the end";

  // A seek on the file's timeline lands on the record of that moment.
  QSlider* position = replay->findChild<QSlider*>();
  position->setSliderPosition(450);
  position->triggerAction(QAbstractSlider::SliderNoAction);
  panel->on_wake();
  EXPECT_EQ(panel->shown_record(), first + 4);
  EXPECT_EQ(panel->painted_picture(), held_picture());
  // A capture opened next replays live: the review is over.
  ReplayControl capture;
  panel->set_replay_control(&capture, QStringLiteral("next.pcap"));
  EXPECT_FALSE(panel->reviewing());
  EXPECT_FALSE(panel->held());
  EXPECT_TRUE(panel->windowTitle().contains("replay of next.pcap")) << panel->windowTitle().toStdString();
  EXPECT_EQ(panel->painted_picture(), live_picture());
  EXPECT_TRUE(button("Hold")->isVisible());
  panel->set_held_view(nullptr);  // nothing may fail once the records are gone
  panel->on_wake();
  panel->step_history(-1);
}

}  // namespace
}  // namespace vr

namespace vr {
namespace {

// A file's records loaded into a real history and reviewed through the
// window: each step paints what the history's own player draws for it.
TEST(ReviewWindow, StepsThroughALoadedFileAsThePlayerDrawsIt) {
  test::qt_app();
  HeldFile file;
  file.kind = "CSV recording";
  file.start_utc_ms = 1'700'000'000'000;
  for (int r = 0; r < 5; ++r) {
    HeldRecord rec;
    rec.seconds = 0.5 * r;
    rec.has = {true, r % 2 == 1};
    for (std::size_t i = 0; i < channel_record_bytes; ++i) {
      rec.trace[0][i] = static_cast<std::uint8_t>(60 + (i * (r + 1)) % 120);
      rec.trace[1][i] = rec.has[1] ? static_cast<std::uint8_t>(200 - (i * (r + 2)) % 100) : 0;
    }
    rec.state.ch2_display_on = rec.has[1] ? 1 : 0;
    file.records.push_back(rec);
  }
  SessionHistory history;
  history.load(file);
  ScreenStore screen;
  LinkControl link;
  CvistarDlg panel(screen, link, nullptr);
  panel.set_history(&history);
  panel.show_review(QStringLiteral("session.csv"));
  HistoryPlayer player(history);
  const auto expect_drawn = [&](std::uint64_t index, const char* what) {
    ASSERT_EQ(panel.shown_record(), index) << what;
    ASSERT_TRUE(player.show(index));
    EXPECT_EQ(panel.painted_picture(), compose_picture(player.screen(), ColourColumn::screen)) << what << " " << index;
    Mirror m;
    ShownEngineView view(panel);
    ASSERT_TRUE(view.snapshot(m));
    EXPECT_EQ(m.ch1_trace, file.records[index].trace[0]) << "Export reads the record shown";
  };
  expect_drawn(0, "opened");
  for (std::uint64_t i = 1; i < 5; ++i) {
    panel.step_history(+1);
    expect_drawn(i, "a step on");
  }
  panel.step_history(+1);
  expect_drawn(4, "at the end");
  panel.seek_history(1);
  expect_drawn(1, "a seek back");
  EXPECT_NE(panel.painted_picture(), compose_picture(screen, ColourColumn::screen)) << "not the live slots";
}

}  // namespace
}  // namespace vr

namespace vr {
namespace {

// Without a history (--history off) a file named for review is said in the
// title, and nothing the bar or the keys ask for fails.
TEST(ReviewWindow, WithoutAHistoryNothingFails) {
  test::qt_app();
  ScreenStore screen;
  LinkControl link;
  CvistarDlg panel(screen, link, nullptr);
  panel.show_review(QStringLiteral("/tmp/x/recording.h5"));
  EXPECT_TRUE(panel.windowTitle().contains("review of recording.h5")) << panel.windowTitle().toStdString();
  panel.step_history(-1);
  panel.seek_history(3);
  panel.hold();
  panel.on_wake();
  EXPECT_EQ(panel.shown_mirror(), nullptr);
}

}  // namespace
}  // namespace vr

namespace vr {
namespace {

// Five virtual seconds of the emulated instrument fill a real history; the
// window held on it paints, record by record and after a jump, what the
// history's own player composes, and Live gives back the live slots.
TEST(LiveHistoryWindow, HeldRecordsPaintAsThePlayerComposesThem) {
  test::qt_app();
  SessionHistory history;
  auto live = std::make_unique<ScreenStore>();
  {
    CooperativeClock clock;
    sim::EmulatedInstrument instrument(clock);
    LinkControl session_link;
    OfflineSession session{instrument, clock, session_link, &history};
    run_offline_session(
        session,
        [&] {
          press_key(session_link, key::ch2_menu);  // a second channel, for two traces
          clock.sleep_ms(5'000);
        },
        *live);
  }
  const HistorySpan span = history.span();
  ASSERT_GT(span.end - span.first, 10u);
  LinkControl link;
  CvistarDlg panel(*live, link, nullptr);
  panel.set_history(&history);
  panel.on_wake();
  HistoryPlayer player(history);
  const auto expect_drawn = [&](const char* what) {
    ASSERT_TRUE(player.show(panel.shown_record())) << what;
    EXPECT_EQ(panel.painted_picture(), compose_picture(player.screen(), ColourColumn::screen))
        << what << " " << panel.shown_record();
  };
  panel.hold();
  expect_drawn("held on the newest");
  for (int i = 0; i < 5; ++i) {
    panel.step_history(-1);
    expect_drawn("a step back");
  }
  panel.seek_history(span.first + 2);
  expect_drawn("a jump back");
  panel.step_history(+1);
  expect_drawn("a step on");
  panel.go_live();
  EXPECT_EQ(panel.painted_picture(), compose_picture(*live, ColourColumn::screen));
}

}  // namespace
}  // namespace vr
