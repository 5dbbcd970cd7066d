// Reading the long-form CSV recording back. The columns carry the values
// in volts and seconds, not the bytes; each is turned back through
// formats/units in reverse, and the record is accepted only when writing
// it again with record_rows gives its rows byte for byte, so no reading of
// a column can go wrong unnoticed.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/held_readers.h"
#include "formats/recording_csv.h"
#include "formats/units.h"
#include "menus/horizontal_status.h"
#include "render/status_layers.h"

namespace vr {
namespace {

// `s` as an integer of 10^-decimals units, as plain_decimal wrote it.
std::optional<std::int64_t> parse_decimal(std::string_view s, int decimals) {
  const bool negative = s.starts_with('-');
  if (negative) s.remove_prefix(1);
  const auto point = s.find('.');
  const std::string_view whole = s.substr(0, point);
  const std::string_view fraction = point == std::string_view::npos ? std::string_view() : s.substr(point + 1);
  const auto places = static_cast<std::size_t>(decimals);
  if (whole.empty() || (point != std::string_view::npos && fraction.empty()) || fraction.size() > places ||
      whole.size() + places > 18)
    return std::nullopt;
  std::int64_t v = 0;
  for (const char c : whole) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  for (std::size_t i = 0; i < places; ++i) {
    const char c = i < fraction.size() ? fraction[i] : '0';
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return negative ? -v : v;
}

// An empty column, or the number it holds; false when it holds no number.
bool parse_column(std::string_view s, int decimals, std::optional<std::int64_t>& out) {
  out.reset();
  if (s.empty()) return true;
  out = parse_decimal(s, decimals);
  return out.has_value();
}

struct Row {
  std::uint64_t number = 0;
  int channel = 0;
  std::string_view fields[8];
};

// A whole row: eight columns, the last a channel. A row a kill cut short
// lacks its channel, or holds a part of it.
bool split_row(std::string_view line, Row& row) {
  std::size_t at = 0;
  for (int i = 0; i < 8; ++i) {
    const auto comma = line.find(',', at);
    if ((i < 7) == (comma == std::string_view::npos)) return false;
    row.fields[i] = line.substr(at, i < 7 ? comma - at : std::string_view::npos);
    at = comma + 1;
  }
  if (row.fields[7] != "CH1" && row.fields[7] != "CH2") return false;
  row.channel = row.fields[7] == "CH2" ? 1 : 0;
  const auto n = parse_decimal(row.fields[0], 0);
  if (!n || *n <= 0 || row.fields[0].starts_with('-')) return false;
  row.number = static_cast<std::uint64_t>(*n);
  return true;
}

// The rows of one channel record as read, before they are decoded.
struct Group {
  std::uint64_t number = 0;
  int channel = 0;
  std::size_t first_line = 0;
  bool cut = false;  // holds a row cut short
  std::string text;  // every row with its newline, as record_rows writes them
  std::vector<std::string> rows;
};

void set_sample(ChannelRecord& record, int n, std::uint8_t value) {
  record[static_cast<std::size_t>((n & 1) ? 256 + n / 2 : n / 2)] = value;
}

// The probe code of a factor column; nothing for a column that is no factor.
std::optional<std::uint8_t> probe_code(const std::optional<std::int64_t>& factor) {
  if (!factor) return std::uint8_t{4};  // a code without a factor writes an empty column
  for (std::uint8_t code = 0; code < 4; ++code)
    if (probe_factor(code) == *factor) return code;
  return std::nullopt;
}

// Sets the time base from a time/div column, keeping the one in `s` when
// it writes the same.
bool set_time_base(InstrumentState& s, const std::optional<std::int64_t>& per_div) {
  if (time_per_div_tenth_ns(s) == per_div) return true;
  for (int index = 0; index < 256; ++index) {
    InstrumentState t = s;
    t.timebase_index = static_cast<std::uint8_t>(index);
    if (time_per_div_tenth_ns(t) == per_div) {
      s.timebase_index = t.timebase_index;
      return true;
    }
  }
  return false;
}

// Sets the horizontal position from the time of sample 511, as the
// instrument's own fields hold it (coarse steps of 4 ns, fine of 0.1 ns,
// both signs alike); kept when the state's own writes the same.
bool set_horizontal_position(InstrumentState& s, const std::optional<std::int64_t>& t511) {
  if (sample_time_tenth_ns(s, 511) == t511) return true;
  if (!t511) return false;
  InstrumentState t = s;
  t.hpos_coarse = 0;
  t.hpos_fine = 0;
  t.hpos_coarse_sign = 1;
  t.hpos_fine_sign = 1;
  const auto base = sample_time_tenth_ns(t, 511);
  if (!base) return false;
  const std::int64_t offset = *t511 - *base;  // the signed trigger offset
  const std::int64_t tp = offset < 0 ? -offset : offset;
  if (tp / 40 > std::numeric_limits<std::uint32_t>::max()) return false;
  t.hpos_coarse_sign = t.hpos_fine_sign = offset >= 0 ? 1 : 0;
  t.hpos_coarse = static_cast<std::uint32_t>(tp / 40);
  t.hpos_fine = static_cast<std::uint8_t>(tp % 40);
  if (sample_time_tenth_ns(t, 511) != t511) return false;
  s = t;
  return true;
}

// Sets a channel's range, digits and probe from its volts/div and probe
// columns, keeping the state's own when they write the same; of the
// others, the first with three digits, as the status line shows them.
bool set_scale(InstrumentState& s, int channel, const std::optional<std::int64_t>& per_div, std::uint8_t probe) {
  const auto c = channel_fields(s, channel);
  c.probe = probe;
  if (volts_per_div_10nv(s, channel) == per_div) return true;
  std::optional<std::pair<std::uint8_t, std::uint8_t>> fallback;
  for (int range = 0; range < 12; ++range)
    for (std::uint8_t down = 0; down < 2; ++down) {
      const VoltsFormat f = volts_per_div_format(static_cast<std::uint8_t>(range), down != 0);
      c.vdiv_index = static_cast<std::uint8_t>(range);
      c.vdiv_decade_down = down;
      if (!per_div) {
        if (f.field == VoltsField::none) return true;
        continue;
      }
      const std::int64_t factor = probe_factor(probe);
      if (f.field == VoltsField::none || factor == 0) continue;
      const std::int64_t unit = std::int64_t{f.multiplier} * factor * 100000;
      if ((*per_div * f.divisor) % unit != 0) continue;
      const std::int64_t digits = *per_div * f.divisor / unit;
      if (digits < 1 || digits > 65535) continue;
      c.vdiv_mantissa = static_cast<std::uint16_t>(digits);
      if (volts_per_div_10nv(s, channel) != per_div) continue;
      if (digits >= 100 && digits <= 999) return true;
      if (!fallback) fallback = {{static_cast<std::uint8_t>(range), down}};
    }
  if (!fallback) return false;
  c.vdiv_index = fallback->first;
  c.vdiv_decade_down = fallback->second;
  const VoltsFormat f = volts_per_div_format(c.vdiv_index, c.vdiv_decade_down != 0);
  c.vdiv_mantissa = static_cast<std::uint16_t>(*per_div * f.divisor / (std::int64_t{f.multiplier} * probe_factor(probe) * 100000));
  return true;
}

// The file's lines, read in blocks, each at most a row's longest: a file
// with a line longer than that is no recording, and is not held in memory
// to find out.
class LineReader {
 public:
  enum class Line { whole, unterminated, too_long, end };
  explicit LineReader(std::FILE* f) : f_(f) {}

  Line next(std::string& line) {
    line.clear();
    for (;;) {
      if (at_ == size_) {
        size_ = std::fread(block_.data(), 1, block_.size(), f_);
        at_ = 0;
        if (size_ == 0) return line.empty() ? Line::end : Line::unterminated;
      }
      const char* begin = block_.data() + at_;
      const void* nl = std::memchr(begin, '\n', size_ - at_);
      const std::size_t n = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - begin) : size_ - at_;
      if (line.size() + n > longest_row) return Line::too_long;
      line.append(begin, n);
      at_ += n;
      if (nl) {
        ++at_;
        return Line::whole;
      }
    }
  }
  bool failed() const { return std::ferror(f_) != 0; }

 private:
  static constexpr std::size_t longest_row = 1024;
  std::FILE* f_;
  std::array<char, 1 << 16> block_{};
  std::size_t at_ = 0, size_ = 0;
};

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

class CsvReader {
 public:
  explicit CsvReader(const std::string& path) : path_(path) {
    // A channel is on from its first record.
    state_.ch1_display_on = 0;
    state_.ch2_display_on = 0;
  }

  Result<HeldFile> read() {
    const std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path_.c_str(), "rb"));
    if (!f) return failure(path_ + ": " + std::strerror(errno));
    auto block = std::make_unique<LineReader>(f.get());  // large: kept off the stack
    LineReader& in = *block;
    std::string line;
    if (in.next(line) != LineReader::Line::whole || line + '\n' != record_header)
      return failure(path_ + ": not a recording: its first line is not the header " +
                     std::string(record_header.substr(0, record_header.size() - 1)));
    std::size_t line_number = 1;
    Group group;
    bool have_group = false;
    for (LineReader::Line got; (got = in.next(line)) != LineReader::Line::end;) {
      ++line_number;
      if (got == LineReader::Line::too_long)
        return bad_line(line_number, "longer than any row of a recording");
      const bool ended = got == LineReader::Line::whole;  // the last line of a killed recording lacks its newline
      Row row;
      const bool whole = ended && split_row(line, row);
      // A cut row after a record's last row begins the next record.
      const bool full = group.rows.size() == static_cast<std::size_t>(record_samples);
      if (!have_group || (whole && (row.number != group.number || row.channel != group.channel)) ||
          (!whole && full)) {
        if (have_group)
          if (Status done = finish(group); !done.ok()) return done;
        group = Group{};
        group.first_line = line_number;
        have_group = true;
        if (whole) {
          group.number = row.number;
          group.channel = row.channel;
        }
      }
      if (!whole) {
        group.cut = true;
        continue;
      }
      group.text += line;
      group.text += '\n';
      group.rows.push_back(std::move(line));
      if (group.rows.size() > static_cast<std::size_t>(record_samples))
        return failure(path_ + ": line " + std::to_string(line_number) + ": record " + std::to_string(row.number) +
                       " has more than " + std::to_string(record_samples) + " rows of " + channel_name(row.channel));
    }
    if (in.failed()) return failure(path_ + ": " + std::strerror(errno));
    if (have_group)
      if (Status done = finish(group); !done.ok()) return done;
    if (dropped_ != 0)
      file_.warnings.push_back(path_ + ": " + std::to_string(dropped_) +
                               (dropped_ == 1 ? " record was" : " records were") +
                               " cut short (by a kill or a power cut) and left out");
    if (file_.records.empty())
      return failure(path_ + (dropped_ != 0 ? ": holds no whole record" : ": holds no record"));
    file_.kind = "CSV recording";
    file_.start_utc_ms = first_arrival_ms_;
    return std::move(file_);
  }

 private:
  static std::string channel_name(int channel) { return channel == 1 ? "CH2" : "CH1"; }

  Status bad_line(std::size_t line, const std::string& why) const {
    return failure(path_ + ": line " + std::to_string(line) + ": " + why);
  }

  // Decodes a group of rows into a record, or drops it when it is cut short.
  Status finish(Group& g) {
    if (g.cut || g.rows.size() != static_cast<std::size_t>(record_samples)) {
      ++dropped_;
      return {};
    }
    // Every row repeats the arrival and the settings; the rewrite below
    // checks that they agree.
    Row first;
    split_row(g.rows.front(), first);
    const auto arrival = parse_decimal(first.fields[1], 3);
    std::optional<std::int64_t> time, per_div, time_per_div, factor;
    if (!arrival || !parse_column(first.fields[2], tenth_ns_decimals, time) ||
        !parse_column(first.fields[4], ten_nv_decimals, per_div) ||
        !parse_column(first.fields[5], tenth_ns_decimals, time_per_div) || !parse_column(first.fields[6], 0, factor))
      return bad_line(g.first_line, "a column is not a number as the panel writes it");
    InstrumentState s = state_;
    const std::optional<std::uint8_t> probe = probe_code(factor);
    if (!probe) return bad_line(g.first_line, "probe " + std::string(first.fields[6]) + " is not a probe's factor");
    if (!set_time_base(s, time_per_div))
      return bad_line(g.first_line, "time/div " + std::string(first.fields[5]) + " is not a time base of the instrument");
    if (!set_horizontal_position(s, time))
      return bad_line(g.first_line, "time " + std::string(first.fields[2]) + " fits no horizontal position");
    if (!set_scale(s, g.channel, per_div, *probe))
      return bad_line(g.first_line, "volts/div " + std::string(first.fields[4]) + " is not a range of the instrument");

    // Each value is (position - byte) steps of a 25th of a division.
    std::array<std::optional<std::int64_t>, record_samples> steps{};
    std::int64_t low = 1, high = 255;  // the positions that keep every byte within 1..255
    InstrumentState one = s;
    channel_fields(one, g.channel).position = 2;
    const std::optional<std::int64_t> unit = sample_volts_10nv(one, g.channel, 1);
    for (std::size_t r = 0; r < g.rows.size(); ++r) {
      Row row;
      split_row(g.rows[r], row);
      std::optional<std::int64_t> value;
      if (!parse_column(row.fields[3], ten_nv_decimals, value))
        return bad_line(g.first_line + r, "value " + std::string(row.fields[3]) + " is not a number as the panel writes it");
      if (!value) continue;
      if (!unit || *unit == 0 || *value % *unit != 0)
        return bad_line(g.first_line + r, "value " + std::string(row.fields[3]) + " V is no sample of " +
                                              std::string(row.fields[4]) + " V/div");
      const std::int64_t k = *value / *unit;
      steps[r] = k;
      low = std::max(low, 1 + k);
      high = std::min(high, 255 + k);
    }
    auto c = channel_fields(s, g.channel);
    if (low > high) return bad_line(g.first_line, "its values span more than the instrument's 255 steps");
    if (c.position < low || c.position > high) c.position = static_cast<std::uint8_t>(std::clamp<std::int64_t>(127, low, high));
    c.display_on = 1;

    HeldRecord held;
    held.has[static_cast<std::size_t>(g.channel)] = true;
    ChannelRecord& trace = held.trace[static_cast<std::size_t>(g.channel)];
    for (std::size_t r = 0; r < g.rows.size(); ++r) {
      const int n = record_samples - 1 - static_cast<int>(r);
      set_sample(trace, n, steps[r] ? static_cast<std::uint8_t>(c.position - *steps[r]) : std::uint8_t{0});
    }
    if (record_rows(s, trace, g.channel, g.number, *arrival) != g.text)
      return bad_line(g.first_line, "record " + std::to_string(g.number) + " of " + channel_name(g.channel) +
                                        " does not read back as the panel writes it");
    if (file_.records.empty()) first_arrival_ms_ = *arrival;
    held.seconds = static_cast<double>(*arrival - first_arrival_ms_) / 1000.0;
    held.state = s;
    state_ = s;
    file_.records.push_back(held);
    return {};
  }

  std::string path_;
  HeldFile file_;
  InstrumentState state_;  // the settings in force after the last record read
  std::int64_t first_arrival_ms_ = 0;
  std::size_t dropped_ = 0;
};

}  // namespace

Result<HeldFile> read_csv_recording(const std::string& path) {
  if (Status readable = readable_regular_file(path); !readable.ok()) return readable;
  return CsvReader(path).read();
}

}  // namespace vr
