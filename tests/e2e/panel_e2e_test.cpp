// The whole program in real time: the front-panel window under the
// offscreen platform, its render and link threads, and the emulated
// instrument on the system clock, as `vr520-panel --simulate` runs them.
// The tests click the window's own buttons, read its status boxes and the
// published layer slots, and flip the instrument's faults while it runs.
//
// Waits are generous so that a loaded machine fails only on a real fault;
// where the program promises a time ("within a second") the measured time
// is checked on its own.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/panel_engine.h"
#include "app/vistar_dlg.h"
#include "sim/emulator.h"
#include "tests/app/qt_app.h"
#include "tests/menus/menu_expect.h"

// Font matching keeps caches that the font library never frees; they are
// not ours to leak.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace vr {
namespace {

using Steady = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int patience_ms = 5000;  // how long a wait goes on before it fails
constexpr auto one_second = milliseconds(1000);

constexpr int ch1_trace_slot = 1;
constexpr int spectrum_slot = 4;
constexpr int menu_slot = 11;
constexpr std::uint32_t menu_rgb = 0xCE2E1C;  // slot 11 in the screen colours

// The waveform window's trace columns: point i is drawn at x = 263 - i.
constexpr int first_trace_x = 16;
constexpr int last_trace_x = 263;

milliseconds since(Steady::time_point t0) {
  return std::chrono::duration_cast<milliseconds>(Steady::now() - t0);
}

// What a button or box says, with the line breaks of multi-line buttons
// read as spaces.
QString label_of(const QAbstractButton* b) { return b->text().replace('\n', ' '); }

// The two levels of the CH1 square on screen, from the instrument's own
// settings: 0 V lies at the channel position, the 3 V level above it by
// 25 trace units a division (after the probe's division), and a point
// value v is drawn on row v - 9.
struct SquareRows {
  int high;
  int low;
};

SquareRows square_rows(const sim::Panel& p) {
  const double volts_per_div = sim::vdiv_volts(p.vdiv[0]);
  const double probe = std::pow(10.0, p.state.ch1_probe);
  const int low = p.state.ch1_position;
  const int high = low - static_cast<int>(std::lround(3.0 / probe / volts_per_div * 25.0));
  return {high - 9, low - 9};
}

// Each trace column read as H (lit on the high row only), L (the low row
// only), E (an edge: both, or only rows between them) or '.' (nothing
// lit). Rows within one of a level count as the level: a sample can round
// either way.
std::vector<char> column_levels(const Plane& slot, SquareRows rows) {
  auto lit_in = [&](int x, int from, int to) {
    for (int y = from; y <= to; ++y)
      if (pixel_lit(slot, x, y)) return true;
    return false;
  };
  std::vector<char> levels;
  for (int x = first_trace_x; x <= last_trace_x; ++x) {
    const bool high = lit_in(x, rows.high - 1, rows.high + 1), low = lit_in(x, rows.low - 1, rows.low + 1);
    const bool between = lit_in(x, rows.high + 2, rows.low - 2);
    levels.push_back(high && !low ? 'H' : low && !high ? 'L' : high || low || between ? 'E' : '.');
  }
  return levels;
}

// The CH1 trace is a square between the two rows: nothing lit outside the
// band, and each level held over a good part of the screen.
::testing::AssertionResult shows_square(const Plane& slot, SquareRows rows) {
  for (int x = first_trace_x; x <= last_trace_x; ++x)
    for (int y = 18; y <= 218; ++y)
      if (pixel_lit(slot, x, y) && (y < rows.high - 1 || y > rows.low + 1))
        return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") lit outside rows " << rows.high
                                             << ".." << rows.low;
  const std::vector<char> levels = column_levels(slot, rows);
  const auto high = std::count(levels.begin(), levels.end(), 'H');
  const auto low = std::count(levels.begin(), levels.end(), 'L');
  if (high < 70 || low < 70)
    return ::testing::AssertionFailure() << high << " columns on row " << rows.high << ", " << low << " on row "
                                         << rows.low << " of 248: " << std::string(levels.begin(), levels.end());
  return ::testing::AssertionSuccess();
}

// Mean distance in columns between successive changes of level: half the
// square's period on screen. 0 with fewer than three changes.
double half_period_columns(const Plane& slot, SquareRows rows) {
  std::vector<int> changes;
  char last = 0;
  const std::vector<char> levels = column_levels(slot, rows);
  for (std::size_t i = 0; i < levels.size(); ++i) {
    const char c = levels[i];
    if (c != 'H' && c != 'L') continue;
    if (last != 0 && c != last) changes.push_back(static_cast<int>(i));
    last = c;
  }
  if (changes.size() < 3) return 0.0;
  return static_cast<double>(changes.back() - changes.front()) / static_cast<double>(changes.size() - 1);
}

// The "T/Div:" readout of the time bases around the CH1 square's.
const char* timebase_readout(int index) {
  switch (index) {
    case 13: return "T/Div:100us/Div";
    case 14: return "T/Div:250us/Div";
    case 15: return "T/Div:500us/Div";
    case 16: return "T/Div:1.00ms/Div";
    default: return nullptr;
  }
}

class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    test::qt_app();
    started_ = Steady::now();
    panel_ = std::make_unique<CvistarDlg>(screen_, link_, &engine_);
    engine_.start();
    panel_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel_.get()));
    ASSERT_TRUE(wait_until([&] { return box("Sync")->isChecked(); })) << "never synchronised";
    synchronised_after_ = since(started_);
  }

  // The window goes first; the engine then stops both threads and waits
  // for them.
  void TearDown() override { panel_.reset(); }

  QPushButton* key(const char* label) {
    for (QPushButton* b : panel_->findChildren<QPushButton*>())
      if (label_of(b) == QString::fromUtf8(label)) return b;
    ADD_FAILURE() << "no button \"" << label << "\"";
    return nullptr;
  }

  QAbstractButton* box(const char* label) {
    for (QAbstractButton* b : panel_->findChildren<QAbstractButton*>())
      if (b->isCheckable() && label_of(b) == QString::fromUtf8(label)) return b;
    ADD_FAILURE() << "no check box \"" << label << "\"";
    return nullptr;
  }

  // The arrow of up-down control `id` that steps up (or right), or down.
  QToolButton* arrow(int id, bool forward) {
    for (QToolButton* b : panel_->control(id)->findChildren<QToolButton*>()) {
      const bool is_forward = b->arrowType() == Qt::UpArrow || b->arrowType() == Qt::RightArrow;
      if (is_forward == forward) return b;
    }
    ADD_FAILURE() << "no arrow on control " << id;
    return nullptr;
  }

  // `steps` notches of the mouse wheel over dial control `id`.
  void turn_dial(int id, int steps) {
    QWidget* dial = panel_->control(id);
    const QPointF at(dial->width() / 2.0, dial->height() / 2.0);
    QWheelEvent e(at, dial->mapToGlobal(at), QPoint(), QPoint(0, 120 * steps), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(dial, &e);
  }

  void click(QAbstractButton* b) {
    ASSERT_NE(b, nullptr);
    QTest::mouseClick(b, Qt::LeftButton);
  }

  // The instrument takes one key per poll: each action waits until the
  // instrument shows its effect before the next one goes.
  void act(const std::function<void()>& action, const std::function<bool(const sim::Panel&)>& done,
           const char* what) {
    action();
    ASSERT_TRUE(wait_until([&] { return done(instrument_.panel()); })) << "the instrument never took: " << what;
  }

  std::unique_ptr<Plane> slot(int s) {
    auto copy = std::make_unique<Plane>();
    std::lock_guard<std::mutex> hold(screen_.lock);
    *copy = screen_.layer_slots[static_cast<std::size_t>(s)];
    return copy;
  }

  static bool wait_until(const std::function<bool()>& done, int ms = patience_ms) {
    return QTest::qWaitFor(done, ms);
  }

  // Polls `check` on slot `s` until it passes; the last failure otherwise.
  ::testing::AssertionResult slot_shows(int s, const std::function<::testing::AssertionResult(const Plane&)>& check) {
    ::testing::AssertionResult last = ::testing::AssertionFailure() << "not checked";
    wait_until([&] { return static_cast<bool>(last = check(*slot(s))); });
    return last;
  }

  ScreenStore screen_;
  LinkControl link_;
  SystemClock clock_;
  sim::EmulatedInstrument instrument_{clock_};
  PanelEngine engine_{screen_, link_, instrument_, clock_};
  std::unique_ptr<CvistarDlg> panel_;
  Steady::time_point started_;
  milliseconds synchronised_after_{0};
};

TEST_F(Program, ConnectsAndSynchronisesWithinASecondOfStart) {
  EXPECT_LE(synchronised_after_, one_second);
  EXPECT_TRUE(box("Connect")->isChecked());
  click(box("Connect"));
  panel_->on_wake();
  EXPECT_TRUE(box("Connect")->isChecked()) << "a click on the box changes nothing";
}

TEST_F(Program, MeasureOpensTheMeasureMenuOnTheScreen) {
  ASSERT_NE(instrument_.panel().state.menu_page, sim::page::measure_kinds);
  act([&] { click(key("MEASURE")); }, [](const sim::Panel& p) { return p.state.menu_page == sim::page::measure_kinds; },
      "MEASURE");
  const auto measure_menu = [](const Plane& got) -> ::testing::AssertionResult {
    if (auto r = test::expect_menu_text(got, 34, 6, "Measure"); !r) return r;
    for (int k = 0; k < 5; ++k) {
      const int b = 40 * k + 19;
      // Kinds highlighted: each box's kind (all Off) inverted, its source plain.
      if (auto r = test::expect_menu_text(got, 34, b + 5, " _Off", 0xFF); !r) return r;
      if (auto r = test::expect_glyphs(got, 34, b + 18, "CH1:"); !r) return r;
    }
    return ::testing::AssertionSuccess();
  };
  ASSERT_TRUE(slot_shows(menu_slot, measure_menu));

  // And the window shows it: a lit pixel of the title in the menus' red.
  const auto want = std::make_unique<Plane>();
  draw_menu_text(*want, 34, 6, test::menu_codes("Measure"), 0);
  int x = 272, y = 6;
  while (!pixel_lit(*want, x, y) && y < 17) {
    if (++x == 320) x = 272, ++y;
  }
  const QRectF r = panel_->picture_rect().translated(panel_->screen_view()->pos());
  const QPoint at(static_cast<int>(r.left() + (x + 0.5) * r.width() / 320),
                  static_cast<int>(r.top() + (y + 0.5) * r.height() / 240));
  EXPECT_TRUE(wait_until([&] { return (panel_->grab().toImage().pixel(at) & 0xFFFFFFu) == menu_rgb; }))
      << "title pixel (" << x << ", " << y << ") not shown in the menu colour";
}

TEST_F(Program, Ch1ShowsTheSquareAtTheLevelsOfItsSettings) {
  // At power-on the instrument has run an auto set; then one step of the
  // CH1 VOLTS/DIV knob counter-clockwise doubles the volts a division.
  ASSERT_TRUE(slot_shows(ch1_trace_slot, [&](const Plane& p) { return shows_square(p, square_rows(instrument_.panel())); }))
      << "after the auto set";

  const sim::VoltsPerDiv before = instrument_.panel().vdiv[0];
  act([&] { click(arrow(1028, false)); }, [&](const sim::Panel& p) { return !(p.vdiv[0] == before); },
      "CH1 VOLTS/DIV down");
  const SquareRows rows = square_rows(instrument_.panel());
  EXPECT_LT(rows.low - rows.high, 50) << "a larger volts/div gives a smaller square";
  EXPECT_TRUE(slot_shows(ch1_trace_slot, [&](const Plane& p) { return shows_square(p, rows); }))
      << "after VOLTS/DIV";
}

TEST_F(Program, TimeDivChangesTheReadoutAndTheTrace) {
  const int index = instrument_.panel().state.timebase_index;
  ASSERT_NE(timebase_readout(index), nullptr) << "time base " << index << " after the auto set";
  ASSERT_NE(timebase_readout(index + 1), nullptr);
  const SquareRows rows = square_rows(instrument_.panel());
  // Half a period of the 1 kHz square in columns: 25 a division.
  const auto half_period = [](int tb) { return 0.5e-3 / sim::timebase_seconds(tb) * 25.0; };
  const auto trace_with = [&](double columns) {
    return [&, columns](const Plane& p) -> ::testing::AssertionResult {
      // A held record re-scaled to the new time base covers only part of
      // the screen; a record taken at it covers all of it.
      const std::vector<char> levels = column_levels(p, rows);
      if (std::find(levels.begin(), levels.end(), '.') != levels.end())
        return ::testing::AssertionFailure() << "not across the screen: " << std::string(levels.begin(), levels.end());
      const double got = half_period_columns(p, rows);
      if (std::abs(got - columns) <= 0.1 * columns) return ::testing::AssertionSuccess();
      return ::testing::AssertionFailure() << "half period of " << got << " columns, expected " << columns;
    };
  };

  EXPECT_TRUE(slot_shows(menu_slot, [&](const Plane& p) { return test::expect_glyphs(p, 20, 3, timebase_readout(index)); }));
  EXPECT_TRUE(slot_shows(ch1_trace_slot, trace_with(half_period(index))));

  // One step to the left: the next slower time base.
  act([&] { click(arrow(1033, false)); }, [&](const sim::Panel& p) { return p.state.timebase_index == index + 1; },
      "TIME/DIV left");
  EXPECT_TRUE(
      slot_shows(menu_slot, [&](const Plane& p) { return test::expect_glyphs(p, 20, 3, timebase_readout(index + 1)); }));
  EXPECT_TRUE(slot_shows(ch1_trace_slot, trace_with(half_period(index + 1))));
}

TEST_F(Program, TheSpectrumShowsTheSinesPeakInItsColumn) {
  // CH2 on and scaled by an auto set, then MATH on with CH2-FFT, then the
  // spectrum rate whose ten divisions span 0 to 5 kHz.
  act([&] { click(key("CH2 MENU")); }, [](const sim::Panel& p) { return p.state.menu_page == sim::page::ch2; },
      "CH2 MENU");
  act([&] { click(key("CH2 MENU")); }, [](const sim::Panel& p) { return p.state.ch2_display_on != 0; },
      "CH2 MENU again");
  const sim::VoltsPerDiv ch2_before = instrument_.panel().vdiv[1];
  act([&] { click(key("AUTO SET")); }, [&](const sim::Panel& p) { return !(p.vdiv[1] == ch2_before); }, "AUTO SET");
  act([&] { click(key("MATH MENU")); }, [](const sim::Panel& p) { return p.state.menu_page == sim::page::math; },
      "MATH MENU");
  act([&] { click(key("F1")); }, [](const sim::Panel& p) { return (p.state.math_setting & 0x80) == 0; }, "math on");
  while (instrument_.panel().state.math_setting != 4 && !HasFatalFailure()) {
    const std::uint8_t op = instrument_.panel().state.math_setting;
    act([&] { click(key("F2")); }, [op](const sim::Panel& p) { return p.state.math_setting != op; }, "F2");
  }
  constexpr int rate = 17;
  act([&] { turn_dial(1040, -15); }, [](const sim::Panel& p) { return p.state.fft_rate == 15; }, "TIME/DIV 15 left");
  act([&] { turn_dial(1040, -2); }, [](const sim::Panel& p) { return p.state.fft_rate == rate; }, "TIME/DIV 2 left");
  ASSERT_EQ(instrument_.panel().state.fft_zoom, 1);
  ASSERT_EQ(instrument_.panel().state.fft_hpos, 0);

  // Bin of 2.5 kHz, then its column: with zoom 1 and no offset the 512
  // bins of the lower half cover 250 steps from x = 13.
  const double bin = 2500.0 * 1024.0 / sim::fft_sample_rate(rate);
  const int expected_x = 13 + static_cast<int>(bin * 250.0 / 512.0);
  const auto peak_at = [&](const Plane& p) -> ::testing::AssertionResult {
    // The top row of each column away from the DC bins. The peak is one
    // point, joined to its neighbours: the top is reached in its column
    // and at most the one beside it, far above the typical column.
    std::vector<int> tops(264, 1000);
    for (int x = 20; x <= 263; ++x)
      for (int y = 18; y <= 218; ++y)
        if (pixel_lit(p, x, y)) {
          tops[static_cast<std::size_t>(x)] = y;
          break;
        }
    std::vector<int> sorted(tops.begin() + 20, tops.end());
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<long>(sorted.size() / 2), sorted.end());
    const int typical = sorted[sorted.size() / 2];
    const int peak_row = tops[static_cast<std::size_t>(expected_x)];
    std::string near;
    int others = 0;
    for (int x = 20; x <= 263; ++x)
      if (tops[static_cast<std::size_t>(x)] < peak_row + 10 && std::abs(x - expected_x) > 1 && ++others <= 8)
        near.append(" ").append(std::to_string(x));  // not " " + ...: GCC 12's false overlap warning
    if (others == 0 && typical - peak_row >= 50) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "column " << expected_x << " tops at row " << peak_row << ", typical row "
                                         << typical << "; " << others << " other columns as high or nearly, x" << near;
  };
  EXPECT_TRUE(slot_shows(spectrum_slot, peak_at));
}

TEST_F(Program, UnpluggedClearsConnectAndReplugReconnectsWithinASecond) {
  const std::uint8_t page = instrument_.panel().state.menu_page;
  instrument_.faults().set(sim::Fault::unplugged);
  auto t0 = Steady::now();
  ASSERT_TRUE(wait_until([&] { return !box("Connect")->isChecked(); }));
  EXPECT_LE(since(t0), one_second) << "Connect cleared";
  EXPECT_FALSE(box("Sync")->isChecked());

  const std::uint32_t presses = link_.key_press_count.load();
  click(key("MEASURE"));
  EXPECT_EQ(link_.key_press_count.load(), presses) << "no key goes while offline";

  instrument_.faults().clear();
  t0 = Steady::now();
  ASSERT_TRUE(wait_until([&] { return box("Connect")->isChecked(); }));
  EXPECT_LE(since(t0), one_second) << "Connect back";
  ASSERT_TRUE(wait_until([&] { return box("Sync")->isChecked(); }));
  EXPECT_LE(since(t0), one_second) << "Sync back";
  QTest::qWait(300);
  EXPECT_EQ(instrument_.panel().state.menu_page, page) << "the offline click was not queued";
}

// Watches the status boxes on every tick of the window while `until`
// is false; the first tick that shows them unchecked fails.
::testing::AssertionResult stays_synchronised(QAbstractButton* connect, QAbstractButton* sync,
                                              const std::function<bool()>& until, int ms) {
  const auto t0 = Steady::now();
  while (!until()) {
    if (since(t0) > milliseconds(ms)) return ::testing::AssertionFailure() << "still going after " << ms << " ms";
    QTest::qWait(10);
    if (!connect->isChecked() || !sync->isChecked())
      return ::testing::AssertionFailure() << "status boxes dropped after " << since(t0).count() << " ms";
  }
  return ::testing::AssertionSuccess();
}

TEST_F(Program, SilenceKeepsTheStateAndTheLinkGoesOnAfterIt) {
  instrument_.faults().set(sim::Fault::silent);
  // Two full rounds of a write and a read that each wait out their second.
  const auto t0 = Steady::now();
  EXPECT_TRUE(stays_synchronised(box("Connect"), box("Sync"), [&] { return since(t0) > milliseconds(4200); }, 6000));
  instrument_.faults().clear();
  act([&] { click(key("MEASURE")); }, [](const sim::Panel& p) { return p.state.menu_page == sim::page::measure_kinds; },
      "MEASURE after the silence");
  EXPECT_TRUE(slot_shows(menu_slot, [](const Plane& p) { return test::expect_menu_text(p, 34, 6, "Measure"); }));
}

TEST_F(Program, EveryMalformedAnswerIsSurvivedAndTheLinkSynchronisesAgain) {
  act([&] { click(key("MEASURE")); }, [](const sim::Panel& p) { return p.state.menu_page == sim::page::measure_kinds; },
      "MEASURE");
  const struct {
    sim::Fault fault;
    std::uint32_t exchanges;
    const char* name;
  } cases[] = {
      {sim::Fault::bad_marker, 3, "bad_marker"},
      {sim::Fault::oversized_length, 3, "oversized_length"},
      {sim::Fault::bad_trailer, 3, "bad_trailer"},
      {sim::Fault::stale_sequence, 3, "stale_sequence"},
      {sim::Fault::truncated_continuation, 1, "truncated_continuation"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    instrument_.faults().set(c.fault, c.exchanges);
    EXPECT_TRUE(stays_synchronised(box("Connect"), box("Sync"),
                                   [&] { return instrument_.faults().active() == sim::Fault::none; }, 8000));

    // A key after the fault: the page toggles and the screen follows,
    // so requests, answers and decoding are all back.
    const bool kinds = instrument_.panel().state.menu_page == sim::page::measure_kinds;
    const std::uint8_t next = kinds ? sim::page::measure_sources : sim::page::measure_kinds;
    act([&] { click(key("MEASURE")); }, [next](const sim::Panel& p) { return p.state.menu_page == next; },
        "MEASURE after the fault");
    EXPECT_TRUE(slot_shows(menu_slot, [kinds](const Plane& p) {
      // Now the other half of box 0 is highlighted.
      if (auto r = test::expect_menu_text(p, 34, 24, " _Off", kinds ? 0x00 : 0xFF); !r) return r;
      return test::expect_glyphs(p, 34, 37 - (kinds ? 1 : 0), "CH1:", kinds);
    }));
  }
}

}  // namespace
}  // namespace vr
