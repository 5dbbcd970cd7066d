// The numbers of the command lines: a whole count of a unit ("--at 500")
// and a size with a decimal suffix ("10M"). Both take plain ASCII digits
// only, no sign, spaces or base prefix.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/result.h"

namespace vr {

// The value of a numeric option such as "--at 500": a whole decimal number
// from 0 to `max`. A failure names the option and says whether the text is
// no number at all or one out of range (a negative number, or one too large
// for any integer type, counts as out of range).
Result<std::uint32_t> parse_option_number(std::string_view option, std::string_view text, std::uint32_t max,
                                          std::string_view unit);

// A size in bytes, with an optional suffix k, M or G (powers of 1000);
// nothing for anything else or a size beyond 64 bits.
std::optional<std::uint64_t> parse_size(std::string_view text);

}  // namespace vr
