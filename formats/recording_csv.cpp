/*
 * Turns one channel's record into CSV text, and works out from the two ends of an existing file
 * where its numbering stopped. The writing side builds the repeated columns once and wraps them
 * round each sample's time and value. The reading side looks at no more than the header, the last
 * whole row and a cut row after it.
 */
#include "formats/recording_csv.h"

#include <algorithm>
#include <optional>

#include "formats/units.h"
#include "render/rescale.h"

namespace vr {
namespace {

// The record number that begins `row` and ends at its first comma.
std::optional<std::uint64_t> leading_number(std::string_view row) {
  const auto comma = row.find(',');
  // At most 19 digits pass, and 9999999999999999999 still fits in 64 bits, so the sum below cannot
  // overflow.
  if (comma == 0 || comma == std::string_view::npos || comma > 19) return std::nullopt;
  std::uint64_t n = 0;
  for (const char c : row.substr(0, comma)) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

}  // namespace

std::string record_rows(const InstrumentState& s, const ChannelRecord& record, int channel, std::uint64_t number,
                        std::int64_t arrival_ms) {
  // What every row of the record repeats, before and after its numbers.
  const std::string lead = std::to_string(number) + ',' + plain_decimal(arrival_ms, 3) + ',';
  std::string tail = ",";
  // A setting without a value adds nothing between its commas, so the row keeps its eight columns.
  if (const auto vdiv = volts_per_div_10nv(s, channel)) tail += plain_decimal(*vdiv, ten_nv_decimals);
  tail += ',';
  if (const auto tenths = time_per_div_tenth_ns(s)) tail += plain_decimal(*tenths, tenth_ns_decimals);
  tail += ',';
  if (const std::int64_t probe = probe_factor(channel_fields(s, channel).probe); probe != 0)
    tail += std::to_string(probe);
  tail += channel == 1 ? ",CH2\n" : ",CH1\n";

  std::string out;
  out.reserve(static_cast<std::size_t>(record_samples) * (lead.size() + tail.size() + 24));
  for (int n = record_samples - 1; n >= 0; --n) {
    out += lead;
    if (const auto t = sample_time_tenth_ns(s, n)) out += plain_decimal(*t, tenth_ns_decimals);
    out += ',';
    if (const auto v = sample_volts_10nv(s, channel, record_sample(record, n)))
      out += plain_decimal(*v, ten_nv_decimals);
    out += tail;
  }
  return out;
}

Result<RecordingEnd> recording_end(std::string_view head, std::string_view tail, std::uint64_t tail_offset) {
  if (!head.starts_with(record_header))
    return failure("its first line is not the header of a recording with these columns");
  RecordingEnd end;
  // The part after the last newline is a row cut short, or nothing.
  const auto last_newline = tail.rfind('\n');
  if (last_newline == std::string_view::npos) return failure("its last row is too long for a recording");
  const std::string_view cut = tail.substr(last_newline + 1);
  end.cut_row = !cut.empty();
  // With the newline at 0, last_newline - 1 would wrap to npos and the search would find that same
  // newline again.
  const auto before = last_newline == 0 ? std::string_view::npos : tail.rfind('\n', last_newline - 1);
  if (before == std::string_view::npos && tail_offset != 0)
    return failure("its last row is too long for a recording");
  const std::size_t row_start = before == std::string_view::npos ? 0 : before + 1;
  // A sum of 0 means the last whole line is the header itself, so last_record stays 0.
  if (tail_offset + row_start != 0) {
    const auto n = leading_number(tail.substr(row_start, last_newline - row_start));
    if (!n) return failure("its last row does not begin with a record number");
    end.last_record = *n;
  }
  if (end.cut_row) {
    const auto n = leading_number(cut);
    // After record 12, a cut "12,17" gives 12, while a cut "1" has no comma and gives 13.
    end.last_record = std::max(end.last_record, n ? *n : end.last_record + 1);
  }
  return end;
}

}  // namespace vr
