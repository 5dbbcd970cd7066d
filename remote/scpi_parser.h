// The SCPI line parser: one received line in, its program message units
// out, with no I/O and no state beyond the line.
//
// A line is units separated by ';'. A unit is a header, then optionally
// whitespace and comma-separated parameters. A header is a common command
// ("*IDN?") or mnemonics joined by ':', each a letter then letters, digits
// or '_', ending in '?' for a query. After ';' a header without a leading
// ':' continues at the level of the previous unit's last mnemonic, as
// IEEE 488.2 says ("MEAS:FREQ?;PER?" is MEAS:PER?); a common command leaves
// that level alone. Parameters are kept as text, quotes removed from
// strings. The characters allowed are printable ASCII, tab and a final
// "\r"; inside a quoted string any valid UTF-8.
//
// Parsing stops at the first unit in error: the units before it stand, the
// error is reported once, the rest of the line is ignored.
//
// What one line may build is bounded, so that the work stays linear in its
// length: a header holds at most max_header_depth mnemonics, a line at most
// max_units units.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vr::scpi {

// The standard error numbers this server reports, with their texts.
enum class Error : std::int16_t {
  none = 0,
  command = -100,
  invalid_character = -101,
  syntax = -102,
  parameter_not_allowed = -108,
  missing_parameter = -109,
  undefined_header = -113,
  header_suffix_out_of_range = -114,
  numeric_data = -120,
  string_data = -150,
  execution = -200,
  settings_conflict = -221,
  data_out_of_range = -222,
  too_much_data = -223,
  illegal_parameter_value = -224,
  hardware = -240,
  queue_overflow = -350,
  input_buffer_overrun = -363,
};

// The deepest command header is three mnemonics (SYSTem:ERRor:NEXT); a
// relative header after ';' adds to the level before it, so without a bound
// "A:B;A:B;..." would grow one mnemonic a unit. Deeper is -113.
inline constexpr std::size_t max_header_depth = 8;
// Units in one line; beyond, -223. A 64 KiB line could hold 32 Ki of them.
inline constexpr std::size_t max_units = 1024;

// The standard text of an error ("Undefined header"), "No error" for none.
std::string_view error_text(Error e);

struct Unit {
  bool common = false;               // "*IDN?": header holds "IDN"
  bool query = false;                // the header ended in '?'
  std::vector<std::string> header;   // mnemonics as typed, upper-cased
  std::vector<std::string> params;   // parameter texts, trimmed, unquoted
};

struct ParsedLine {
  std::vector<Unit> units;
  Error error = Error::none;  // the first unit that could not be parsed
  std::string detail;         // what was wrong, for the error queue
};

// Parses one line (without its "\n"; a trailing "\r" is allowed).
ParsedLine parse_line(std::string_view line);

// The mnemonic `typed` (upper case, as Unit holds it) names a node whose
// long form is `node` (as in "MEASure": upper-case letters are the short
// form). `typed` may carry a numeric suffix when `suffix` is given, which
// receives it (1 when absent); a suffix is 1..99.
bool matches(std::string_view typed, std::string_view node, int* suffix = nullptr);

// A decimal number in NR1, NR2 or NR3 form ("12", "-1.5", "2.5E-3"),
// without units; nothing for anything else, including overflow.
std::optional<double> parse_number(std::string_view text);

// NR3 formatting of a reading: "1.00000000E+03"; 9.91E37 for nothing.
std::string nr3(std::optional<double> value);

// The "not a number" value of SCPI readings.
inline constexpr std::string_view no_value = "9.91E37";

}  // namespace vr::scpi
