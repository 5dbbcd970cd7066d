/*
 * Turns command-line text into numbers in two ways. An option's value is checked for digits first
 * and for range second, so a failure can say which went wrong; a size yields a value or nothing.
 * Neither lets its running total wrap.
 */
#include "base/parse_number.h"

#include <algorithm>
#include <string>

namespace vr {

Result<std::uint32_t> parse_option_number(std::string_view option, std::string_view text, std::uint32_t max,
                                          std::string_view unit) {
  const bool negative = text.starts_with('-');
  const std::string_view digits = negative ? text.substr(1) : text;
  bool all_digits = !digits.empty();
  for (char c : digits) all_digits = all_digits && c >= '0' && c <= '9';
  if (!all_digits)
    return failure(std::string(option) + ": expected a whole number of " + std::string(unit) + ", got '" +
                   std::string(text) + "'");
  // Saturates instead of wrapping, so that any count of digits is safe.
  std::uint64_t value = 0;
  // With max 500, "9999" runs 9, 99, 501, 501: one past max is enough to fail the test below.
  for (char c : digits) value = std::min<std::uint64_t>(value * 10 + static_cast<std::uint64_t>(c - '0'), max + 1ull);
  if (negative || value > max)
    return failure(std::string(option) + ": " + std::string(text) + " is out of range (0 to " +
                   std::to_string(max) + " " + std::string(unit) + ")");
  return static_cast<std::uint32_t>(value);
}

std::optional<std::uint64_t> parse_size(std::string_view s) {
  std::uint64_t factor = 1;
  if (!s.empty()) {
    switch (s.back()) {
      case 'k': case 'K': factor = 1000; break;
      case 'M': factor = 1000'000; break;
      case 'G': factor = 1000'000'000; break;
      default: break;
    }
    if (factor != 1) s.remove_suffix(1);
  }
  // A lone "k" is empty by now. Twelve digits stay below 10^12, so the loop cannot wrap.
  if (s.empty() || s.size() > 12) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  // Divides because the product itself could wrap: "18446744073G" passes, "18446744074G" does not.
  if (value > ~std::uint64_t{0} / factor) return std::nullopt;
  return value * factor;
}

}  // namespace vr
