/*
 * Command lines go through parse_options, and each yields either filled Options or a refusal whose
 * cause is the text the user reads. Most tests are tables: a row gives the arguments and the
 * expected fields or message, and the loop checks whether the line was accepted before it looks at
 * any field, since a refused Result holds no Options. The number parser, the display check and the
 * folder check are also called directly. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "app/display_check.h"
#include "app/options.h"

namespace vr {
namespace {

// The arguments as one line, for the failure messages of the case tables.
std::string command_line(const std::vector<std::string_view>& args) {
  std::string line;
  // The space after every argument also parts the line from the cause that many messages append to
  // it.
  for (auto a : args) line += std::string(a) + " ";
  return line;
}

// This and the next two helpers set just the fields of one way to name a device. The selectors are
// compared whole, so a parser that filled in a field of another way would fail the row.
UsbSelector usb_id(std::uint16_t vendor, std::uint16_t product) {
  UsbSelector s;
  s.vendor = vendor;
  s.product = product;
  return s;
}

UsbSelector usb_at(int bus, int address) {
  UsbSelector s;
  s.bus = bus;
  s.address = address;
  return s;
}

UsbSelector usb_serial(std::string serial) {
  UsbSelector s;
  s.serial = std::move(serial);
  return s;
}

TEST(Options, CommandLines) {
  using A = Options::Action;
  // A refused row has no action at all, which keeps it apart from help and version, both of them
  // accepted.
  constexpr std::optional<A> refused = std::nullopt;
  struct Case {
    std::vector<std::string_view> args;
    std::optional<A> action;
    std::optional<UsbSelector> usb;
  };
  // The separator decides how a device is named: "1:2" is vendor and product in hexadecimal, with
  // or without 0x, while "001/004" is bus and address in decimal. Bus 0, bus 256 and address 128
  // are refused, as is a five-digit vendor. Qt's own options pass through, and the value behind
  // -platform is not taken for a file. A misspelt option such as --simulat is refused, not
  // completed.
  const Case cases[] = {
      {{}, A::run, std::nullopt},
      {{"--help"}, A::help, std::nullopt},
      {{"--version"}, A::version, std::nullopt},
      {{"--usb", "04b4:8613"}, A::run, usb_id(0x04B4, 0x8613)},
      {{"--usb=0x1234:0XABCD"}, A::run, usb_id(0x1234, 0xABCD)},
      {{"-platform", "offscreen", "--usb", "1:2"}, A::run, usb_id(1, 2)},
      {{"--usb", "001/004"}, A::run, usb_at(1, 4)},
      {{"--usb=3/127"}, A::run, usb_at(3, 127)},
      {{"--usb", "serial=VR520-0001"}, A::run, usb_serial("VR520-0001")},
      {{"--list-devices"}, A::list_devices, std::nullopt},
      {{"--usb", "0/4"}, refused, std::nullopt},
      {{"--usb", "1/128"}, refused, std::nullopt},
      {{"--usb", "1/"}, refused, std::nullopt},
      {{"--usb", "256/1"}, refused, std::nullopt},
      {{"--usb", "serial="}, refused, std::nullopt},
      {{"--usb", "serial=a\tb"}, refused, std::nullopt},
      {{"--platform=offscreen", "-reverse"}, A::run, std::nullopt},
      {{"--usb"}, refused, std::nullopt},
      {{"--usb", "12345:1"}, refused, std::nullopt},
      {{"--usb", "04b4-8613"}, refused, std::nullopt},
      {{"--usb", "zz:1"}, refused, std::nullopt},
      {{"--usb", ":1"}, refused, std::nullopt},
      {{"--simulat"}, refused, std::nullopt},
      {{"-x"}, refused, std::nullopt},
      {{"extra", "more"}, refused, std::nullopt},  // one FILE at most
  };
  for (const Case& c : cases) {
    const std::string line = command_line(c.args);
    const Result<Options> o = parse_options(c.args);
    EXPECT_EQ(o.ok(), c.action.has_value()) << line << o.cause();
    // Accepted and refused must agree with the text: an empty cause on a refusal would leave the
    // user without a reason.
    EXPECT_EQ(o.cause().empty(), o.ok()) << line;
    if (!o || !c.action) continue;
    EXPECT_EQ(o->action, *c.action) << line;
    EXPECT_EQ(o->usb, c.usb) << line;
  }
}

TEST(Options, RecordingAndItsLimits) {
  struct Case {
    std::vector<std::string_view> args;
    bool ok;
    std::string record;
    std::uint64_t max_bytes;
    std::uint32_t max_seconds;
    bool replace = false;
  };
  // Suffixes are decimal: 200M is 200,000,000 and 2k is 2000. The largest size shown,
  // 18446744073G, is 18,446,744,073,000,000,000 and still fits 64 bits, whose limit is
  // 18,446,744,073,709,551,615; one G more would not. In the result 0 stands for no limit, so a
  // typed 0 is refused. The longest time, 4,233,600 s, is 4,233,600,000 ms, which fits 32 bits,
  // while 50 days would not.
  const Case cases[] = {
      {{"--simulate", "--record", "r.csv"}, true, "r.csv", 0, 0},
      {{"--record=r.csv", "--record-max-size", "200M", "--record-max-time=3600"}, true, "r.csv", 200'000'000, 3600},
      {{"--record", "r.csv", "--record-max-size=1500"}, true, "r.csv", 1500, 0},
      {{"--record", "r.csv", "--record-max-size", "2k"}, true, "r.csv", 2000, 0},
      {{"--record"}, false, "", 0, 0},
      {{"--record="}, false, "", 0, 0},
      {{"--record", "r.csv", "--record-max-size", "12T"}, false, "", 0, 0},
      {{"--record", "r.csv", "--record-max-size", "999999999999G"}, false, "", 0, 0},  // beyond 64 bits
      {{"--record", "r.csv", "--record-max-size", "18446744073G"}, true, "r.csv", 18'446'744'073'000'000'000u, 0},
      {{"--record", "r.csv", "--record-max-size", "0"}, false, "", 0, 0},
      {{"--record", "r.csv", "--record-max-time", "-5"}, false, "", 0, 0},
      {{"--record", "r.csv", "--record-max-time", "4233600"}, true, "r.csv", 0, 4'233'600},  // 49 days
      {{"--record", "r.csv", "--record-max-time", "4233601"}, false, "", 0, 0},
      {{"--record-max-time", "60"}, false, "", 0, 0},  // a limit without a recording
      {{"--record-replace", "--record", "r.csv"}, true, "r.csv", 0, 0, true},
      {{"--record-replace"}, false, "", 0, 0},  // nothing to replace
      {{"--record-replace=yes", "--record", "r.csv"}, false, "", 0, 0},
  };
  for (const Case& c : cases) {
    const std::string line = command_line(c.args);
    const Result<Options> o = parse_options(c.args);
    EXPECT_EQ(o.ok(), c.ok) << line << o.cause();
    // A refused row ends here, as there are no fields to compare.
    if (!c.ok || !o) continue;
    EXPECT_EQ(o->record, c.record) << line;
    EXPECT_EQ(o->record_max_bytes, c.max_bytes) << line;
    EXPECT_EQ(o->record_max_seconds, c.max_seconds) << line;
    EXPECT_EQ(o->record_replace, c.replace) << line;
  }
}

TEST(Options, HistoryBound) {
  // The default is binary, 67,108,864 bytes, whereas "64MB" typed by the user is decimal and gives
  // 64,000,000.
  constexpr std::uint64_t default_bytes = 64ull << 20;
  struct Case {
    std::string_view value;
    bool ok;
    std::uint32_t seconds = 0;
    std::uint64_t bytes = 0;
  };
  // A bound has a duration, a size or both, in either order, and the part left out takes its
  // default of 600 s or default_bytes. Two of the same kind are refused, as is an empty part
  // behind a comma. "off" and a bare "0" turn the history off, but a zero with a unit is refused.
  // 1176 h is 49 * 24 h, the longest accepted.
  const Case cases[] = {
      {"10m", true, 600, default_bytes},
      {"90s", true, 90, default_bytes},
      {"90", true, 90, default_bytes},
      {"2h,512kB", true, 7200, 512'000},
      {"64MB", true, 600, 64'000'000},
      {"1G,30s", true, 30, 1'000'000'000},
      {"off", true, 0, 0},
      {"0", true, 0, 0},
      {"0s", false},
      {"0MB", false},
      {"10m,20m", false},
      {"64MB,1G", false},
      {"10m,", false},
      {"", false},
      {"ten", false},
      {"-5m", false},
      {"1176h", true, 4'233'600, default_bytes},  // 49 days
      {"1177h", false},
      {"5T", false},
  };
  for (const Case& c : cases) {
    // The views in args point into this string, so it has to be a named variable that outlives the
    // call.
    const std::string arg = "--history=" + std::string(c.value);
    const std::vector<std::string_view> args = {arg};
    const Result<Options> o = parse_options(args);
    EXPECT_EQ(o.ok(), c.ok) << arg << " " << o.cause();
    if (!c.ok || !o) continue;
    // Stops the test before an empty optional is dereferenced below.
    ASSERT_TRUE(o->history.has_value()) << arg;
    EXPECT_EQ(o->history->seconds, c.seconds) << arg;
    EXPECT_EQ(o->history->bytes, c.bytes) << arg;
  }
  EXPECT_FALSE(parse_options(std::vector<std::string_view>{"--history"}).ok());
  // Without the option the bound stays empty, which differs from "off": that one holds a bound of
  // zero seconds and zero bytes.
  EXPECT_FALSE(parse_options(std::vector<std::string_view>{})->history.has_value());
}

TEST(Options, MeasurementLogAndItsLimitsApartFromTheRecordings) {
  struct Case {
    std::vector<std::string_view> args;
    // Compared in full, so a change in the wording of a message has to be made here too.
    std::string cause;  // empty: accepted
    std::string log = {};
    std::uint64_t max_bytes = 0;
    std::uint32_t max_seconds = 0;
    bool replace = false;
  };
  const Case cases[] = {
      {{"--log-measurements", "m.csv"}, "", "m.csv"},
      {{"--log-measurements=m.csv", "--log-max-size", "5M", "--log-max-time=600", "--log-replace"}, "", "m.csv",
       5'000'000, 600, true},
      {{"--headless", "--record", "r.csv", "--log-measurements", "m.csv", "--log-max-time", "4233600"}, "", "m.csv", 0,
       4'233'600},
      {{"--log-measurements"}, "--log-measurements needs a file name"},
      {{"--log-measurements="}, "--log-measurements needs a file name"},
      {{"--log-measurements", "m.csv", "--log-max-size", "0"},
       "--log-max-size: expected bytes (with k, M or G), got '0'"},
      {{"--log-measurements", "m.csv", "--log-max-time", "0"},
       "--log-max-time: 0 is out of range (1 to 4233600 seconds)"},
      {{"--log-measurements", "m.csv", "--log-max-time", "4233601"},
       "--log-max-time: 4233601 is out of range (0 to 4233600 seconds)"},
      // Each limit and replace belongs to its own file.
      {{"--record", "r.csv", "--log-max-size", "1M"}, "--log-max-size and --log-max-time need --log-measurements FILE"},
      {{"--record", "r.csv", "--log-replace"}, "--log-replace needs --log-measurements FILE"},
      {{"--log-measurements", "m.csv", "--record-max-time", "5"},
       "--record-max-size and --record-max-time need --record FILE"},
      {{"--log-measurements", "m.csv", "--record-replace"}, "--record-replace needs --record FILE"},
  };
  for (const Case& c : cases) {
    const std::string line = command_line(c.args);
    const Result<Options> o = parse_options(c.args);
    // One check serves both outcomes, since an accepted line has an empty cause and so do its
    // rows.
    EXPECT_EQ(o.cause(), c.cause) << line;
    if (!o) continue;
    EXPECT_EQ(o->log_measurements, c.log) << line;
    EXPECT_EQ(o->log_max_bytes, c.max_bytes) << line;
    EXPECT_EQ(o->log_max_seconds, c.max_seconds) << line;
    EXPECT_EQ(o->log_replace, c.replace) << line;
    // A limit or replace given for the log must not spill into the recording's fields, not even in
    // the row that asks for both files.
    EXPECT_EQ(o->record_max_bytes, 0u) << line;
    EXPECT_FALSE(o->record_replace) << line;
  }
}

// One positional FILE, beside any option; its kind is told when it opens.
TEST(Options, AFileToOpen) {
  struct Case {
    std::vector<std::string_view> args;
    std::string cause;
    std::string file = {};
  };
  // What follows an option that takes a value belongs to it: "5" goes to --exit-after and
  // "offscreen" to -platform, which leaves one file. With two files the message names the second,
  // the one too many. An empty argument is refused as well, not taken as no file.
  const Case cases[] = {
      {{"session.pcap"}, "", "session.pcap"},
      {{"--simulate", "rec.h5", "--exit-after", "5"}, "", "rec.h5"},
      {{"-platform", "offscreen", "wave.sr"}, "", "wave.sr"},
      {{"a.csv", "b.csv"}, "unexpected argument 'b.csv'"},
      {{""}, "unexpected argument ''"},
  };
  for (const Case& c : cases) {
    const Result<Options> o = parse_options(c.args);
    EXPECT_EQ(o.cause(), c.cause) << command_line(c.args);
    if (o) {
      EXPECT_EQ(o->open_file, c.file) << command_line(c.args);
    }
  }
}

TEST(Options, InstrumentSessionAndExitOptions) {
  struct Case {
    std::vector<std::string_view> args;
    bool ok;
    bool simulate;
    std::string replay, capture, save;
    // Optional because 0 is a real request, as the row with --exit-after=0 shows, and must differ
    // from the option not being given.
    std::optional<std::uint32_t> exit_after;
  };
  // --capture goes with a simulated or a USB instrument and is no choice of instrument itself. The
  // simulator, a replay and --usb exclude each other, and the three rows try every pair. The
  // largest exit time is 2^31 - 1.
  const Case cases[] = {
      {{"--simulate"}, true, true, "", "", "", std::nullopt},
      {{"--replay", "a.pcap"}, true, false, "a.pcap", "", "", std::nullopt},
      {{"--simulate", "--capture=s.pcap"}, true, true, "", "s.pcap", "", std::nullopt},
      {{"--capture", "s.pcap", "--usb", "1:2"}, true, false, "", "s.pcap", "", std::nullopt},
      {{"--simulate", "--exit-after", "4000", "--save-on-exit", "x.png"}, true, true, "", "", "x.png", 4000},
      {{"--exit-after=0"}, true, false, "", "", "", 0},
      // One instrument at a time.
      {{"--simulate", "--replay", "a.pcap"}, false, false, "", "", "", std::nullopt},
      {{"--simulate", "--usb", "1:2"}, false, false, "", "", "", std::nullopt},
      {{"--replay", "a.pcap", "--usb", "1:2"}, false, false, "", "", "", std::nullopt},
      // Values missing or malformed.
      {{"--replay"}, false, false, "", "", "", std::nullopt},
      {{"--capture="}, false, false, "", "", "", std::nullopt},
      {{"--save-on-exit"}, false, false, "", "", "", std::nullopt},
      {{"--exit-after", "soon"}, false, false, "", "", "", std::nullopt},
      {{"--exit-after", "-5"}, false, false, "", "", "", std::nullopt},
      {{"--exit-after", "99999999999"}, false, false, "", "", "", std::nullopt},
      // The window's timer takes a signed int.
      {{"--exit-after", "2147483647"}, true, false, "", "", "", 2147483647},
      {{"--exit-after", "2147483648"}, false, false, "", "", "", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::string line = command_line(c.args);
    const Result<Options> o = parse_options(c.args);
    // The action is looked at only after ok(), as the && stops there on a refusal. Help or version
    // would also count as a failure here.
    ASSERT_EQ(o.ok() && o->action == Options::Action::run, c.ok) << line << o.cause();
    if (!c.ok) continue;
    EXPECT_EQ(o->simulate, c.simulate) << line;
    EXPECT_EQ(o->replay, c.replay) << line;
    EXPECT_EQ(o->capture, c.capture) << line;
    EXPECT_EQ(o->save_on_exit, c.save) << line;
    EXPECT_EQ(o->exit_after_ms, c.exit_after) << line;
  }
}

// The speed of the whole replayed timeline: the bar's range, a clear
// refusal outside it, and only with a replay to speed up.
TEST(Options, ReplaySpeed) {
  struct Case {
    std::vector<std::string_view> args;
    // No accepted speed is 0, so it can mark the refused rows without a field of its own.
    double speed;       // 0: refused
    std::string_view says = "";
  };
  // Both ends, 0.5 and 8, belong to the range, while 0.49 and 8.01 fall just outside. A trailing x
  // is allowed and an exponent is not, though 1e0 equals 1. "nan" needs its own row because a
  // check such as v < 0.5 || v > 8 is false for it and would let it through. The option may stand
  // before --replay.
  const Case cases[] = {
      {{"--replay", "a.pcap"}, 1.0},
      {{"--replay", "a.pcap", "--replay-speed", "8"}, 8.0},
      {{"--replay", "a.pcap", "--replay-speed=0.5"}, 0.5},
      {{"--replay-speed", "2x", "--replay", "a.pcap"}, 2.0},
      {{"--replay", "a.pcap", "--replay-speed", "3.25"}, 3.25},
      {{"--replay", "a.pcap", "--replay-speed", "0.49"}, 0, "expected a speed from 0.5 to 8 (as 0.5, 2 or 8x), got '0.49'"},
      {{"--replay", "a.pcap", "--replay-speed", "8.01"}, 0, "got '8.01'"},
      {{"--replay", "a.pcap", "--replay-speed", "0"}, 0, "got '0'"},
      {{"--replay", "a.pcap", "--replay-speed", "-2"}, 0, "got '-2'"},
      {{"--replay", "a.pcap", "--replay-speed", "1e0"}, 0, "got '1e0'"},
      {{"--replay", "a.pcap", "--replay-speed", "nan"}, 0, "got 'nan'"},
      {{"--replay", "a.pcap", "--replay-speed", "inf"}, 0, "got 'inf'"},
      {{"--replay", "a.pcap", "--replay-speed", "fast"}, 0, "got 'fast'"},
      {{"--replay", "a.pcap", "--replay-speed="}, 0, "got ''"},
      {{"--replay", "a.pcap", "--replay-speed"}, 0, "--replay-speed needs a speed (0.5 to 8)"},
      {{"--simulate", "--replay-speed", "2"}, 0, "--replay-speed needs --replay FILE"},
  };
  for (const Case& c : cases) {
    const std::string line = command_line(c.args);
    const Result<Options> o = parse_options(c.args);
    ASSERT_EQ(o.ok(), c.speed != 0) << line << o.cause();
    // Exact comparison works because each speed in the table is a sum of powers of two. The
    // unbraced macro does not take the else below for itself; gtest's macros are written to
    // prevent that.
    if (o) EXPECT_EQ(o->replay_speed, c.speed) << line;
    else EXPECT_NE(o.cause().find(c.says), std::string::npos) << line << o.cause();
  }
}

// A value is either no number at all or one out of range, and the message
// says which, with the range; no count of digits wraps around.
TEST(Options, NumberValues) {
  constexpr std::uint32_t max32 = 4294967295u;
  struct Case {
    std::string_view text;
    std::uint32_t max;
    std::optional<std::uint32_t> value;
    std::string_view says;
  };
  // Each wide value would turn into a valid one if its digits were added up without a check:
  // 4294967296 wraps to 0 in 32 bits, and 18446744073709551617 wraps to 1 in 64. "-5" is a number
  // below the range, so it gets the range message, while a lone "-" and "+5" count as no number.
  // Leading zeros are dropped, so "007" is 7.
  const Case cases[] = {
      {"0", max32, 0, ""},
      {"007", 10, 7, ""},
      {"4294967295", max32, max32, ""},
      {"10", 10, 10, ""},
      {"11", 10, std::nullopt, "--at: 11 is out of range (0 to 10 milliseconds)"},
      {"4294967296", max32, std::nullopt, "out of range (0 to 4294967295 milliseconds)"},
      {"99999999999", max32, std::nullopt, "out of range"},
      {"18446744073709551617", max32, std::nullopt, "out of range"},  // 2^64 + 1
      {"-5", max32, std::nullopt, "out of range"},
      {"", max32, std::nullopt, "expected a whole number of milliseconds, got ''"},
      {"soon", max32, std::nullopt, "expected a whole number"},
      {"5s", max32, std::nullopt, "expected a whole number"},
      {"+5", max32, std::nullopt, "expected a whole number"},
      {"-", max32, std::nullopt, "expected a whole number"},
      {"1.5", max32, std::nullopt, "expected a whole number"},
  };
  for (const Case& c : cases) {
    const Result<std::uint32_t> n = parse_option_number("--at", c.text, c.max, "milliseconds");
    EXPECT_EQ(n.ok(), c.value.has_value()) << "'" << c.text << "': " << n.cause();
    if (n && c.value) {
      EXPECT_EQ(*n, *c.value) << "'" << c.text << "'";
    }
    // Searching for an empty text always succeeds at position 0, so accepted rows pass this line
    // without a condition.
    EXPECT_NE(n.cause().find(c.says), std::string::npos) << "'" << c.text << "': " << n.cause();
  }
  // Here the limit comes from the option itself: --exit-after passes 2147483647, not the 32-bit
  // maximum used in the table.
  const Result<Options> o = parse_options(std::vector<std::string_view>{"--exit-after", "99999999999"});
  EXPECT_NE(o.cause().find("out of range (0 to 2147483647 milliseconds)"), std::string::npos) << o.cause();
}

// The window can open when a display is there or a platform is given.
TEST(DisplayCheck, NeedsADisplayOrAPlatform) {
  struct Case {
    std::vector<std::string_view> args;
    DisplayEnvironment env;
    bool refused;
  };
  // Any one of the three environment strings is enough, and so is a platform on the command line
  // in either spelling. --platformtheme begins with the same letters but names no platform, so a
  // plain prefix match would wrongly accept the last row.
  const Case cases[] = {
      {{}, {}, true},
      {{"--simulate"}, {}, true},
      {{}, {":0", "", ""}, false},
      {{}, {"", "wayland-0", ""}, false},
      {{}, {"", "", "offscreen"}, false},
      {{"-platform", "offscreen"}, {}, false},
      {{"--platform=vnc"}, {}, false},
      {{"--platformtheme", "gtk3"}, {}, true},
  };
  for (const Case& c : cases) {
    const std::string line = command_line(c.args);
    // An empty reason means that the window can open.
    const std::string why = no_display_reason(c.args, c.env);
    EXPECT_EQ(!why.empty(), c.refused) << line << why;
    if (!c.refused) continue;
    // The reason is kept to a single line, and the two checks below want it to name two ways out:
    // the offscreen platform and Xvfb.
    EXPECT_EQ(why.find('\n'), std::string::npos) << why;
    EXPECT_NE(why.find("QT_QPA_PLATFORM=offscreen"), std::string::npos) << why;
    EXPECT_NE(why.find("Xvfb"), std::string::npos) << why;
  }
}

TEST(Options, SimulatedFaultsAndTheSavedPictureAreCheckedAtTheStart) {
  // The option may be given more than once, and the faults keep their order. The number after @ is
  // the start and the one after + the duration, so "silent@1000+1000" begins at 1000 and lasts
  // 1000.
  const Result<Options> two = parse_options(std::vector<std::string_view>{
      "--simulate", "--simulate-fault", "silent@1000+1000", "--simulate-fault=bad-trailer@3000"});
  ASSERT_TRUE(two.ok()) << two.cause();
  ASSERT_EQ(two->faults.size(), 2u);
  EXPECT_EQ(two->faults[0], (sim::ScheduledFault{sim::Fault::silent, 1000, 1000}));
  // Without a + part the duration stays empty instead of becoming 0.
  EXPECT_EQ(two->faults[1], (sim::ScheduledFault{sim::Fault::bad_trailer, 3000, std::nullopt}));

  struct Case {
    std::vector<std::string_view> args;
    std::string says;  // in the refusal
  };
  // An unknown fault is answered with the kinds there are, and an unknown picture suffix with the
  // formats. A fault needs the simulator to act in. A name without any suffix is refused too, so
  // the format is settled before the session starts and not at its end.
  const Case refused[] = {
      {{"--simulate", "--simulate-fault", "melted"}, "unplugged, silent, bad-marker"},
      {{"--simulate", "--simulate-fault"}, "KIND"},
      {{"--simulate-fault", "silent"}, "--simulate"},
      {{"--simulate", "--save-on-exit", "shot.tiff"}, "bmp, jpg, gif, png"},
      {{"--simulate", "--save-on-exit", "shot"}, "shot"},
  };
  for (const Case& c : refused) {
    const Result<Options> o = parse_options(c.args);
    EXPECT_FALSE(o.ok()) << c.args.back();
    EXPECT_NE(o.cause().find(c.says), std::string::npos) << c.args.back() << ": " << o.cause();
  }

  // An empty text means no problem. The folder is what counts: the picture need not exist yet, and
  // a bare name has no folder to look for.
  EXPECT_EQ(save_folder_problem("/tmp/shot.png"), "");
  EXPECT_EQ(save_folder_problem("shot.png"), "");
  EXPECT_NE(save_folder_problem("/no/such/folder/shot.png").find("No such file"), std::string::npos);
  // The path leads through an existing file, a different failure from a missing folder and told in
  // different words.
  EXPECT_NE(save_folder_problem("/etc/passwd/shot.png").find("not a folder"), std::string::npos);
}

TEST(Options, RemoteControl) {
  struct Case {
    std::vector<std::string_view> args;
    bool ok;
    std::string scpi;
    bool headless;
  };
  // The address is kept as typed and only checked: a port alone, or a host and port, with an IPv6
  // host in brackets. Port 0 and 65535 are accepted behind a host and 65536 is refused, as is a
  // colon with nothing before or after it. --headless is a switch and takes no value.
  const Case cases[] = {
      {{"--scpi", "5025"}, true, "5025", false},
      {{"--scpi=127.0.0.1:0", "--headless", "--simulate"}, true, "127.0.0.1:0", true},
      {{"--headless"}, true, "", true},
      {{"--scpi", "[::1]:5025"}, true, "[::1]:5025", false},
      {{"--scpi", "0.0.0.0:65535"}, true, "0.0.0.0:65535", false},
      {{"--scpi"}, false, "", false},
      {{"--scpi", "65536"}, false, "", false},
      {{"--scpi", "host:"}, false, "", false},
      {{"--scpi", ":5025"}, false, "", false},
      {{"--scpi", "50x5"}, false, "", false},
      {{"--headless=1"}, false, "", false},
  };
  for (const Case& c : cases) {
    const std::string line = command_line(c.args);
    const Result<Options> o = parse_options(c.args);
    EXPECT_EQ(o.ok(), c.ok) << line << o.cause();
    if (!c.ok || !o) continue;
    EXPECT_EQ(o->scpi, c.scpi) << line;
    EXPECT_EQ(o->headless, c.headless) << line;
  }

  struct Idle {
    std::vector<std::string_view> args;
    // The accepted timeouts start at 1, so 0 is free to mark a refusal.
    std::uint32_t seconds;  // 0: refused
    std::string_view says;
  };
  // Without the option the timeout is 300 s. The longest one, 86400 s, is a full day and one
  // second more is refused. Given without --scpi it is refused, since there is no server for it to
  // act on.
  const Idle idle[] = {
      {{"--scpi", "5025"}, 300, ""},
      {{"--scpi", "5025", "--scpi-idle-timeout", "30"}, 30, ""},
      {{"--scpi-idle-timeout=86400", "--scpi", "5025"}, 86400, ""},
      {{"--scpi", "5025", "--scpi-idle-timeout", "0"}, 0, "0 is out of range"},
      {{"--scpi", "5025", "--scpi-idle-timeout", "86401"}, 0, "--scpi-idle-timeout"},
      {{"--scpi", "5025", "--scpi-idle-timeout", "1.5"}, 0, "--scpi-idle-timeout"},
      {{"--scpi", "5025", "--scpi-idle-timeout"}, 0, "needs seconds"},
      {{"--scpi-idle-timeout", "30"}, 0, "needs --scpi"},
  };
  for (const Idle& c : idle) {
    const std::string line = command_line(c.args);
    const Result<Options> o = parse_options(c.args);
    EXPECT_EQ(o.ok(), c.seconds != 0) << line << o.cause();
    if (o) EXPECT_EQ(o->scpi_idle_timeout_s, c.seconds) << line;
    else EXPECT_NE(o.cause().find(c.says), std::string::npos) << line << ": " << o.cause();
  }

  struct Allow {
    std::vector<std::string_view> args;
    // One field serves both outcomes: ok decides whether it is compared whole with the printed
    // networks or searched for in the cause.
    std::string_view result;  // the networks as printed, "-" for none given, or what the refusal says
    bool ok;
  };
  const Allow allow[] = {
      {{"--scpi", "5025"}, "-", true},
      {{"--scpi", "0.0.0.0:5025", "--scpi-allow", "192.168.1.0/24,::1"}, "192.168.1.0/24, ::1/128", true},
      {{"--scpi-allow=10.0.0.7", "--scpi", "5025"}, "10.0.0.7/32", true},
      {{"--scpi", "5025", "--scpi-allow", "10.0.0.0/33"}, "--scpi-allow: '10.0.0.0/33'", false},
      {{"--scpi", "5025", "--scpi-allow", "10.0.0.0/8,"}, "empty entry", false},
      {{"--scpi", "5025", "--scpi-allow"}, "needs CIDR", false},
      {{"--scpi-allow", "10.0.0.0/8"}, "needs --scpi", false},
  };
  for (const Allow& c : allow) {
    const std::string line = command_line(c.args);
    const Result<Options> o = parse_options(c.args);
    EXPECT_EQ(o.ok(), c.ok) << line << o.cause();
    // An absent list prints as "-", so the first row checks that no networks are made up when the
    // option is missing.
    if (o) EXPECT_EQ(o->scpi_allow ? to_string(*o->scpi_allow) : "-", c.result) << line;
    else EXPECT_NE(o.cause().find(c.result), std::string::npos) << line << ": " << o.cause();
  }

  struct Publish {
    std::vector<std::string_view> args;
    bool ok;
    bool publish;
  };
  // Publishing is on by default once --scpi is given, and --no-publish turns it off.
  const Publish publish[] = {
      {{"--scpi", "0.0.0.0:5025"}, true, true},
      {{"--scpi", "0.0.0.0:5025", "--no-publish"}, true, false},
      {{"--no-publish"}, false, false},  // nothing to publish: refused rather than ignored
  };
  for (const Publish& c : publish) {
    const std::string line = command_line(c.args);
    const Result<Options> o = parse_options(c.args);
    EXPECT_EQ(o.ok(), c.ok) << line;
    if (o) EXPECT_EQ(o->scpi_publish, c.publish) << line;
    else EXPECT_NE(o.cause().find("--no-publish needs --scpi"), std::string::npos) << line << ": " << o.cause();
  }
}

}  // namespace
}  // namespace vr
