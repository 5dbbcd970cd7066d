// The command tree over a plain instrument record: what a query answers
// against the mirror it is given, what a key or knob presses, and the
// error queue and status registers of one session.
#include "remote/scpi_commands.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "app/panel_keys.h"
#include "base/version.h"
#include "formats/units.h"
#include "link/link_control.h"
#include "menus/horizontal_status.h"
#include "readouts/edges.h"
#include "readouts/voltage.h"

namespace vr::scpi {
namespace {

struct FakeInstrument final : Instrument {
  Mirror mirror;
  std::int32_t state = connection_synchronised;
  std::vector<std::uint8_t> pressed;
  std::string cause;
  std::string link_cause() override { return cause; }
  void snapshot(Mirror& out) override { out = mirror; }
  std::int32_t connection() override { return state; }
  KeyPress press(std::uint8_t code) override {
    if (state == connection_offline) return {KeyPress::offline};
    pressed.push_back(code);
    return {};
  }
  std::optional<std::vector<std::uint8_t>> picture(Picture format) override {
    if (format == Picture::gif) return std::nullopt;
    return std::vector<std::uint8_t>{'P', 'N', 'G', '\n', 0};
  }
  std::optional<MeasurementsCopy> stats;
  int resets = 0;
  std::optional<MeasurementsCopy> measurements() override { return stats; }
  void reset_measurements() override { ++resets; }
  LinkIdentity link;
  LinkIdentity identity() override { return link; }
};

struct Scope {
  FakeInstrument instrument;
  Session session;
  std::string run(std::string_view line) {
    const Outcome o = execute(session, instrument, parse_line(line));
    return o.response;
  }
  std::vector<int> errors() {
    std::vector<int> out;
    while (session.errors.size() > 0) out.push_back(std::stoi(session.errors.pop()));
    return out;
  }
};

// A square wave on CH1 from sample value `low` (the lower voltage) to
// `high`, `period` display points long, in both halves of the record.
void square(Mirror& m, std::uint8_t high_volts, std::uint8_t low_volts, int period) {
  for (int i = 0; i < 256; ++i) {
    const bool up = (i % period) < period / 2;
    m.ch1_trace[static_cast<std::size_t>(i)] = up ? high_volts : low_volts;
    m.ch1_trace[static_cast<std::size_t>(256 + i)] = up ? high_volts : low_volts;
  }
  m.versions.ch1_trace = 3;
}

// What *IDN?'s serial field and SYSTem:COMMunicate? say of each link; the
// serial field stays one field whatever the device or the file is called.
TEST(ScpiCommands, IdentityOfTheLink) {
  using K = LinkIdentity::Kind;
  const std::string long_name(100, 'n');
  const struct {
    LinkIdentity link;
    std::string serial;
    std::string communicate;
  } cases[] = {
      {{}, "0", R"(NONE,"","")"},
      {{K::usb, 1, 4, "VR520-0001", "", 77}, "VR520-0001", R"(USB,"001/004","VR520-0001")"},
      {{K::usb, 12, 127, "", "", 77}, "USB-012-127", R"(USB,"012/127","")"},
      {{K::usb, 0, 0, "", "", 77}, "USB-NONE-77", R"(USB,"","")"},
      {{K::usb, 1, 2, "a,b;c\"d e\x01", "", 77}, "a_b_c_d_e_", "USB,\"001/002\",\"a,b;c\"\"d e?\""},
      {{K::replay, 0, 0, "", "/tmp/runs/bench 1,2.pcap", 4321}, "REPLAY-bench_1_2.pcap-4321",
       R"(REPLAY,"/tmp/runs/bench 1,2.pcap","")"},
      {{K::replay, 0, 0, "", long_name, 4321}, "REPLAY-" + std::string(64 - 7 - 5, 'n') + "-4321",
       "REPLAY,\"" + long_name + "\",\"\""},
      {{K::emulated, 0, 0, "", "", 99}, "SIM-99", R"(SIM,"","")"},
  };
  for (const auto& c : cases) {
    Scope s;
    s.instrument.link = c.link;
    const std::string idn = s.run("*IDN?");
    EXPECT_EQ(idn, "vistar,VR-520," + c.serial + "," + std::string(version_text())) << c.serial;
    EXPECT_LE(c.serial.size(), 64u);
    EXPECT_EQ(s.run("SYSTem:COMMunicate?"), c.communicate) << c.serial;
    EXPECT_EQ(s.run("syst:comm?"), c.communicate) << c.serial;
  }
}

TEST(ScpiCommands, CommonCommandsAndStatus) {
  Scope s;
  // The build's version, as --version and the About box show it.
  EXPECT_EQ(s.run("*IDN?"), "vistar,VR-520,0," + std::string(version_text()));
  EXPECT_EQ(s.run("*ESE 36;*ESE?"), "36");
  EXPECT_EQ(s.run("*STB?"), "0");
  s.run("*RST");
  // An execution error: in the queue (bit 2), but the event register's
  // bit 4 is not enabled (36 = 32 + 4), so no event summary.
  EXPECT_EQ(s.run("*STB?"), "68");
  s.run("BOGUS");
  EXPECT_EQ(s.run("*STB?"), "100");  // queue, event summary, master summary
  EXPECT_EQ(s.run("*ESR?"), "48");
  EXPECT_EQ(s.run("*ESR?"), "0");
  EXPECT_EQ(s.run("*OPC;*ESR?"), "1");
  EXPECT_EQ(s.run("*OPC?;*WAI;SYST:ERR:COUN?"), "1;2");
  EXPECT_EQ(s.errors(), (std::vector<int>{-200, -113}));
  s.run("FOO");
  s.run("*CLS");
  EXPECT_EQ(s.run("SYSTem:ERRor:NEXT?"), "0,\"No error\"");
}

TEST(ScpiCommands, ErrorsOfMalformedCommands) {
  struct Case {
    std::string_view line;
    std::string response;
    std::vector<int> errors;
  };
  const Case cases[] = {
      {"*IDN", "", {-113}},                 // query only
      {"KEY?", "", {-113}},                 // command only
      {"*IDN? 3", "", {-108}},
      {"KEY", "", {-109}},
      {"KEY F1,F2", "", {-108}},
      {"KEY F9", "", {-224}},
      {"KNOB TDIV", "", {-109}},
      {"KNOB TDIV,1.5", "", {-120}},
      {"KNOB TDIV,1001", "", {-222}},
      {"KNOB SPEED,1", "", {-224}},
      {"*ESE -1", "", {-222}},
      {"*ESE x", "", {-120}},
      {"CHAN3:SCAL?", "", {-114}},
      {"MEAS:FREQ? CHAN3", "", {-222}},
      {"MEAS:FREQ? FOO", "", {-224}},
      {"WAV:WAIT? 61", "", {-222}},
      {"DISP:DATA? TIFF", "", {-224}},
      {"DISP:DATA? GIF", "", {-200}},
      // The queries before the unit in error answer.
      {"*OPC?;*IDN?;FOO::", "1;vistar,VR-520,0," + std::string(version_text()), {-102}},
      {"*OPC?;NOPE?;*OPC?", "1;1", {-113}},
      {"KEY \x01", "", {-101}},
  };
  for (const Case& c : cases) {
    Scope s;
    EXPECT_EQ(s.run(c.line), c.response) << c.line;
    EXPECT_EQ(s.errors(), c.errors) << c.line;
    EXPECT_TRUE(s.instrument.pressed.empty()) << c.line;
  }
}

TEST(ScpiCommands, QueueOverflowKeepsTheOldestAndSaysSo) {
  Scope s;
  for (int i = 0; i < 25; ++i) s.run("FOO");
  const std::vector<int> e = s.errors();
  ASSERT_EQ(e.size(), ErrorQueue::capacity);
  EXPECT_EQ(e.front(), -113);
  EXPECT_EQ(e.back(), -350);
}

TEST(ScpiCommands, ErrorDetailStaysOneQuotedString) {
  Scope s;
  s.run("KEY \"a\"\"b\x7f\"");
  EXPECT_EQ(s.session.errors.pop(), "-224,\"Illegal parameter value;a\"\"b?\"");
}

TEST(ScpiCommands, KeysAndKnobsPressTheWindowsCodes) {
  Scope s;
  s.run("KEY MEASURE;KEY \"run stop\";KEY PLUS;KEY minus;KEY F5;KEY SETTO50");
  EXPECT_EQ(s.instrument.pressed, (std::vector<std::uint8_t>{16, 12, 18, 23, 4, 14}));
  s.instrument.pressed.clear();
  // A turn beyond one code's reach is spread over several.
  s.run("KNOB TIMEDIV,1;KNOB TDIV,-40;KNOB CH1VOLTSDIV,15");
  EXPECT_EQ(s.instrument.pressed, (std::vector<std::uint8_t>{knob_code(7, 1), knob_code(7, -15), knob_code(7, -15),
                                                            knob_code(7, -10), knob_code(5, 15)}));
  EXPECT_EQ(s.errors(), std::vector<int>{});

  s.instrument.state = connection_offline;
  s.instrument.pressed.clear();
  s.run("KEY RUNSTOP;KNOB HPOS,2");
  EXPECT_TRUE(s.instrument.pressed.empty());
  EXPECT_EQ(s.errors(), (std::vector<int>{-240, -240}));
  s.instrument.cause = "no device \"1209:0001\"";
  EXPECT_EQ(s.run("SYST:CONN?;CONN:CAUS?"), "OFFLINE;\"no device \"\"1209:0001\"\"\"");
}

// Presses through the link's own record, as the running program makes
// them: offline and a full key queue are refused for different causes.
struct LinkedInstrument final : Instrument {
  LinkControl link;
  void snapshot(Mirror& out) override { out = Mirror{}; }
  std::int32_t connection() override { return link.connection_state.load(); }
  KeyPress press(std::uint8_t code) override { return press_key(link, code); }
  std::optional<std::vector<std::uint8_t>> picture(Picture) override { return std::nullopt; }
};

TEST(ScpiCommands, RefusedPressesSayWhy) {
  LinkedInstrument instrument;
  Session session;
  auto run = [&](std::string_view line) { return execute(session, instrument, parse_line(line)).response; };
  const std::string offline = "-240,\"Hardware error;no instrument linked\"";
  const std::string full = "-200,\"Execution error;key queue full, press refused\"";

  run("KEY RUNSTOP;KNOB TDIV,3");
  EXPECT_EQ(session.errors.pop(), offline);
  EXPECT_EQ(session.errors.pop(), offline);
  EXPECT_EQ(session.errors.size(), 0u);

  // Linked, with more presses than requests have carried away yet.
  instrument.link.connection_state = connection_synchronised;
  for (std::size_t i = 0; i < KeyQueue::capacity; ++i) run("KEY MEASURE");
  EXPECT_EQ(session.errors.size(), 0u);
  EXPECT_EQ(run("SYST:CONN?;:KEY RUNSTOP;KNOB TDIV,3"), "SYNC");
  EXPECT_EQ(session.errors.pop(), full);
  EXPECT_EQ(session.errors.pop(), full);
  EXPECT_EQ(session.errors.size(), 0u);

  // A request takes one; the next press fits.
  ASSERT_TRUE(instrument.link.keys.take());
  run("KEY RUNSTOP");
  EXPECT_EQ(session.errors.size(), 0u);
  EXPECT_EQ(instrument.link.pending_key.load(), key::run_stop);
}

TEST(ScpiCommands, SettingsFromTheMirror) {
  Scope s;
  InstrumentState& st = s.instrument.mirror.state;
  st.ch1_vdiv_index = 9;  // 1 V/div at 1X in the emulated instrument's setting
  st.ch1_vdiv_mantissa = 100;
  st.ch1_probe = 1;
  st.ch1_position = 152;  // ground one division below the centre
  st.ch2_coupling = 1;
  st.timebase_index = 14;
  st.trig_type = 1;
  st.pulse_source = 1;
  st.menu_page = 216;
  st.menu_language = 0;
  st.acquisition_status = 7;
  // Volts/div through the export's scale: 25 sample steps of CH1.
  const double per_div = static_cast<double>(*sample_volts_10nv(st, 0, 127) - *sample_volts_10nv(st, 0, 152)) * 1e-8;
  EXPECT_EQ(s.run("CHAN1:SCAL?"), nr3(per_div));
  EXPECT_EQ(s.run("CHAN1:POS?;OFFS?"), nr3(-1.0) + ";" + nr3(-per_div));
  EXPECT_EQ(s.run("CHAN1:PROB?;:CHAN2:COUP?;:CHAN:DISP?;:CHAN2:DISP?"), "10;AC;1;0");
  EXPECT_EQ(s.run("TIM:SCAL?"), nr3(static_cast<double>(*timebase_scale_of(14)) * 5e-9));
  EXPECT_EQ(s.run("TRIG:TYPE?;SOUR?;SLOP?;MODE?"), "PULS;CHAN2;POS;AUTO");
  EXPECT_EQ(s.run("MENU?;:SYST:LANG?;:ACQ:STAT?"), "MEASURE;CHINESE;SINGLE");
  st.acquisition_status = 1;
  EXPECT_EQ(s.run("ACQ:STAT?"), "STOP");
}

TEST(ScpiCommands, StatisticsAnswerTheWindowsNumbersAndAllTheReadingsInOrder) {
  Scope s;
  EXPECT_EQ(s.run("MEAS:STAT? FREQ"), "");
  EXPECT_EQ(s.errors(), (std::vector<int>{-200})) << "a program that keeps no statistics";
  MeasurementsCopy stats{};
  stats[0].on = true;
  for (double v : {999.0, 1001.0, 1000.0}) stats[0].stats[static_cast<std::size_t>(Reading::frequency)].add(v);
  stats[0].stats[static_cast<std::size_t>(Reading::duty_cycle)].add(std::nullopt);
  stats[1].stats[static_cast<std::size_t>(Reading::rms)].add(0.5);  // CH2 since switched off
  s.instrument.stats = stats;
  // numpy over 999, 1001, 1000: mean 1000, std (ddof=0) sqrt(2/3).
  EXPECT_EQ(s.run("MEAS:STAT? FREQuency"), "1.00000000E+03,1.00000000E+03,9.99000000E+02,1.00100000E+03,"
                                           "8.16496581E-01,3");
  const struct {
    const char* line;
    const char* answer;
  } cases[] = {
      {"MEAS:STAT? DUTY,CHAN1", "9.91E37,9.91E37,9.91E37,9.91E37,9.91E37,0"},
      {"MEAS:STAT? vrms,CHANnel2", "9.91E37,5.00000000E-01,5.00000000E-01,5.00000000E-01,0.00000000E+00,1"},
      {"MEAS:SOUR CHAN2;:MEAS:STAT? VRMS", "9.91E37,5.00000000E-01,5.00000000E-01,5.00000000E-01,0.00000000E+00,1"},
  };
  for (const auto& c : cases) EXPECT_EQ(s.run(c.line), c.answer) << c.line;
  EXPECT_EQ(s.errors(), std::vector<int>{});
  s.run("MEAS:STAT? BOGUS");
  s.run("MEAS:STAT?");
  s.run("MEAS:STAT? FREQ,CHAN3");
  EXPECT_EQ(s.errors(), (std::vector<int>{-224, -109, -222}));
  s.run("MEAS:STAT:RES");
  EXPECT_EQ(s.instrument.resets, 1);

  // MEASure:ALL? gives the readings of read_all, in reading_infos' order.
  s.run("MEAS:SOUR CHAN1");
  square(s.instrument.mirror, 77, 127, 50);
  const ReadingValues want = read_all(s.instrument.mirror.state, 0, s.instrument.mirror.ch1_trace);
  std::string joined;
  for (std::size_t k = 0; k < want.size(); ++k) joined += (k > 0 ? "," : "") + nr3(want[k]);
  EXPECT_EQ(s.run("MEAS:ALL?"), joined);
  const std::string freq = s.run("MEAS:FREQ?");
  EXPECT_EQ(joined.substr(0, freq.size()), freq);
  EXPECT_EQ(s.run("MEAS:ALL? CHAN2"), "9.91E37,9.91E37,9.91E37,9.91E37,9.91E37,9.91E37,9.91E37,9.91E37,9.91E37,9.91E37,9.91E37,9.91E37");
}

TEST(ScpiCommands, MeasurementsAndWaveformAgreeWithTheScales) {
  Scope s;
  Mirror& m = s.instrument.mirror;
  // Two divisions high from ground, 50 points a period, at time base 2.
  square(m, 77, 127, 50);
  const double sample = static_cast<double>(*timebase_scale_of(m.state.timebase_index)) * 5e-9 / 25;
  const double per_div = static_cast<double>(*sample_volts_10nv(m.state, 0, 102)) * 1e-8;
  auto near = [](const std::string& text, double want) {
    return std::abs(std::stod(text) - want) <= 1e-9 * std::abs(want);
  };
  EXPECT_TRUE(near(s.run("MEAS:FREQ?"), 1 / (50 * sample))) << s.run("MEAS:FREQ?");
  EXPECT_TRUE(near(s.run("MEAS:PER? CHAN1"), 50 * sample));
  EXPECT_TRUE(near(s.run("MEAS:VPP?"), 2 * per_div));
  EXPECT_TRUE(near(s.run("MEAS:VMAX?"), 2 * per_div));
  EXPECT_EQ(std::stod(s.run("MEAS:VMIN?")), 0.0);
  // 248 samples are not a whole number of periods: count the high ones.
  int high = 0;
  for (int i = 0; i < 248; ++i) high += i % 50 < 25;
  EXPECT_TRUE(near(s.run("MEAS:VAV?"), 2 * per_div * high / 248));
  EXPECT_TRUE(near(s.run("MEAS:VRMS?"), 2 * per_div * std::sqrt(high / 248.0)));
  // An ideal square wave rises within one sample: the half sample the
  // drawn readout adds.
  EXPECT_TRUE(near(s.run("MEAS:RIS?"), 1.5 * sample)) << s.run("MEAS:RIS?");
  EXPECT_TRUE(near(s.run("MEAS:PWID?"), 25.5 * sample)) << s.run("MEAS:PWID?");

  // CH2 is off, and the spectrum view leaves the records stale.
  EXPECT_EQ(s.run("MEAS:FREQ? CHAN2"), "9.91E37");
  m.state.math_setting = 3;
  EXPECT_EQ(s.run("MEAS:VPP?"), "9.91E37");
  m.state.math_setting = 128;
  m.versions.ch1_trace = 0;  // nothing received yet
  EXPECT_EQ(s.run("MEAS:VPP?"), "9.91E37");
  m.versions.ch1_trace = 3;

  // The block holds the record in time order: sample 511 first.
  m.ch1_trace[511] = 1;
  m.ch1_trace[0] = 2;
  const std::string block = s.run("WAV:DATA?");
  ASSERT_EQ(block.size(), 5u + 512u);
  EXPECT_EQ(block.substr(0, 5), "#3512");
  EXPECT_EQ(block[5], 1);
  EXPECT_EQ(block.back(), 2);

  // The preamble gives the export's numbers for any byte.
  const std::string pre = s.run("WAV:PRE?");
  double points, xinc, xorigin, yinc, yorigin;
  ASSERT_EQ(std::sscanf(pre.c_str(), "%lf,%lf,%lf,%lf,%lf", &points, &xinc, &xorigin, &yinc, &yorigin), 5) << pre;
  EXPECT_EQ(points, 512);
  for (int i : {0, 100, 511}) {
    const double t = static_cast<double>(*sample_time_tenth_ns(m.state, 511 - i)) * 1e-10;
    EXPECT_NEAR(xorigin + i * xinc, t, 1e-15) << i;
  }
  for (int b : {1, 77, 127, 255}) {
    const double v = static_cast<double>(*sample_volts_10nv(m.state, 0, static_cast<std::uint8_t>(b))) * 1e-8;
    EXPECT_NEAR(yorigin + b * yinc, v, 1e-12) << b;
  }
  m.ch1_trace[511] = 0;  // no data
  const std::string volts = s.run("WAV:DATA:VOLT?");
  EXPECT_EQ(volts.substr(0, 8), "9.91E37,");

  EXPECT_EQ(s.run("WAV:COUN?"), "3");
  s.run("WAV:SOUR CHAN2");
  EXPECT_EQ(s.run("WAV:SOUR?;COUN?"), "CHAN2;0");
  EXPECT_EQ(s.errors(), std::vector<int>{});
}

TEST(ScpiCommands, WaitPausesTheLineAndResumes) {
  Scope s;
  s.instrument.mirror.versions.ch1_trace = 7;
  const ParsedLine line = parse_line("*OPC?;:WAV:WAIT? 0.25;:WAV:COUN?");
  const Outcome first = execute(s.session, s.instrument, line);
  EXPECT_EQ(first.response, "1");
  ASSERT_TRUE(first.wait);
  EXPECT_EQ(first.wait->count, 7u);
  EXPECT_EQ(first.wait->timeout_ms, 250u);
  const Outcome rest = execute(s.session, s.instrument, line, first.next);
  EXPECT_EQ(rest.response, "7");
  EXPECT_FALSE(rest.wait);
}

// The measurements' scale tables and the ones the status lines and the
// export use must give the same numbers, or a reading would disagree with
// the waveform it came from.
TEST(ScpiCommands, ReadoutScalesAgreeWithTheScreenScales) {
  for (std::uint8_t t = 0; t <= 21; ++t) {
    const double per_div = static_cast<double>(*timebase_scale_of(t)) * 5e-9;
    EXPECT_NEAR(*sample_seconds(t) * 25, per_div, per_div * 1e-9) << "time base " << int(t);
  }
  InstrumentState st;
  for (std::uint8_t range = 1; range <= 11; ++range)
    for (std::uint8_t probe = 0; probe <= 3; ++probe)
      for (std::uint8_t down = 0; down <= 1; ++down) {
        st.ch1_vdiv_index = range;
        st.ch1_probe = probe;
        st.ch1_vdiv_decade_down = down;
        const double per_level = static_cast<double>(*sample_volts_10nv(st, 0, 126)) * 1e-8;
        EXPECT_NEAR(*level_volts(voltage_settings(st, 0)), per_level, per_level * 1e-9)
            << "range " << int(range) << " probe " << int(probe) << " down " << int(down);
      }
}

TEST(ScpiCommands, PictureAsABlock) {
  Scope s;
  EXPECT_EQ(s.run("DISP:DATA?"), std::string("#15PNG\n") + '\0');
  EXPECT_EQ(definite_block(std::string(1234, 'x')).substr(0, 6), "#41234");
}

}  // namespace
}  // namespace vr::scpi

namespace vr::scpi {
namespace {

// The set forms hand the server a goal in the instrument's terms and pause
// the line there; what they refuse goes to the queue and presses nothing.
TEST(ScpiCommands, SetFormsBecomeGoalsWithTheirUnits) {
  const struct {
    std::string_view line;
    Setting setting;
    int channel;
    std::int64_t value;  // as resolve_setting gives it for the power-on state
  } cases[] = {
      {"CHAN1:SCAL 500mV", Setting::volts_div, 0, 50'000'000},
      {"CHANnel2:SCALe 2E-3", Setting::volts_div, 1, 200'000},
      {"chan1:scal max", Setting::volts_div, 0, 500'000'000},
      {"CHAN1:SCAL 1.0V", Setting::volts_div, 0, 100'000'000},
      {"TIM:SCAL 1ms", Setting::time_div, 0, 16},
      {"TIMebase:SCALe 2.5E-3S", Setting::time_div, 0, 17},
      {"TIM:SCAL MIN", Setting::time_div, 0, 0},
      {"TIM:SCAL 50", Setting::time_div, 0, 30},
      {"CHAN2:POS -1", Setting::position, 1, 152},
      {"CHAN1:DISP OFF", Setting::display, 0, 0},
      {"CHAN2:DISPlay 1", Setting::display, 1, 1},
      {"CHAN1:COUP GND", Setting::coupling, 0, 2},
      {"CHAN1:PROB 100X", Setting::probe, 0, 2},
      {"TRIG:SOUR EXT5", Setting::trigger_source, 0, 3},
      {"TRIG:SLOP FALL", Setting::trigger_slope, 0, 1},
      {"TRIG:MODE NORMAL", Setting::trigger_mode, 0, 1},
      {"TRIG:TYPE VID", Setting::trigger_type, 0, 2},
      {"SING", Setting::single, 0, 0},
      {"ACQ:STAT STOP", Setting::stop, 0, 0},
      {"MENU MEAS", Setting::menu, 0, 116},
      {"SYST:LANG CHIN", Setting::language, 0, 0},
  };
  for (const auto& c : cases) {
    Scope s;
    const Outcome o = execute(s.session, s.instrument, parse_line(std::string(c.line) + ";*OPC?"));
    ASSERT_TRUE(o.set) << c.line << " " << s.session.errors.pop();
    EXPECT_EQ(o.set->setting, c.setting) << c.line;
    EXPECT_EQ(o.set->channel, c.channel) << c.line;
    EXPECT_EQ(o.set->value, c.value) << c.line;
    EXPECT_EQ(o.next, 1u) << c.line << ": *OPC? waits for the set";
    EXPECT_TRUE(o.response.empty()) << c.line;
  }
}

TEST(ScpiCommands, SetsRefusedWithTheirErrors) {
  const struct {
    std::string_view line;
    int error;
  } cases[] = {
      {"CHAN1:SCAL 10", -222},  {"CHAN1:SCAL 1mV", -222}, {"TIM:SCAL 100s", -222}, {"CHAN1:POS 5.6", -222},
      {"CHAN1:SCAL 1A", -120},  {"CHAN1:SCAL", -109},     {"CHAN1:COUP XX", -224}, {"CHAN1:PROB 3", -222},
      {"CHAN1:DISP MAYBE", -224}, {"TRIG:LEV 1E6", -222}, {"CHAN3:SCAL 1", -114},  {"RUN 1", -108},
  };
  for (const auto& c : cases) {
    Scope s;
    const Outcome o = execute(s.session, s.instrument, parse_line(c.line));
    EXPECT_FALSE(o.set) << c.line;
    EXPECT_EQ(s.errors(), std::vector<int>{c.error}) << c.line;
  }
  Scope offline;
  offline.instrument.state = connection_offline;
  const Outcome o = execute(offline.session, offline.instrument, parse_line("TIM:SCAL 1ms"));
  EXPECT_FALSE(o.set);
  EXPECT_EQ(offline.errors(), std::vector<int>{-240});
}

}  // namespace
}  // namespace vr::scpi
