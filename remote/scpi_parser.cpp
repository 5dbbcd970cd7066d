/*
 * Splits a line into units at the semicolons and reads each unit's header and parameters, stopping
 * at the first failure. parse_line drives this: split_units first checks the characters of the
 * whole line, so a bad one leaves no units at all; parse_unit then reads a header and hands the
 * remaining text to parse_params. Helpers return an empty optional for success or a Failure, which
 * parse_line moves into its result. The path `level` passes from unit to unit and ends with the
 * call. Apart from this, matches compares mnemonics with a node, and parse_number and nr3 convert
 * numbers.
 */
#include "remote/scpi_parser.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>

namespace vr::scpi {
namespace {

// These tests know ASCII alone and ignore the locale. Unlike the <cctype> functions they are also
// defined for negative char values, which bytes from 0x80 up become where char is signed.
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_space(char c) { return c == ' ' || c == '\t'; }
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Length of the valid UTF-8 sequence at s[i], 0 when it is not one.
std::size_t utf8_length(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  std::size_t n;
  std::uint32_t cp;
  if (b < 0x80) return 1;
  // Lead bytes start at 0xC2 because 0xC0 and 0xC1 could only begin overlong forms of ASCII, so
  // two-byte sequences need no range check below.
  if (b >= 0xC2 && b <= 0xDF) n = 2, cp = b & 0x1Fu;
  else if (b >= 0xE0 && b <= 0xEF) n = 3, cp = b & 0x0Fu;
  else if (b >= 0xF0 && b <= 0xF4) n = 4, cp = b & 0x07u;
  else return 0;
  // A sequence cut off by the end of the text is refused before its missing bytes are read.
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    const auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits. ED A0 80 gives 0xD, then 0x360, then 0xD800, a
    // surrogate, which the check below refuses.
    cp = (cp << 6) | (c & 0x3Fu);
  }
  // Overlong forms, surrogates and code points past U+10FFFF.
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return n;
}

struct Failure {
  Error error;
  std::string detail;
};

// Splits the line into units at ';' outside quotes and checks characters.
// Returns the unit texts, or the failure.
std::optional<Failure> split_units(std::string_view line, std::vector<std::string_view>& out) {
  // `start` is where the current unit begins, and `quote` holds the open quote character, 0
  // outside a string. Inside a string a ';' or the other kind of quote is plain text. The views
  // put in `out` point into the storage of `line`, which must outlive them.
  std::size_t start = 0;
  char quote = 0;
  for (std::size_t i = 0; i < line.size();) {
    const char c = line[i];
    const auto b = static_cast<unsigned char>(c);
    if (quote != 0) {
      if (c == quote) {
        // A doubled quote stands for one quote character.
        if (i + 1 < line.size() && line[i + 1] == quote) {
          i += 2;
          continue;
        }
        quote = 0;
        ++i;
        continue;
      }
      // NUL needs its own check, as utf8_length accepts it as a one-byte character. Other control
      // characters pass inside a string.
      if (b == 0) return Failure{Error::invalid_character, "NUL byte in a string"};
      const std::size_t n = utf8_length(line, i);
      if (n == 0) return Failure{Error::invalid_character, "invalid UTF-8 in a string"};
      i += n;
      continue;
    }
    if (b == 0) return Failure{Error::invalid_character, "NUL byte"};
    if (b >= 0x80) return Failure{Error::invalid_character, "character outside ASCII"};
    // Leaves the loop before the control character check would refuse the final '\r'; it is cut
    // from the last unit below.
    if (c == '\r' && i + 1 == line.size()) break;
    if (b < 0x20 && c != '\t') return Failure{Error::invalid_character, "control character"};
    if (c == '"' || c == '\'') quote = c;
    if (c == ';') {
      out.push_back(line.substr(start, i - start));
      start = i + 1;
    }
    ++i;
  }
  if (quote != 0) return Failure{Error::string_data, "unterminated string"};
  std::string_view last = line.substr(start);
  if (!last.empty() && last.back() == '\r') last.remove_suffix(1);
  // The last unit is added even when empty, so "A;" gives "A" and "", and an empty line gives one
  // empty text. parse_line decides which empty texts are allowed.
  out.push_back(last);
  return std::nullopt;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Parses the parameter list of a unit.
std::optional<Failure> parse_params(std::string_view text, Unit& unit) {
  text = trim(text);
  if (text.empty()) return std::nullopt;
  std::size_t i = 0;
  while (true) {
    while (i < text.size() && is_space(text[i])) ++i;
    std::string value;
    // A quoted value keeps its blanks and commas and may be empty, while an unquoted one is
    // trimmed and must have some text.
    if (i < text.size() && (text[i] == '"' || text[i] == '\'')) {
      const char q = text[i++];
      while (true) {
        // split_units has already refused lines with an open quote; this test also keeps the index
        // inside the text.
        if (i >= text.size()) return Failure{Error::string_data, "unterminated string"};
        if (text[i] == q) {
          if (i + 1 < text.size() && text[i + 1] == q) {
            value += q;
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        value += text[i++];
      }
      while (i < text.size() && is_space(text[i])) ++i;
      // After the closing quote only blanks may come before the comma or the end, so "'a' b"
      // fails.
      if (i < text.size() && text[i] != ',') return Failure{Error::syntax, "text after a string"};
    } else {
      const std::size_t from = i;
      while (i < text.size() && text[i] != ',') {
        if (text[i] == '"' || text[i] == '\'') return Failure{Error::syntax, "quote inside a parameter"};
        ++i;
      }
      // Trimming first means a blank found below lies between two pieces of text, so `number` and
      // `suffix` are both non-empty and back() is valid.
      const std::string_view v = trim(text.substr(from, i - from));
      if (v.empty()) return Failure{Error::syntax, "empty parameter"};
      // IEEE 488.2 lets white space stand between a number and its suffix
      // ("500 mV"): kept joined, as "500mV". Any other space is an error.
      const std::size_t gap = v.find_first_of(" \t");
      if (gap == std::string_view::npos) {
        value.assign(v);
      } else {
        const std::string_view number = v.substr(0, gap);
        const std::string_view suffix = trim(v.substr(gap));
        const char last = number.back();
        const bool numeric = (last >= '0' && last <= '9') || last == '.';
        // A second gap fails here, since a blank is no letter: "1 m V" leaves the suffix "m V".
        // "ON OFF" fails on the other test, as 'N' is neither a digit nor a point.
        const bool letters = std::all_of(suffix.begin(), suffix.end(), is_letter);
        if (!numeric || !letters) return Failure{Error::syntax, "space inside a parameter"};
        value.assign(number);
        value.append(suffix);
      }
    }
    unit.params.push_back(std::move(value));
    if (i >= text.size()) return std::nullopt;
    ++i;  // the comma
    // Catches a trailing comma, as in "1,". In "1,,2" more text follows the first comma, so the
    // next round refuses the empty value instead.
    if (trim(text.substr(i)).empty()) return Failure{Error::syntax, "empty parameter after ','"};
  }
}

Failure too_deep() {
  return Failure{Error::undefined_header, "header deeper than " + std::to_string(max_header_depth) + " mnemonics"};
}

// Parses one unit. `level` is the path the previous unit left; it is updated.
std::optional<Failure> parse_unit(std::string_view text, std::vector<std::string>& level, Unit& unit) {
  std::size_t i = 0;
  while (i < text.size() && is_space(text[i])) ++i;
  if (i < text.size() && text[i] == '*') {
    // A common command takes letters alone and never touches `level`, so the unit after it
    // continues where the one before it left off.
    unit.common = true;
    ++i;
    const std::size_t from = i;
    while (i < text.size() && is_letter(text[i])) ++i;
    if (i == from) return Failure{Error::command, "'*' without a command"};
    std::string name;
    for (std::size_t k = from; k < i; ++k) name += upper(text[k]);
    unit.header.push_back(std::move(name));
  } else {
    bool absolute = false;
    if (i < text.size() && text[i] == ':') {
      absolute = true;
      ++i;
    }
    // The mnemonics typed in this unit are gathered apart from `level`, which goes in front of
    // them once it is known that the header is well formed.
    std::vector<std::string> typed;
    while (true) {
      const std::size_t from = i;
      if (i >= text.size() || !is_letter(text[i])) {
        if (i < text.size() && text[i] == ':') return Failure{Error::syntax, "'::' in a header"};
        return Failure{Error::command, "expected a mnemonic"};
      }
      while (i < text.size() && (is_letter(text[i]) || is_digit(text[i]) || text[i] == '_')) ++i;
      std::string name;
      for (std::size_t k = from; k < i; ++k) name += upper(text[k]);
      // The limit of 12 characters counts a numeric suffix too, as the digits are still part of
      // the name here.
      if (name.size() > 12) return Failure{Error::command, "mnemonic too long"};
      // Checked as it is read: a single header of thousands of mnemonics
      // stops here too.
      if (typed.size() == max_header_depth) return too_deep();
      typed.push_back(std::move(name));
      if (i < text.size() && text[i] == ':') {
        ++i;
        continue;
      }
      break;
    }
    if (!absolute) unit.header = level;
    // The check while reading bounds what was typed; this one bounds it joined to the inherited
    // path. With seven mnemonics in `level`, "A" still fits and "A:B" does not.
    if (unit.header.size() + typed.size() > max_header_depth) return too_deep();
    unit.header.insert(unit.header.end(), std::make_move_iterator(typed.begin()),
                       std::make_move_iterator(typed.end()));
    // Drops the last mnemonic and keeps the rest: after "A:B:C" the level is A:B, so a following
    // "D" means A:B:D and ":D" means D alone. The header holds at least one mnemonic here, so
    // end() - 1 is valid.
    level.assign(unit.header.begin(), unit.header.end() - 1);
  }
  if (i < text.size() && text[i] == '?') {
    unit.query = true;
    ++i;
  }
  // A header must be followed by a blank or the end of the unit: "FREQ?1" is refused, "FREQ? 1"
  // goes on to the parameters.
  if (i < text.size() && !is_space(text[i]))
    return Failure{Error::syntax, std::string("unexpected '") + text[i] + "' in a header"};
  return parse_params(text.substr(i), unit);
}

}  // namespace

std::string_view error_text(Error e) {
  // The switch has no default, so compilers that warn about unhandled enumerators can point out a
  // new Error without a text. The return after it serves values that match no enumerator.
  switch (e) {
    case Error::none: return "No error";
    case Error::command: return "Command error";
    case Error::invalid_character: return "Invalid character";
    case Error::syntax: return "Syntax error";
    case Error::parameter_not_allowed: return "Parameter not allowed";
    case Error::missing_parameter: return "Missing parameter";
    case Error::undefined_header: return "Undefined header";
    case Error::header_suffix_out_of_range: return "Header suffix out of range";
    case Error::numeric_data: return "Numeric data error";
    case Error::string_data: return "String data error";
    case Error::execution: return "Execution error";
    case Error::settings_conflict: return "Settings conflict";
    case Error::data_out_of_range: return "Data out of range";
    case Error::too_much_data: return "Too much data";
    case Error::illegal_parameter_value: return "Illegal parameter value";
    case Error::hardware: return "Hardware error";
    case Error::queue_overflow: return "Queue overflow";
    case Error::input_buffer_overrun: return "Input buffer overrun";
  }
  return "Error";
}

ParsedLine parse_line(std::string_view line) {
  ParsedLine out;
  std::vector<std::string_view> texts;
  if (auto f = split_units(line, texts)) {
    out.error = f->error;
    out.detail = std::move(f->detail);
    return out;
  }
  // Starts empty for each line, so the first header counts from the root with or without a leading
  // ':'.
  std::vector<std::string> level;
  for (std::size_t k = 0; k < texts.size(); ++k) {
    // An empty unit is allowed only as the whole line or after a final ';'.
    if (trim(texts[k]).empty()) {
      // "" and "A;" pass, while ";A" and "A;;B" fail; in the last case the unit for A stays in the
      // result.
      if (k + 1 == texts.size() && (k == 0 || !out.units.empty())) continue;
      out.error = Error::syntax;
      out.detail = "empty command between ';'";
      return out;
    }
    // Tested after the empty unit check, so a line of exactly max_units commands may still end in
    // ';'. The units already parsed are kept.
    if (out.units.size() == max_units) {
      out.error = Error::too_much_data;
      out.detail = "more than " + std::to_string(max_units) + " commands in one line";
      return out;
    }
    Unit unit;
    if (auto f = parse_unit(texts[k], level, unit)) {
      out.error = f->error;
      out.detail = std::move(f->detail);
      return out;
    }
    out.units.push_back(std::move(unit));
  }
  return out;
}

bool matches(std::string_view typed, std::string_view node, int* suffix) {
  std::size_t end = typed.size();
  // Digits are split off only when the caller asks for a suffix. Without it they stay in the name
  // and must match the node's own text.
  if (suffix != nullptr) {
    while (end > 0 && is_digit(typed[end - 1])) --end;
    const std::string_view digits = typed.substr(end);
    int n = 1;
    if (!digits.empty()) {
      // Refuses "CH0", "CH01" and "CH100" alike. What remains is one or two digits, which
      // std::stoi converts without throwing.
      if (digits.size() > 2 || digits[0] == '0') return false;
      n = std::stoi(std::string(digits));
    }
    *suffix = n;
  }
  const std::string_view name = typed.substr(0, end);
  std::string long_form;
  std::string short_form;
  for (char c : node) {
    long_form += upper(c);
    // The short form is all of the node that is not lower case. "MEASure" therefore accepts
    // MEASURE and MEAS, but not MEASU or other lengths between.
    if (!(c >= 'a' && c <= 'z')) short_form += c;
  }
  return name == long_form || name == short_form;
}

std::optional<double> parse_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // from_chars takes no leading '+', so it has to go before the conversion.
  if (text.front() == '+') text.remove_prefix(1);
  // Checked by hand: from_chars also takes "inf", "nan" and hex forms.
  std::size_t i = 0;
  if (i < text.size() && text[i] == '-') ++i;
  std::size_t mantissa_digits = 0;
  while (i < text.size() && is_digit(text[i])) ++i, ++mantissa_digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && is_digit(text[i])) ++i, ++mantissa_digits;
  }
  // One digit on either side of the point is enough: ".5" and "5." pass, "." and "-" do not.
  if (mantissa_digits == 0) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    const std::size_t from = i;
    while (i < text.size() && is_digit(text[i])) ++i;
    if (i == from) return std::nullopt;
  }
  if (i != text.size()) return std::nullopt;
  double value = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
  // The form is already checked, so this mainly catches values a double cannot hold, such as
  // "1E999".
  if (r.ec != std::errc() || r.ptr != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::string nr3(std::optional<double> value) {
  if (!value || !std::isfinite(*value)) return std::string(no_value);
  // to_chars, not printf: the toolkit sets the user's locale, whose decimal
  // mark may be a comma.
  char buf[40];
  // Eight decimals in scientific form take at most 16 characters with sign and a three-digit
  // exponent, so the buffer cannot run out and the error code needs no check.
  const auto r = std::to_chars(buf, buf + sizeof buf, *value, std::chars_format::scientific, 8);
  std::string out(buf, r.ptr);
  for (char& c : out)
    if (c == 'e') c = 'E';
  return out;
}

}  // namespace vr::scpi
