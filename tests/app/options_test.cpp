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

}  // namespace
}  // namespace vr
