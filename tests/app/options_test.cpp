#include <gtest/gtest.h>

#include <vector>

#include "app/options.h"

namespace vr {
namespace {

TEST(Options, CommandLines) {
  using A = Options::Action;
  struct Case {
    std::vector<std::string_view> args;
    A action;
    std::optional<UsbId> usb;
  };
  const Case cases[] = {
      {{}, A::run, std::nullopt},
      {{"--help"}, A::help, std::nullopt},
      {{"--version"}, A::version, std::nullopt},
      {{"--usb", "04b4:8613"}, A::run, UsbId{0x04B4, 0x8613}},
      {{"--usb=0x1234:0XABCD"}, A::run, UsbId{0x1234, 0xABCD}},
      {{"-platform", "offscreen", "--usb", "1:2"}, A::run, UsbId{1, 2}},
      {{"--platform=offscreen", "-reverse"}, A::run, std::nullopt},
      {{"--usb"}, A::fail, std::nullopt},
      {{"--usb", "12345:1"}, A::fail, std::nullopt},
      {{"--usb", "04b4-8613"}, A::fail, std::nullopt},
      {{"--usb", "zz:1"}, A::fail, std::nullopt},
      {{"--usb", ":1"}, A::fail, std::nullopt},
      {{"--simulat"}, A::fail, std::nullopt},
      {{"-x"}, A::fail, std::nullopt},
      {{"extra"}, A::fail, std::nullopt},
  };
  for (const Case& c : cases) {
    std::string line;
    for (auto a : c.args) line += std::string(a) + " ";
    const Options o = parse_options(c.args);
    EXPECT_EQ(o.action, c.action) << line;
    if (c.action != A::fail) {
      EXPECT_EQ(o.usb, c.usb) << line;
    }
    EXPECT_EQ(o.error.empty(), c.action != A::fail) << line;
  }
}

TEST(Options, InstrumentSessionAndExitOptions) {
  struct Case {
    std::vector<std::string_view> args;
    bool ok;
    bool simulate;
    std::string replay, capture, save;
    std::optional<std::uint32_t> exit_after;
  };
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
  };
  for (const Case& c : cases) {
    std::string line;
    for (auto a : c.args) line += std::string(a) + " ";
    const Options o = parse_options(c.args);
    ASSERT_EQ(o.action == Options::Action::run, c.ok) << line << o.error;
    if (!c.ok) continue;
    EXPECT_EQ(o.simulate, c.simulate) << line;
    EXPECT_EQ(o.replay, c.replay) << line;
    EXPECT_EQ(o.capture, c.capture) << line;
    EXPECT_EQ(o.save_on_exit, c.save) << line;
    EXPECT_EQ(o.exit_after_ms, c.exit_after) << line;
  }
}

TEST(Options, RemoteControl) {
  struct Case {
    std::vector<std::string_view> args;
    bool ok;
    std::string scpi;
    bool headless;
  };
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
    std::string line;
    for (auto a : c.args) line += std::string(a) + " ";
    const Options o = parse_options(c.args);
    EXPECT_EQ(o.action != Options::Action::fail, c.ok) << line << o.error;
    if (!c.ok) continue;
    EXPECT_EQ(o.scpi, c.scpi) << line;
    EXPECT_EQ(o.headless, c.headless) << line;
  }
}

}  // namespace
}  // namespace vr
