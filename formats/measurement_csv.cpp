/*
 * Builds the text of a measurement log and finds where an existing log can go on. Nothing here
 * opens a file or keeps state. The cells of measurement_row follow the order of settings_columns
 * and then of the readings given to measurement_columns, so a change on one side needs the same
 * change on the other. measurement_log_end compares an existing file with that header text.
 */
#include "formats/measurement_csv.h"

#include <charconv>
#include <cmath>
#include <ctime>

#include "formats/units.h"
#include "formats/waveform_export.h"

namespace vr {
namespace {

constexpr std::string_view settings_columns = "time (UTC),elapsed (s),channel,time/div (s),volts/div (V),probe,coupling";

// Empty for 3 and above, which leaves the cell blank instead of reading past the table.
std::string_view coupling_text(std::uint8_t coupling) {
  constexpr std::string_view names[] = {"DC", "AC", "GND"};
  return coupling < 3 ? names[coupling] : std::string_view{};
}

}  // namespace

std::string measurement_columns(std::span<const ReadingColumn> readings) {
  std::string out(settings_columns);
  for (const ReadingColumn& r : readings) {
    out += ',';
    out += r.name;
    out += " (";
    out += r.unit;
    out += ')';
  }
  out += '\n';
  return out;
}

std::string measurement_log_comments(const InstrumentState& state, std::int64_t ms, bool continued) {
  return std::string(continued ? "# log continued: " : "# log started: ") + utc_ms_text(ms) + '\n' +
         settings_comment(state, {});
}

std::string utc_ms_text(std::int64_t ms) {
  // Floored, so that a time before 1970 keeps its milliseconds positive.
  std::int64_t seconds = ms / 1000;
  std::int64_t milli = ms % 1000;
  // For -1 ms the division gives 0 s and -1 ms; this turns it into 999 ms of second -1,
  // 1969-12-31T23:59:59.999Z.
  if (milli < 0) {
    milli += 1000;
    --seconds;
  }
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm utc{};
  ::gmtime_r(&t, &utc);
  char text[48];
  const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  std::string out(text, n);
  const int m = static_cast<int>(milli);
  out += '.';
  out += static_cast<char>('0' + m / 100);
  out += static_cast<char>('0' + m / 10 % 10);
  out += static_cast<char>('0' + m % 10);
  out += 'Z';
  return out;
}

std::string round_trip_text(double v) {
  // The shortest form of a double takes at most 24 characters, so the conversion cannot run out of
  // room.
  char text[32];
  const auto done = std::to_chars(text, text + sizeof text, v);
  return std::string(text, done.ptr);
}

std::string measurement_row(const InstrumentState& s, int channel, std::int64_t arrival_ms, std::uint64_t elapsed_ms,
                            std::span<const std::optional<double>> values) {
  const auto c = channel_fields(s, channel);
  std::string out = utc_ms_text(arrival_ms);
  out += ',' + plain_decimal(static_cast<std::int64_t>(elapsed_ms), 3);
  out += channel == 1 ? ",CH2," : ",CH1,";
  // The commas are written whether or not a setting is known, so that a missing one leaves an
  // empty cell and later cells stay in their columns.
  if (const auto tenths = time_per_div_tenth_ns(s)) out += plain_decimal(*tenths, tenth_ns_decimals);
  out += ',';
  if (const auto vdiv = volts_per_div_10nv(s, channel)) out += plain_decimal(*vdiv, ten_nv_decimals);
  out += ',';
  if (const std::int64_t probe = probe_factor(c.probe); probe != 0) out += std::to_string(probe);
  out += ',';
  out += coupling_text(c.coupling);
  for (const std::optional<double>& v : values) {
    out += ',';
    if (v && std::isfinite(*v)) out += round_trip_text(*v);
  }
  out += '\n';
  return out;
}

Result<MeasurementLogEnd> measurement_log_end(std::string_view head, std::string_view tail, std::uint64_t tail_offset,
                                              std::string_view columns) {
  // The text of measurement_columns ends in a newline, so a header with further columns does not
  // match it.
  if (!head.starts_with(columns)) return failure("its first line is not the header of a measurement log with these columns");
  const auto last_newline = tail.rfind('\n');
  if (last_newline == std::string_view::npos) return failure("its last row is too long for a measurement log");
  // With tail_offset 1000 and a 50-byte tail whose last newline is at index 39, keep is 1040 and
  // dropped is 10; a tail ending in a newline drops 0.
  const std::uint64_t keep = tail_offset + last_newline + 1;
  return MeasurementLogEnd{keep, tail_offset + tail.size() - keep};
}

}  // namespace vr
