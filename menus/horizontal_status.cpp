// Horizontal status line, trigger-position marker and spectrum scale line.
//
// hpos_coarse counts 4 ns and hpos_fine 0.1 ns; the fine part adds to the
// coarse part when the two sign bytes are equal and subtracts otherwise.
// Every table is indexed only after a range check, so any state byte is safe.
#include "menus/horizontal_status.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>

#include "menus/menu_text.h"

namespace vr {
namespace {

// A reading such as "62.5MHz": the number field that shows its digits,
// the digits as one integer, and the glyph of its prefix (or skip_cell).
struct Reading {
  NumberField field = NumberField::ddd;
  std::uint16_t value = 0;
  std::uint8_t prefix = skip_cell;
};

// Parses "<digits with one point or none><prefix?><unit>". The digit count
// and the place of the point choose the field: "100" ddd, "62.5" dd_d,
// "2.50" d_dd, "1.000" d_ddd, "10.00" dd_dd.
consteval Reading reading(std::string_view s, std::string_view unit) {
  Reading r;
  std::size_t i = 0;
  int digits = 0;
  int decimals = -1;
  unsigned v = 0;
  for (; i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == '.'); ++i) {
    if (s[i] == '.') {
      decimals = 0;
      continue;
    }
    v = v * 10 + static_cast<unsigned>(s[i] - '0');
    ++digits;
    if (decimals >= 0) ++decimals;
  }
  r.value = static_cast<std::uint16_t>(v);
  if (digits == 3 && decimals < 0) r.field = NumberField::ddd;
  else if (digits == 3 && decimals == 1) r.field = NumberField::dd_d;
  else if (digits == 3 && decimals == 2) r.field = NumberField::d_dd;
  else if (digits == 4 && decimals == 3) r.field = NumberField::d_ddd;
  else if (digits == 4 && decimals == 2) r.field = NumberField::dd_dd;
  else text_build::character_not_in_font();
  const std::string_view rest = s.substr(i);
  if (rest.size() == unit.size() + 1 && rest.substr(1) == unit) {
    r.prefix = text_build::small_code(static_cast<char32_t>(rest[0]));
  } else if (rest != unit) {
    text_build::character_not_in_font();
  }
  return r;
}

int draw_reading(Plane& canvas, int col, int row, const Reading& r) {
  return draw_number(canvas, r.field, col, row, r.value);
}

// ---- TP readout ----------------------------------------------------------

// One range of hpos_coarse (l): value = mul * l / div, plus or minus
// f / fine_div when fine_div is not 0, drawn in `field` and followed by
// `unit`.
struct TpRange {
  std::uint64_t below;
  int mul;
  int div;
  int fine_div;
  NumberField field;
  Text unit;
};

constexpr std::array<TpRange, 8> tp_ranges = {{
    {250, 40, 1, 1, NumberField::ddd_d, small_text(0, 3, "ns")},
    {2500, 4, 1, 10, NumberField::d_ddd, small_text(0, 3, "us")},
    {25000, 2, 5, 0, NumberField::dd_dd, small_text(0, 3, "us")},
    {250000, 1, 25, 0, NumberField::ddd_d, small_text(0, 3, "us")},
    {2500000, 1, 250, 0, NumberField::d_ddd, small_text(0, 3, "ms")},
    {25000000, 1, 2500, 0, NumberField::dd_dd, small_text(0, 3, "ms")},
    {250000000, 1, 25000, 0, NumberField::ddd_d, small_text(0, 3, "ms")},
    {std::uint64_t{1} << 32, 1, 250000, 0, NumberField::d_ddd, small_text(0, 3, "s")},
}};

constexpr int status_row = 3;
constexpr int tp_value_col = 13;

bool fine_adds(const InstrumentState& s) { return s.hpos_fine_sign == s.hpos_coarse_sign; }

// The TP value of a range, signed: the fine part of opposite sign can make
// it negative.
long long tp_value(const InstrumentState& s, const TpRange& range) {
  long long v = static_cast<long long>(range.mul) * s.hpos_coarse / range.div;
  if (range.fine_div != 0) {
    const long long f = s.hpos_fine / range.fine_div;
    v += fine_adds(s) ? f : -f;
  }
  return v;
}

// "TP", its sign and the position as a time. A value pushed below zero by
// the fine part is drawn as its magnitude with the opposite sign, which is
// where the trigger point then lies.
void draw_tp(Plane& canvas, const InstrumentState& s) {
  constexpr Text tp = small_text(10, status_row, "TP");
  constexpr Text tp_inverse = small_text(10, status_row - 1, "TP", true);
  draw_text(canvas, s.tp_inverse != 0 ? tp_inverse : tp);

  const TpRange* range = &tp_ranges.back();
  for (const TpRange& r : tp_ranges) {
    if (s.hpos_coarse < r.below) {
      range = &r;
      break;
    }
  }
  const long long v = tp_value(s, *range);
  const bool left_of_centre = (s.hpos_coarse_sign != 0) != (v < 0);
  constexpr Text colon = small_text(12, status_row, ":");
  constexpr Text minus = small_text(12, status_row, "-");
  draw_text(canvas, left_of_centre ? colon : minus);

  const unsigned magnitude = static_cast<unsigned>(v < 0 ? -v : v);
  const int after = draw_number(canvas, range->field, tp_value_col, status_row, magnitude);
  draw_text(canvas, placed(range->unit, after, status_row));
}

// ---- Time base -----------------------------------------------------------

// Marker offset from l: mul * l / div, plus or minus f / fine_div when
// fine_div is not 0; valid while l <= limit. has_marker false: no marker.
struct MarkerRule {
  bool has_marker;
  int mul;
  int div;
  int fine_div;
  std::uint32_t limit;
};

constexpr MarkerRule with_fine(int mul, int fine_div, std::uint32_t limit) {
  return {true, mul, 1, fine_div, limit};
}
constexpr MarkerRule coarse(int div, std::uint32_t limit) { return {true, 1, div, 0, limit}; }
constexpr MarkerRule no_marker{false, 0, 1, 0, 0};

struct TimeBase {
  Reading shown;
  float scale;  // time per division in units of 5 ns
  MarkerRule marker;
};

consteval Reading tb(std::string_view s) { return reading(s, "s"); }

constexpr std::array<TimeBase, 31> time_bases = {{
    {tb("5.00ns"), 1.0f, with_fine(20, 2, 6)},
    {tb("10.0ns"), 2.0f, with_fine(10, 4, 12)},
    {tb("25.0ns"), 5.0f, with_fine(4, 10, 31)},
    {tb("50.0ns"), 10.0f, with_fine(2, 20, 62)},
    {tb("100ns"), 20.0f, with_fine(1, 40, 125)},
    {tb("200ns"), 40.0f, coarse(2, 250)},
    {tb("400ns"), 80.0f, coarse(4, 500)},
    {tb("1.00us"), 200.0f, coarse(10, 1250)},
    {tb("2.00us"), 400.0f, coarse(20, 2500)},
    {tb("5.00us"), 1000.0f, coarse(50, 6250)},
    {tb("10.0us"), 2000.0f, coarse(100, 12500)},
    {tb("25.0us"), 5000.0f, coarse(250, 31250)},
    {tb("50.0us"), 10000.0f, coarse(500, 62500)},
    {tb("100us"), 20000.0f, coarse(1000, 125000)},
    {tb("250us"), 50000.0f, coarse(2500, 312500)},
    {tb("500us"), 100000.0f, coarse(5000, 625000)},
    {tb("1.00ms"), 200000.0f, coarse(10000, 1250000)},
    {tb("2.50ms"), 500000.0f, coarse(25000, 3125000)},
    {tb("5.00ms"), 1000000.0f, coarse(50000, 6250000)},
    {tb("10.0ms"), 2000000.0f, coarse(100000, 12500000)},
    {tb("25.0ms"), 5000000.0f, coarse(250000, 31250000)},
    {tb("50.0ms"), 10000000.0f, coarse(500000, 62500000)},
    {tb("100ms"), 20000000.0f, no_marker},
    {tb("250ms"), 50000000.0f, no_marker},
    {tb("500ms"), 100000000.0f, no_marker},
    {tb("1.000s"), 200000000.0f, no_marker},
    {tb("2.500s"), 500000000.0f, no_marker},
    {tb("5.000s"), 1000000000.0f, no_marker},
    {tb("10.00s"), 2000000000.0f, no_marker},
    {tb("25.00s"), 5000000000.0f, no_marker},
    {tb("50.00s"), 10000000000.0f, no_marker},
}};

constexpr int timebase_value_col = 25;
constexpr int timebase_prefix_col = 28;

// Pixel column of the grid centre, and the first offset that no longer fits
// in the window (the window spans 125 pixels either side).
constexpr int centre_x = 138;
constexpr int marker_off_screen = 126;
constexpr MarkerPlace left_arrow{1, 8};    // tip at pixel 13
constexpr MarkerPlace right_arrow{31, 9};  // tip at pixel 263

// ---- Spectrum scale ------------------------------------------------------

consteval Reading hz(std::string_view s) {
  const Reading r = reading(s, "Hz");
  // Only the three-cell fields can be drawn in the spectrum's row.
  if (r.field == NumberField::d_ddd || r.field == NumberField::dd_dd) text_build::text_too_long();
  return r;
}

// By fft_rate (rates above 20 share the last row) and zoom 1, 2 or other.
constexpr std::array<std::array<Reading, 3>, 22> fft_scales = {{
    {hz("250MHz"), hz("125MHz"), hz("50.0MHz")},
    {hz("125MHz"), hz("62.5MHz"), hz("25.0MHz")},
    {hz("50.0MHz"), hz("25.0MHz"), hz("10.0MHz")},
    {hz("25.0MHz"), hz("12.5MHz"), hz("5.00MHz")},
    {hz("12.5MHz"), hz("6.25MHz"), hz("2.50MHz")},
    {hz("5.00MHz"), hz("2.50MHz"), hz("1.00MHz")},
    {hz("2.50MHz"), hz("1.00MHz"), hz("500KHz")},
    {hz("1.25MHz"), hz("625KHz"), hz("250KHz")},
    {hz("500KHz"), hz("250KHz"), hz("100KHz")},
    {hz("250KHz"), hz("125KHz"), hz("50.0KHz")},
    {hz("125KHz"), hz("62.5KHz"), hz("25.0KHz")},
    {hz("50.0KHz"), hz("25.0KHz"), hz("10.0KHz")},
    {hz("25.0KHz"), hz("12.5KHz"), hz("5.00KHz")},
    {hz("12.5KHz"), hz("6.25KHz"), hz("2.50KHz")},
    {hz("5.00KHz"), hz("2.50KHz"), hz("1.00KHz")},
    {hz("2.50KHz"), hz("1.25KHz"), hz("500Hz")},
    {hz("1.25KHz"), hz("625Hz"), hz("250Hz")},
    {hz("500Hz"), hz("250Hz"), hz("100Hz")},
    {hz("250Hz"), hz("125Hz"), hz("50.0Hz")},
    {hz("125Hz"), hz("62.5Hz"), hz("25.0Hz")},
    {hz("50.0Hz"), hz("25.0Hz"), hz("10.0Hz")},
    {hz("25.0Hz"), hz("12.5Hz"), hz("5.00Hz")},
}};

constexpr int fft_row = 231;
constexpr int fft_value_col = 14;
constexpr int fft_unit_col = 17;

// Rates whose screen spans 0.8 of the usual bins.
bool narrow_rate(std::uint8_t rate) { return rate == 5 || rate == 6 || rate == 8; }

std::int16_t saturate_s16(double v) {
  constexpr double lo = std::numeric_limits<std::int16_t>::min();
  constexpr double hi = std::numeric_limits<std::int16_t>::max();
  if (v <= lo) return std::numeric_limits<std::int16_t>::min();
  if (v >= hi) return std::numeric_limits<std::int16_t>::max();
  return static_cast<std::int16_t>(v);
}

}  // namespace

std::optional<MarkerPlace> place_trigger_marker(const InstrumentState& s) {
  if (s.timebase_index >= time_bases.size()) return std::nullopt;
  const MarkerRule& rule = time_bases[s.timebase_index].marker;
  if (!rule.has_marker) return std::nullopt;
  const bool left = s.hpos_coarse_sign != 0;

  bool on_screen = s.hpos_coarse <= rule.limit;
  int offset = 0;
  if (on_screen) {
    long long v = static_cast<long long>(rule.mul) * s.hpos_coarse / rule.div;
    if (rule.fine_div != 0) {
      const long long f = s.hpos_fine / rule.fine_div;
      v += fine_adds(s) ? f : -f;
    }
    // An 8-bit quantity: a negative offset reads as a large one.
    offset = static_cast<int>(static_cast<std::uint8_t>(v & 0xFF));
    on_screen = offset < marker_off_screen;
  }
  if (!on_screen) return left ? left_arrow : right_arrow;

  const int x = left ? centre_x - offset : centre_x + offset;
  return MarkerPlace{(x - 4) / 8, (x - 4) % 8};
}

std::optional<float> timebase_scale_of(std::uint8_t index) {
  if (index >= time_bases.size()) return std::nullopt;
  return time_bases[index].scale;
}

void draw_horizontal_status(Plane& canvas, const InstrumentState& s, MenuScales& scales) {
  draw_tp(canvas, s);

  constexpr Text tdiv = small_text(20, status_row, "T/Div:");
  constexpr Text sdiv = small_text(29, status_row, "s/Div");
  draw_text(canvas, tdiv);
  draw_text(canvas, sdiv);
  if (s.timebase_index >= time_bases.size()) return;

  const TimeBase& base = time_bases[s.timebase_index];
  draw_reading(canvas, timebase_value_col, status_row, base.shown);
  if (base.shown.prefix != skip_cell) draw_glyph(canvas, timebase_prefix_col, status_row, base.shown.prefix);
  scales.timebase_scale = base.scale;
}

// The table's entry for the state's rate and zoom.
const Reading& fft_reading(const InstrumentState& s) {
  const std::size_t rate = s.fft_rate < fft_scales.size() ? s.fft_rate : fft_scales.size() - 1;
  const std::size_t column = s.fft_zoom == 1 ? 0 : s.fft_zoom == 2 ? 1 : 2;
  return fft_scales[rate][column];
}

FftScale fft_scale_of(const InstrumentState& s) {
  FftScale out;
  const int zoom = s.fft_zoom == 0 ? 1 : s.fft_zoom;
  const bool narrow = narrow_rate(s.fft_rate);
  double first = s.fft_hpos + 256.0 - 256.0 / zoom;
  if (narrow) first *= 0.8;
  out.bin_step = static_cast<std::int16_t>((narrow ? 410 : 512) / zoom);
  out.first_bin = saturate_s16(std::trunc(first));

  out.hz_per_div = fft_hz_per_div(s);
  return out;
}

void draw_fft_scale_line(Plane& canvas, const InstrumentState& s, MenuScales& scales) {
  const FftScale scale = fft_scale_of(s);
  scales.fft_bin_step = scale.bin_step;
  scales.fft_first_bin = scale.first_bin;

  const Reading& r = fft_reading(s);
  draw_reading(canvas, fft_value_col, fft_row, r);
  int col = fft_unit_col;
  if (r.prefix != skip_cell) draw_glyph(canvas, col++, fft_row, r.prefix);
  constexpr Text hz_div = small_text(0, fft_row, "Hz/Div");
  draw_text(canvas, placed(hz_div, col, fft_row));
}

double fft_hz_per_div(const InstrumentState& s) {
  const std::size_t rate = s.fft_rate < fft_scales.size() ? s.fft_rate : fft_scales.size() - 1;
  const std::size_t column = s.fft_zoom == 1 ? 0 : s.fft_zoom == 2 ? 1 : 2;
  const Reading& r = fft_scales[rate][column];
  // The field tells where the point goes: "62.5" is 625 tenths.
  const double decimals = r.field == NumberField::dd_d ? 10.0 : r.field == NumberField::d_dd ? 100.0 : 1.0;
  const double prefix = r.prefix == text_build::small_code(U'M')   ? 1e6
                        : r.prefix == text_build::small_code(U'K') ? 1e3
                                                                   : 1.0;
  return r.value / decimals * prefix;
}

}  // namespace vr
