// The measurement window off screen, over LiveMeasurements fed by a fake
// engine: the statistics it shows, the rows picked, Reset and its key, the
// note of a restart, what it remembers between runs and the trend's CSV.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/measure_window.h"
#include "app/panel_settings.h"
#include "app/vistar_dlg.h"
#include "engine/engine_view.h"
#include "engine/measurements.h"
#include "link/clock.h"
#include "link/mirror.h"
#include "tests/app/qt_app.h"

// A test changes the traces and settings in a fake engine's Mirror, raises the trace versions and
// calls poll, which makes LiveMeasurements take in the record. The window shows it after refresh,
// and the trend window draws on the same stored history, so the order is record, refresh, then
// look at the cells. Expected values come from read_all run directly on the same trace, not from
// the statistics under test. The function here is LeakSanitizer's hook for built-in suppressions;
// it silences leaks reported from within libfontconfig.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace vr {
namespace {

// Hands out a full copy of the mirror and always succeeds, so whatever a test writes into the
// mirror is what the next snapshot returns.
struct Engine final : EngineView {
  std::unique_ptr<Mirror> mirror = std::make_unique<Mirror>();
  bool snapshot(Mirror& out) override {
    out = *mirror;
    return true;
  }
};

// The number of a reading serves both as the index into ReadingValues and as its bit in the mask
// of picked rows.
std::size_t at(Reading r) { return static_cast<std::size_t>(r); }

// What the window shows for `value` of `r` of `channel`, by the formatting
// the text tests check, at the settings of `state`.
QString shown(Reading r, double value, const InstrumentState& state, int channel, std::optional<double> period) {
  // The period matters for frequency and duty cycle, whose resolution depends on it; peak-to-peak,
  // a voltage, is passed none.
  return QString::fromStdString(
      measure_text(value, info(r).unit, reading_resolution(r, state, channel, period)));
}

// Members are destroyed in reverse order, so the panel, declared last, goes first, while the
// engine, measurements, screen and link it was given still exist. Keep it last when adding
// members.
class MeasureWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Qt needs its application object before any widget is built, and open_panel builds the first
    // one.
    test::qt_app();
    InstrumentState& s = engine.mirror->state;
    // Both channels get the same settings, and both are on, so each has its columns in the table
    // until a test switches one off.
    s.timebase_index = 15;
    s.ch1_vdiv_index = s.ch2_vdiv_index = 6;
    s.ch1_position = s.ch2_position = 127;
    s.ch1_display_on = s.ch2_display_on = 1;
  }

  // A new record on each channel that is on: CH1 a square between `low`
  // and `high`, CH2 flat (no edge: no time reading), arriving at `ms`.
  ReadingValues record(std::uint8_t high, std::uint8_t low, std::int64_t ms) {
    Mirror& m = *engine.mirror;
    // Samples 0 to 49 are high and 50 to 99 low, so one period is 100 samples and the trace has
    // edges to time.
    for (std::size_t i = 0; i < m.ch1_trace.size(); ++i) m.ch1_trace[i] = (i / 50) % 2 == 0 ? high : low;
    m.ch2_trace.fill(128);
    // The version marks a record as new: the history test below adds records by raising it alone,
    // with the trace left as it was.
    ++m.versions.ch1_trace;
    ++m.versions.ch2_trace;
    live.poll(ms);
    return read_all(m.state, 0, m.ch1_trace);
  }

  // The window belongs to the panel, so open_panel must have run first; before that the pointer is
  // null.
  MeasureWindow& window() { return panel->measure_window(); }

  void open_panel(PanelSettings* settings = nullptr) {
    panel = std::make_unique<CvistarDlg>(*screen, link, &engine);
    // Settings go in before show, so that windows left open in an earlier run are back by the time
    // this function returns.
    if (settings != nullptr) panel->set_settings(settings);
    panel->set_measurements(&live);
    panel->show();
    // A failed ASSERT here leaves this helper only; the test that called it runs on.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
    QApplication::processEvents();
  }

  Engine engine;
  VirtualClock clock;
  LinkRecords records;
  LiveMeasurements live{engine, records, clock};
  std::unique_ptr<ScreenStore> screen = std::make_unique<ScreenStore>();
  LinkControl link;
  std::unique_ptr<CvistarDlg> panel;
};

TEST_F(MeasureWindowTest, ShowsTheStatisticsOfEachChannelAndTheInvalidReadings) {
  open_panel();
  panel->activateWindow();
  // A shortcut acts in the active window, so the key press must wait until the panel is active.
  ASSERT_TRUE(QTest::qWaitForWindowActive(panel.get()));
  QTest::keyClick(panel.get(), Qt::Key_M, Qt::ControlModifier);
  ASSERT_TRUE(window().isVisible()) << "Ctrl+M shows it";
  EXPECT_TRUE(window().refreshing());
  std::vector<double> p2p;
  // The swings are 100, 120 and 140 levels. Growing in order, they make the first record the
  // minimum, the middle one the mean, and the last one both the maximum and the current value.
  for (const auto& [high, low] : {std::pair{180, 80}, {190, 70}, {200, 60}}) {
    // All three arrive at 1000 ms and still count as three records, since the version and not the
    // time tells them apart.
    const ReadingValues v = record(static_cast<std::uint8_t>(high), static_cast<std::uint8_t>(low), 1000);
    ASSERT_TRUE(v[at(Reading::peak_to_peak)] && v[at(Reading::period)]) << "the square gives readings";
    p2p.push_back(*v[at(Reading::peak_to_peak)]);
  }
  window().refresh();
  const InstrumentState& s = engine.mirror->state;
  const double mean = (p2p[0] + p2p[1] + p2p[2]) / 3;
  EXPECT_EQ(window().cell(Reading::peak_to_peak, 0, "count"), "3");
  EXPECT_EQ(window().cell(Reading::peak_to_peak, 0, "invalid"), "0");
  EXPECT_EQ(window().cell(Reading::peak_to_peak, 0, "current"), shown(Reading::peak_to_peak, p2p[2], s, 0, {}));
  EXPECT_EQ(window().cell(Reading::peak_to_peak, 0, "mean"), shown(Reading::peak_to_peak, mean, s, 0, {}));
  EXPECT_EQ(window().cell(Reading::peak_to_peak, 0, "min"), shown(Reading::peak_to_peak, p2p[0], s, 0, {}));
  EXPECT_EQ(window().cell(Reading::peak_to_peak, 0, "max"), shown(Reading::peak_to_peak, p2p[2], s, 0, {}));
  // Guards the checks above: if rounding gave both cells the same text, a swapped minimum and
  // maximum would pass unseen.
  EXPECT_NE(window().cell(Reading::peak_to_peak, 0, "min"), window().cell(Reading::peak_to_peak, 0, "max"));
  // CH2 is flat: no frequency, every reading counted as invalid.
  for (const char* column : {"current", "mean", "min", "max", "std dev"})
    EXPECT_EQ(window().cell(Reading::frequency, 1, column), "—") << column;
  // Valid and invalid readings are counted apart, and here 0 + 3 makes up the three records.
  EXPECT_EQ(window().cell(Reading::frequency, 1, "count"), "0");
  EXPECT_EQ(window().cell(Reading::frequency, 1, "invalid"), "3");
  EXPECT_EQ(window().cell(Reading::peak_to_peak, 1, "count"), "3") << "its volts are readings";
  EXPECT_TRUE(window().note().isEmpty()) << window().note().toStdString();

  // A channel switched off has no columns.
  engine.mirror->state.ch2_display_on = 0;
  record(180, 80, 1100);
  window().refresh();
  // An empty string means the table has no such cell; a channel that is shown but has no valid
  // reading gives a dash instead.
  EXPECT_TRUE(window().cell(Reading::frequency, 1, "count").isEmpty());
  EXPECT_EQ(window().cell(Reading::frequency, 0, "count"), "4");

  // Another volts/div restarts CH1's statistics, and the window says why.
  engine.mirror->state.ch1_vdiv_index = 7;
  record(180, 80, 1200);
  window().refresh();
  // The record that brings the new setting already belongs to the new statistics, hence 1 and not
  // 0.
  EXPECT_EQ(window().cell(Reading::peak_to_peak, 0, "count"), "1");
  EXPECT_EQ(window().note(), "CH1: statistics restarted: the settings changed");

  // Reset clears them, and the note with them.
  QPushButton* reset = nullptr;
  for (QPushButton* b : window().findChildren<QPushButton*>())
    if (b->text() == "Reset") reset = b;
  // Stays null if no button bears that label, and the click below would then act on nothing.
  ASSERT_NE(reset, nullptr);
  QTest::mouseClick(reset, Qt::LeftButton);
  // No refresh is called after the click, so Reset itself must bring the cells up to date.
  EXPECT_EQ(window().cell(Reading::peak_to_peak, 0, "count"), "0");
  EXPECT_EQ(window().cell(Reading::peak_to_peak, 0, "current"), "—");
  EXPECT_TRUE(window().note().isEmpty());

  // Ctrl+R inside the window does the same.
  record(180, 80, 1300);
  // Reset left a count of 0, so a new record is needed for Ctrl+R to have something to clear.
  window().refresh();
  ASSERT_EQ(window().cell(Reading::peak_to_peak, 0, "count"), "1");
  // Clicked into, as a user would: the tool window itself is active.
  window().windowHandle()->requestActivate();
  // Activation is only requested above and may come later. Until then the key could reach the
  // panel instead of this window.
  ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == &window(); }));
  QTest::keyClick(window().table(), Qt::Key_R, Qt::ControlModifier);
  EXPECT_EQ(window().cell(Reading::peak_to_peak, 0, "count"), "0");
  EXPECT_EQ(link.key_press_count.load(), 0u) << "no key went to the instrument";

  panel->toggle_measurements();
  EXPECT_FALSE(window().isVisible());
  window().refresh();
  EXPECT_FALSE(window().refreshing()) << "hidden, it reads nothing";
}

TEST_F(MeasureWindowTest, RowsArePickedFromTheTablesMenu) {
  open_panel();
  panel->toggle_measurements();
  record(180, 80, 1000);
  window().refresh();
  ASSERT_FALSE(window().cell(Reading::rise_time, 0, "count").isEmpty());
  // The menu of the table: "Rise time" unchecked.
  QTimer::singleShot(100, [] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    for (QAction* a : menu->actions())
      if (a->text() == "Rise time") a->trigger();
    menu->close();
  });
  emit window().table()->customContextMenuRequested(QPoint(10, 10));
  EXPECT_TRUE(window().cell(Reading::rise_time, 0, "count").isEmpty()) << "the row is hidden";
  // The mask has one bit per reading, and unchecking a row clears its bit and leaves the others
  // set.
  EXPECT_EQ(window().rows(), all_reading_rows & ~(1u << at(Reading::rise_time)));
  EXPECT_FALSE(window().cell(Reading::fall_time, 0, "count").isEmpty());
  window().set_rows(0);
  EXPECT_EQ(window().rows(), all_reading_rows) << "no row at all reads as every row";
}

TEST_F(MeasureWindowTest, RemembersWhatWasOpenBetweenRuns) {
  QTemporaryDir dir;
  const QString path = dir.filePath("panel.ini");
  {
    // The inner block ends the first settings object before a second one opens the same file, as
    // in two separate runs.
    PanelSettings settings(path);
    open_panel(&settings);
    EXPECT_FALSE(window().isVisible()) << "closed at first";
    panel->toggle_measurements();
    window().set_rows((1u << at(Reading::frequency)) | (1u << at(Reading::rms)));
    window().move(40, 500);
    window().open_trend(Reading::rms, 1);
    window().trend().set_minutes(15);
    QApplication::processEvents();
    panel->close();
  }
  // The second run has to build its windows from the file, not find the old ones still standing.
  panel.reset();
  PanelSettings settings(path);
  open_panel(&settings);
  ASSERT_TRUE(window().isVisible());
  EXPECT_EQ(window().rows(), (1u << at(Reading::frequency)) | (1u << at(Reading::rms)));
  EXPECT_EQ(window().pos(), QPoint(40, 500));
  ASSERT_TRUE(window().trend().isVisible());
  EXPECT_EQ(window().trend().reading(), Reading::rms);
  EXPECT_EQ(window().trend().channel(), 1);
  EXPECT_EQ(window().trend().minutes(), 15);

  // Closed, it stays closed next time; damaged values read as defaults.
  panel->toggle_measurements();
  window().trend().close();
  panel->close();
  panel.reset();
  // One value is no number and the other is a number that is not accepted: 7 minutes reads as 5,
  // whereas 15 was kept above.
  settings.set_value("measurements", "rows", "a lot");
  settings.set_value("measurements", "trend_minutes", 7);
  open_panel(&settings);
  EXPECT_FALSE(window().isVisible());
  EXPECT_FALSE(window().trend().isVisible());
  EXPECT_EQ(window().rows(), all_reading_rows);
  EXPECT_EQ(read_measure_settings(settings).trend_minutes, 5);
}

TEST_F(MeasureWindowTest, TrendExportsEveryValidReadingOfItsSpan) {
  open_panel();
  panel->toggle_measurements();
  // Six records half a second apart, the fourth with no edge; read between
  // ticks of the window, as the timer would.
  std::vector<std::optional<double>> want;
  for (int i = 0; i < 6; ++i) {
    // The swing grows by 5 levels a record. At i == 3 high equals low and the trace is flat at 80;
    // a flat trace still has a peak-to-peak reading, so six points are expected below.
    const auto high = static_cast<std::uint8_t>(i == 3 ? 80 : 170 + 5 * i);
    want.push_back(record(high, 80, 10'000 + 500 * i)[at(Reading::peak_to_peak)]);
    // Refreshing after every second record means each refresh finds two new ones, and neither may
    // be dropped.
    if (i % 2 == 1) window().refresh();
  }
  window().open_trend(Reading::peak_to_peak, 0);
  TrendWindow& trend = window().trend();
  // The trend was opened after the records had come in, so its points come from the stored history
  // and not from watching them arrive.
  EXPECT_EQ(trend.points().size(), 6u);

  QTemporaryDir dir;
  const std::string file = QDir(dir.path()).filePath("trend.csv").toStdString();
  ASSERT_TRUE(trend.export_csv(file).ok());
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "# reading: Peak-to-peak");
  EXPECT_EQ(lines[1], "# unit: V");
  EXPECT_EQ(lines[2], "# channel: CH1");
  EXPECT_EQ(lines[3], "time (s),Peak-to-peak (V)");
  std::vector<std::pair<double, double>> rows;
  for (std::size_t i = 4; i < lines.size(); ++i) {
    // strtod stops at the comma for the time, and the second call starts just behind it for the
    // value.
    const std::size_t comma = lines[i].find(',');
    rows.emplace_back(std::strtod(lines[i].c_str(), nullptr), std::strtod(lines[i].c_str() + comma + 1, nullptr));
  }
  std::vector<std::pair<double, double>> expected;
  // Records are 500 ms apart and the first one is time zero, so record 4, which arrived at 12000
  // ms, is expected at 2.0 s.
  for (std::size_t i = 0; i < want.size(); ++i)
    if (want[i]) expected.emplace_back(0.5 * static_cast<double>(i), *want[i]);
  // The doubles are compared exactly, which holds only if the CSV writes enough digits to read
  // back the same value.
  EXPECT_EQ(rows, expected) << "time from the first record, the exact readings, none for a flat record";

  // A span that ends at the pause keeps its points as records go on.
  trend.set_paused(true);
  record(200, 60, 20'000);
  window().refresh();
  EXPECT_EQ(trend.points().size(), 6u);
  trend.set_paused(false);
  // The record that arrived during the pause was kept, and shows as soon as the trend follows the
  // latest again.
  EXPECT_EQ(trend.points().size(), 7u);
  // One minute back from the latest record leaves the first six out.
  record(200, 60, 80'000);
  window().refresh();
  trend.set_minutes(1);
  // The span reaches back from 80000 to 20000 ms and includes its edge, so the record at 20000
  // still counts.
  EXPECT_EQ(trend.points().size(), 2u);

  const std::string picture = QDir(dir.path()).filePath("trend.png").toStdString();
  ASSERT_TRUE(trend.save_png(picture).ok());
  EXPECT_FALSE(QImage(QString::fromStdString(picture)).isNull());
  EXPECT_FALSE(trend.export_csv(QDir(dir.path()).filePath("no/such/folder.csv").toStdString()).ok());
}

TEST(MeasurementHistory, KeepsTheLastRecordsInOrder) {
  Engine engine;
  engine.mirror->state.ch1_display_on = 1;
  VirtualClock clock;
  LinkRecords records;
  LiveMeasurements live(engine, records, clock);
  // Forty more records than the history holds, so the oldest 40 must have made way.
  const std::size_t total = LiveMeasurements::history_size + 40;
  for (std::size_t i = 0; i < total; ++i) {
    ++engine.mirror->versions.ch1_trace;
    live.poll(static_cast<std::int64_t>(i));
  }
  const std::vector<HistoryEntry> all = live.history_since(0);
  ASSERT_EQ(all.size(), LiveMeasurements::history_size);
  // Records are numbered from 1, so with 40 gone the oldest one left is number 41.
  EXPECT_EQ(all.front().number, total - LiveMeasurements::history_size + 1);
  EXPECT_EQ(all.back().number, total);
  EXPECT_EQ(all.back().arrival_ms, static_cast<std::int64_t>(total - 1));
  // The argument is the last number already known, and just the entries after it come back: total
  // - 2 gives two, total gives none.
  const std::vector<HistoryEntry> last = live.history_since(total - 2);
  ASSERT_EQ(last.size(), 2u);
  EXPECT_EQ(last[0].number, total - 1);
  EXPECT_TRUE(live.history_since(total).empty());
}

}  // namespace
}  // namespace vr

namespace vr {
namespace {

// While the panel holds a record, the current column is that record's
// readings; the statistics stay the session's; back to live, the live one.
TEST_F(MeasureWindowTest, TheCurrentColumnShowsTheRecordHeld) {
  open_panel();
  window().show_beside(*panel);
  ReadingValues last;
  for (const auto& [high, low] : {std::pair{180, 80}, {190, 70}})
    last = record(static_cast<std::uint8_t>(high), static_cast<std::uint8_t>(low), 1000);
  window().refresh();
  const QString mean = window().cell(Reading::peak_to_peak, 0, "mean");
  // A copy, so the held record keeps the live settings while its trace can differ. The raw pointer
  // is lent to the window, and held outlives that use: show_held(nullptr) ends it before the test
  // returns.
  auto held = std::make_unique<Mirror>(*engine.mirror);
  // A swing of 180 levels against 120 in the last live record, so the two current values cannot be
  // taken for each other.
  for (std::size_t i = 0; i < held->ch1_trace.size(); ++i) held->ch1_trace[i] = (i / 50) % 2 == 0 ? 220 : 40;
  const ReadingValues then = read_all(held->state, 0, held->ch1_trace);
  const InstrumentState& s = engine.mirror->state;
  window().show_held(held.get(), QStringLiteral("12:03:41.250"));
  EXPECT_EQ(window().cell(Reading::peak_to_peak, 0, "current"),
            shown(Reading::peak_to_peak, *then[at(Reading::peak_to_peak)], s, 0, {}));
  // The held record is looked at, not measured again, so it must not enter the mean.
  EXPECT_EQ(window().cell(Reading::peak_to_peak, 0, "mean"), mean);
  EXPECT_TRUE(window().note().contains("12:03:41.250")) << window().note().toStdString();
  window().show_held(nullptr, {});
  // No record or refresh comes in between, so letting go of the held record must itself restore
  // the live reading.
  EXPECT_EQ(window().cell(Reading::peak_to_peak, 0, "current"),
            shown(Reading::peak_to_peak, *last[at(Reading::peak_to_peak)], s, 0, {}));
  EXPECT_FALSE(window().note().contains("held"));
}

}  // namespace
}  // namespace vr
