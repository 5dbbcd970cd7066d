// The SCPI line parser: a table of lines and what they parse into.
#include "remote/scpi_parser.h"

#include <gtest/gtest.h>

#include <string>

namespace vr::scpi {
namespace {

// One unit as text: "*IDN?" or "MEAS:FREQ?|CHAN1|x" (header, then params).
std::string describe(const Unit& u) {
  std::string s = u.common ? "*" : "";
  for (std::size_t i = 0; i < u.header.size(); ++i) s += (i > 0 ? ":" : "") + u.header[i];
  if (u.query) s += '?';
  for (const std::string& p : u.params) s += "|" + p;
  return s;
}

std::string describe(const ParsedLine& p) {
  std::string s;
  for (const Unit& u : p.units) s += (s.empty() ? "" : " ; ") + describe(u);
  return s;
}

TEST(ScpiParser, Lines) {
  using namespace std::string_literals;
  struct Case {
    std::string line;
    std::string units;
    Error error;
  };
  const Case cases[] = {
      {"*IDN?", "*IDN?", Error::none},
      {"*idn?\r", "*IDN?", Error::none},
      {"", "", Error::none},
      {"   ", "", Error::none},
      {"meas:freq? chan1", "MEAS:FREQ?|chan1", Error::none},  // parameters as typed
      {":MEASure:FREQuency?  CHANnel2 ", "MEASURE:FREQUENCY?|CHANnel2", Error::none},
      // After ';' a relative header continues at the previous level; '*'
      // commands and a leading ':' do not.
      {"MEAS:FREQ?;PER?;:SYST:ERR?", "MEAS:FREQ? ; MEAS:PER? ; SYST:ERR?", Error::none},
      {"MEAS:FREQ?;*OPC?;VPP?", "MEAS:FREQ? ; *OPC? ; MEAS:VPP?", Error::none},
      {"*CLS;KEY F1;", "*CLS ; KEY|F1", Error::none},
      {"KNOB TDIV,-3", "KNOB|TDIV|-3", Error::none},
      {"KNOB  TDIV , +3", "KNOB|TDIV|+3", Error::none},
      {"KEY \"RUN STOP\"", "KEY|RUN STOP", Error::none},
      {"KEY 'a;b'", "KEY|a;b", Error::none},
      {"KEY \"say \"\"hi\"\"\"", "KEY|say \"hi\"", Error::none},
      {"KEY \"µs\"", "KEY|µs", Error::none},
      // A suffix may stand apart from its number; nothing else may.
      {"CHAN1:SCAL 500 mV", "CHAN1:SCAL|500mV", Error::none},
      {"TIM:SCAL 2.5E-3  S", "TIM:SCAL|2.5E-3S", Error::none},
      {"CHAN1:SCAL 5 0", "", Error::syntax},
      {"CHAN1:SCAL 5 m V", "", Error::syntax},
      // Errors: the units before the one in error stand.
      {"*IDN?;FOO::BAR", "*IDN?", Error::syntax},
      {"*", "", Error::command},
      {"1234", "", Error::command},
      {";*IDN?", "", Error::syntax},
      {"*IDN?;;*IDN?", "*IDN?", Error::syntax},
      {"KNOB TDIV,", "", Error::syntax},
      {"KNOB ,3", "", Error::syntax},
      {"KNOB A B", "", Error::syntax},
      {"KEY \"open", "", Error::string_data},
      {"KEY \"x\"y", "", Error::syntax},
      {"MEAS#FREQ?", "", Error::syntax},
      {"*IDN?x", "", Error::syntax},
      {"*ID\0N?"s, "", Error::invalid_character},
      {"KEY \"a\0\""s, "", Error::invalid_character},
      {"KEY \xff", "", Error::invalid_character},
      {"KEY \"\xc3\x28\"", "", Error::invalid_character},   // a lone lead byte
      {"KEY \"\xe0\x80\xaf\"", "", Error::invalid_character},  // overlong
      {"KEY \"\xed\xa0\x80\"", "", Error::invalid_character},  // surrogate
      {"KEY\x01", "", Error::invalid_character},
      {"KEY \r F1", "", Error::invalid_character},
      {"ABCDEFGHIJKLM?", "", Error::command},
      // Eight mnemonics at most, typed at once or reached after ';'.
      {":A:B:C:D:E:F:G:H?", "A:B:C:D:E:F:G:H?", Error::none},
      {":A:B:C:D:E:F:G:H:I?", "", Error::undefined_header},
      {"A:B:C:D:E:F:G;H:I?;:A:B:C:D:E:F:G;H:I:J?;*IDN?",
       "A:B:C:D:E:F:G ; A:B:C:D:E:F:H:I? ; A:B:C:D:E:F:G", Error::undefined_header},
  };
  for (const Case& c : cases) {
    const ParsedLine p = parse_line(c.line);
    EXPECT_EQ(describe(p), c.units) << "line: " << c.line;
    EXPECT_EQ(p.error, c.error) << "line: " << c.line;
  }
}

std::size_t mnemonics(const ParsedLine& p) {
  std::size_t n = 0;
  for (const Unit& u : p.units) n += u.header.size();
  return n;
}

std::string repeated(std::string_view unit, std::size_t bytes) {
  std::string line;
  while (line.size() + unit.size() <= bytes) line += unit;
  return line;
}

// A 64 KiB line builds a bounded amount: each relative header after ';'
// adds to the level before it, so a chain of them would otherwise hold one
// more mnemonic a unit, quadratic in the line's length.
TEST(ScpiParser, WhatALineBuildsIsBounded) {
  const ParsedLine chain = parse_line(repeated("A:B;", 64 * 1024));
  // A:B, A:A:B, ... up to seven A then B: 2 + 3 + ... + 8 mnemonics.
  ASSERT_EQ(chain.units.size(), max_header_depth - 1);
  EXPECT_EQ(chain.units.back().header.size(), max_header_depth);
  EXPECT_EQ(mnemonics(chain), max_header_depth * (max_header_depth + 1) / 2 - 1);
  EXPECT_EQ(chain.error, Error::undefined_header);

  // Units that stay shallow are cut at the cap; those before it stand.
  for (std::string_view unit : {":MEAS:FREQ?;PER?;", "*IDN?;", "A;"}) {
    const ParsedLine p = parse_line(repeated(unit, 64 * 1024));
    EXPECT_EQ(p.units.size(), max_units) << unit;
    EXPECT_LE(mnemonics(p), 2 * max_units) << unit;
    EXPECT_EQ(p.error, Error::too_much_data) << unit;
    EXPECT_EQ(error_text(p.error), "Too much data");
  }
  const ParsedLine full = parse_line(repeated("*IDN?;", 6 * max_units));
  EXPECT_EQ(full.units.size(), max_units);
  EXPECT_EQ(full.error, Error::none);

  // One header of thousands of mnemonics stops at the bound as it is read.
  const ParsedLine deep = parse_line(":" + repeated("A:", 64 * 1024) + "B");
  EXPECT_TRUE(deep.units.empty());
  EXPECT_EQ(deep.error, Error::undefined_header);
}

TEST(ScpiParser, Mnemonics) {
  struct Case {
    std::string_view typed;
    std::string_view node;
    bool with_suffix;
    bool match;
    int suffix;
  };
  const Case cases[] = {
      {"MEAS", "MEASure", false, true, 0},     {"MEASURE", "MEASure", false, true, 0},
      {"MEASU", "MEASure", false, false, 0},   {"ME", "MEASure", false, false, 0},
      {"CHAN", "CHANnel", true, true, 1},      {"CHAN2", "CHANnel", true, true, 2},
      {"CHANNEL12", "CHANnel", true, true, 12}, {"CHAN02", "CHANnel", true, false, 0},
      {"CHAN123", "CHANnel", true, false, 0},  {"CHAN2", "CHANnel", false, false, 0},
      {"VPP", "VPP", false, true, 0},
  };
  for (const Case& c : cases) {
    int suffix = 0;
    EXPECT_EQ(matches(c.typed, c.node, c.with_suffix ? &suffix : nullptr), c.match) << c.typed << " " << c.node;
    if (c.match && c.with_suffix) {
      EXPECT_EQ(suffix, c.suffix) << c.typed;
    }
  }
}

TEST(ScpiParser, NumbersAndNr3) {
  struct Case {
    std::string_view text;
    std::optional<double> value;
  };
  const Case cases[] = {
      {"12", 12}, {"+3", 3}, {"-1.5", -1.5}, {".5", 0.5}, {"5.", 5}, {"2.5E-3", 2.5e-3}, {"1e3", 1000},
      {"", std::nullopt}, {"-", std::nullopt}, {".", std::nullopt}, {"1e", std::nullopt}, {"inf", std::nullopt},
      {"nan", std::nullopt}, {"0x10", std::nullopt}, {"1e999", std::nullopt}, {"1 ", std::nullopt},
      {"--1", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_number(c.text), c.value) << c.text;

  EXPECT_EQ(nr3(1000.0), "1.00000000E+03");
  EXPECT_EQ(nr3(-2.5e-9), "-2.50000000E-09");
  EXPECT_EQ(nr3(std::nullopt), "9.91E37");
  EXPECT_EQ(nr3(std::numeric_limits<double>::infinity()), "9.91E37");
}

}  // namespace
}  // namespace vr::scpi
