// "Set value...": the typed values read in the user's units, the current
// value written so that it reads back the same, and the dialog reaching a
// value on the emulated instrument in virtual time, or naming its refusal.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <cmath>
#include <memory>
#include <mutex>
#include <string>

#include "app/set_value.h"
#include "app/set_value_dialog.h"
#include "remote/scpi_commands.h"
#include "engine/engine_view.h"
#include "formats/units.h"
#include "link/link_thread.h"
#include "link/mirror.h"
#include "sim/emulator.h"
#include "tests/app/qt_app.h"
#include "tests/app/when_open.h"

// Two table tests call the text functions directly, and the window tests work a SetValueDialog
// through its child widgets against EmulatedEngine. The dialog, the link and the emulator are
// built on one virtual clock. After the constructor has brought the link up, it steps only inside
// snapshot, so it is the dialog's own looks at the view that carry the instrument forward.
// Outcomes are checked on the emulator's panel state and the count of key presses as well as on
// what the dialog says.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace vr {
namespace {

// An unknown label records a failure and falls back to the first choice, so the returned reference
// is valid and the test runs on.
const SetValueChoice& choice(std::string_view label) {
  for (const SetValueChoice& c : set_value_choices)
    if (c.label == label) return c;
  ADD_FAILURE() << "no choice " << label;
  return set_value_choices[0];
}

// The tolerance is 1e-9 absolute while b is at most 1 in size and relative above that: for b = 50
// it is 5e-8. The expected value belongs in b.
bool near(double a, double b) { return std::abs(a - b) <= 1e-9 * std::max(1.0, std::abs(b)); }

// Letter case makes no difference in these cases: "1 MS" on Time/div is a millisecond, 1e-3, not a
// mega-second. A bare number counts in the base unit, so "0.2" is 0.2 V. A case with nullopt must
// be refused.
TEST(SetValue, ReadsNumbersWithTheirPrefixAndUnit) {
  const struct {
    std::string_view label, text;
    std::optional<double> value;
  } cases[] = {
      {"CH1 volts/div", "500mV", 0.5},  {"CH1 volts/div", "0.2", 0.2},    {"CH2 volts/div", "2 v", 2.0},
      {"CH1 volts/div", "5e-3V", 5e-3}, {"Time/div", "1ms", 1e-3},        {"Time/div", "20us", 2e-5},
      {"Time/div", "5ns", 5e-9},        {"Time/div", "1 MS", 1e-3},       {"CH1 position (div)", "-1.5", -1.5},
      {"CH2 position (div)", "2div", 2.0}, {"Trigger level", "-40mV", -0.04},
      // Another unit, no number, or a number the text does not end with.
      {"CH1 volts/div", "500ms", std::nullopt}, {"Time/div", "1mV", std::nullopt}, {"Trigger level", "", std::nullopt},
      {"Trigger level", "abc", std::nullopt},   {"CH1 volts/div", "1,5", std::nullopt},
      {"CH1 volts/div", "0.5 V x", std::nullopt}, {"Time/div", "inf", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto r = read_set_value(choice(c.label), c.text);
    // Fatal, because the lines below dereference both sides; once it passes, an empty r means a
    // refusal that was expected.
    ASSERT_EQ(r.has_value(), c.value.has_value()) << c.label << " \"" << c.text << "\"";
    if (!r) continue;
    EXPECT_TRUE(near(r->value, *c.value)) << c.label << " \"" << c.text << "\" read " << r->value;
    EXPECT_EQ(r->setting, choice(c.label).setting);
    EXPECT_EQ(r->channel, choice(c.label).channel);
  }
}

// With a unit the number takes a prefix, so 5e-4 V becomes 500uV; with no unit it stays plain, so
// -0.04 is not written as -40m.
TEST(SetValue, TheCurrentValueIsWrittenSoThatItReadsBack) {
  const struct {
    double value;
    std::string_view unit, text;
  } cases[] = {{0.5, "V", "500mV"}, {2e-3, "V", "2mV"},     {5, "V", "5V"},     {5e-4, "V", "500uV"},
               {-0.04, "V", "-40mV"}, {0, "V", "0V"},       {1e-3, "s", "1ms"}, {5e-9, "s", "5ns"},
               {2.5e-6, "s", "2.5us"}, {50, "s", "50s"},    {1.2, "", "1.2"},   {-0.04, "", "-0.04"}};
  for (const auto& c : cases) {
    const std::string text = set_value_text(c.value, c.unit);
    EXPECT_EQ(text, c.text) << c.value;
    // The reader wants a unit name even where the text carries none, so the unitless values are
    // read back as divisions.
    const auto back = scpi::quantity(text, c.unit.empty() ? "DIV" : (c.unit == "V" ? "V" : "S"));
    ASSERT_TRUE(back.has_value()) << text;
    EXPECT_TRUE(near(*back, c.value)) << text;
  }
}

// The emulated instrument behind the engine's view: each look at the mirror
// runs the link a few steps in virtual time, so the presses take effect.
struct EmulatedEngine final : EngineView {
  // Members are built in the order declared, and the link's constructor takes the control, mirror,
  // emulator and clock, so it has to stay below them.
  VirtualClock clock;
  sim::EmulatedInstrument emulator{clock};
  LinkControl control;
  std::unique_ptr<SharedMirror> mirror = std::make_unique<SharedMirror>();
  LinkThread link{control, *mirror, emulator, clock};
  bool running = true;  // false: the link stands, as when the instrument went away

  // Steps until the link reports itself synchronised, at most 200 times. Running out of steps
  // raises no failure here; it would show in the tests that follow.
  EmulatedEngine() {
    for (int i = 0; i < 200 && control.connection_state.load() != connection_synchronised; ++i) link.step();
  }
  bool snapshot(Mirror& out) override {
    // The steps run before the lock is taken. With running false none are made, and the caller
    // still gets true with a copy of the mirror as it last stood.
    for (int i = 0; running && i < 4; ++i) link.step();
    std::lock_guard<std::mutex> guard(mirror->lock);
    out = mirror->data;
    return true;
  }
};

class SetValueWindow : public ::testing::Test {
 protected:
  // Qt needs an application object before the first widget is constructed, so it is made ahead of
  // each test body.
  void SetUp() override { test::qt_app(); }

  // Chooses, types and presses Set; the end the dialog told, if any.
  std::optional<std::pair<bool, QString>> set(SetValueDialog& d, std::string_view label, const QString& text) {
    // Stays empty when finished_set never fires, which is how callers recognise a set that was not
    // started. The slot is connected before the click so that a signal sent during the click is
    // caught too.
    std::optional<std::pair<bool, QString>> ended;
    QObject::connect(&d, &SetValueDialog::finished_set, &d,
                     [&](bool held, const QString& t) { ended = std::make_pair(held, t); });
    d.findChild<QComboBox*>("what")->setCurrentText(QString::fromUtf8(label.data(), static_cast<int>(label.size())));
    d.findChild<QLineEdit*>("value")->setText(text);
    d.findChild<QPushButton*>("set")->click();
    // A safety net only: in virtual time a set ends in a few hundred ticks.
    (void)QTest::qWaitFor([&] { return ended.has_value() || !d.setting(); }, 20000);
    // The slot writes to the local variable ended, and the dialog outlives this call; left
    // connected, a later signal would write to a dead variable.
    QObject::disconnect(&d, &SetValueDialog::finished_set, nullptr, nullptr);
    return ended;
  }
};

// One engine and one dialog serve all cases, so each set starts from where the previous one left
// the instrument. The typed 0.3 falls between steps and must land on 0.2.
TEST_F(SetValueWindow, ASetReachesTheValueTheScreenThenShows) {
  EmulatedEngine engine;
  SetValueDialog d(engine.control, engine, engine.clock);
  const struct {
    std::string_view label;
    QString typed;
    double shown;  // the nearest step, as the status line shows it
  } cases[] = {{"CH1 volts/div", "500mV", 0.5}, {"CH2 volts/div", "0.3", 0.2}, {"Time/div", "1ms", 1e-3},
               {"Time/div", "5ns", 5e-9}};
  for (const auto& c : cases) {
    const auto ended = set(d, c.label, c.typed);
    ASSERT_TRUE(ended.has_value()) << c.label.data() << " " << c.typed.toStdString();
    EXPECT_TRUE(ended->first) << ended->second.toStdString();
    const InstrumentState s = engine.emulator.panel().state;
    // The state counts in tenths of a nanosecond and in units of 10 nV: 500 mV is 50000000 x 1e-8.
    // The third character of the label is the channel digit, so "CH2 volts/div" picks index 1. A
    // missing value becomes negative and matches no case.
    const double shown = c.label == "Time/div" ? static_cast<double>(time_per_div_tenth_ns(s).value_or(-1)) * 1e-10
                                               : static_cast<double>(volts_per_div_10nv(s, c.label[2] == '2' ? 1 : 0).value_or(-1)) * 1e-8;
    EXPECT_TRUE(near(shown, c.shown)) << c.label << " " << c.typed.toStdString() << " shows " << shown;
    // The dialog then offers the value as the screen shows it.
    EXPECT_EQ(d.findChild<QLineEdit*>("value")->text().toStdString(), set_value_text(c.shown, c.label == "Time/div" ? "s" : "V"));
    EXPECT_TRUE(d.findChild<QLabel*>("status")->text().contains("holds")) << d.findChild<QLabel*>("status")->text().toStdString();
  }
}

TEST_F(SetValueWindow, ARefusalIsShownWithItsReasonAndPressesNothing) {
  EmulatedEngine engine;
  SetValueDialog d(engine.control, engine, engine.clock);
  const struct {
    std::string_view label;
    QString typed, said;
  } cases[] = {{"CH1 volts/div", "50V", "CH1 volts/div is out of range"},
               {"Time/div", "100s", "time/div is out of range"},
               {"Trigger level", "1kV", "trigger level is out of range"},
               {"CH1 volts/div", "500ms", "is not a value in V"}};
  for (const auto& c : cases) {
    QString box;
    // Armed before the set, because a modal box may hold up the click until it is answered. The
    // text is copied before the box is accepted.
    test::when_open<QMessageBox>([&](QMessageBox* m) {
      box = m->text();
      m->accept();
    });
    // Taken before the set and compared afterwards, so a refusal that still pressed a key would be
    // noticed.
    const std::uint32_t presses = engine.control.key_press_count.load();
    const auto ended = set(d, c.label, c.typed);
    (void)QTest::qWaitFor([&] { return !box.isEmpty(); }, 10000);
    EXPECT_FALSE(ended.has_value()) << "nothing was started";
    EXPECT_TRUE(box.contains(c.said)) << c.typed.toStdString() << ": " << box.toStdString();
    EXPECT_EQ(engine.control.key_press_count.load(), presses) << c.typed.toStdString();
  }
}

TEST_F(SetValueWindow, WhileNoInstrumentIsLinkedItSaysSoAtOnce) {
  EmulatedEngine engine;
  // The constructor left the link synchronised, so the offline state is written by hand below;
  // with running false, snapshot makes no link step that could change it again.
  engine.running = false;
  engine.control.connection_state = connection_offline;
  SetValueDialog d(engine.control, engine, engine.clock);
  QString box;
  test::when_open<QMessageBox>([&](QMessageBox* m) {
    box = m->text();
    m->accept();
  });
  set(d, "Time/div", "1ms");
  (void)QTest::qWaitFor([&] { return !box.isEmpty(); }, 10000);
  EXPECT_TRUE(box.contains("no instrument linked")) << box.toStdString();
}

}  // namespace
}  // namespace vr
