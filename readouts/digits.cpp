// Fixed-point readout lines.
#include "readouts/digits.h"

#include "screen/text.h"

namespace vr {
namespace {

// Decimal digit of v at a place (0 = units), always 0..9.
int digit_at(std::uint16_t v, int place) {
  // For 1234 and place 2, two divisions leave 12 and the remainder gives 2. The remainder also
  // keeps values above 9999 within one digit, because the result is passed on directly as a glyph
  // number.
  unsigned x = v;
  for (int i = 0; i < place; ++i) x /= 10;
  return static_cast<int>(x % 10);
}

// A positive value writes a blank rather than nothing, so that a minus from an earlier reading
// does not stay.
void put_sign(Strip& strip, int row, bool negative) {
  strip_put_glyph(strip, sign_column, row, negative ? glyph::minus : glyph::blank);
}

}  // namespace

// The width is fixed and leading zeros are kept: 1234 reads 1.234 and 56 reads 0.056. Like the
// other layouts, it returns the next free column, where the unit goes.
int put_d_ddd(Strip& strip, int row, std::uint16_t v) {
  strip_put_point_digit(strip, 34, row, digit_at(v, 3));
  strip_put_glyph(strip, 35, row, digit_at(v, 2));
  strip_put_glyph(strip, 36, row, digit_at(v, 1));
  strip_put_glyph(strip, 37, row, digit_at(v, 0));
  return 38;
}

// The tens digit is drawn only from 1000 up: 1234 reads 12.34, while 234 reads 2.34 and ends one
// column earlier.
int put_dd_dd(Strip& strip, int row, std::uint16_t v) {
  int c = first_digit_column;
  if (v / 1000 != 0) strip_put_narrow_digit(strip, c++, row, digit_at(v, 3));
  strip_put_point_digit(strip, c, row, digit_at(v, 2));
  strip_put_glyph(strip, c + 1, row, digit_at(v, 1));
  strip_put_glyph(strip, c + 2, row, digit_at(v, 0));
  return c + 3;
}

int put_ddd_d(Strip& strip, int row, std::uint16_t v) {
  int c = first_digit_column;
  const bool thousands = v / 1000 != 0;
  if (thousands) strip_put_narrow_digit(strip, c++, row, digit_at(v, 3));
  // The thousands test keeps an inner zero: 1045 reads 104.5, where testing the hundreds digit
  // alone would give 14.5. Without thousands, a zero here is a leading one and is dropped, so 45
  // reads 4.5.
  if (thousands || digit_at(v, 2) != 0) strip_put_narrow_digit(strip, c++, row, digit_at(v, 2));
  strip_put_point_digit(strip, c, row, digit_at(v, 1));
  strip_put_glyph(strip, c + 1, row, digit_at(v, 0));
  return c + 2;
}

int put_signed_d_ddd(Strip& strip, int row, std::uint16_t v, bool negative) {
  put_sign(strip, row, negative);
  return put_d_ddd(strip, row, v);
}

int put_signed_dd_dd(Strip& strip, int row, std::uint16_t v, bool negative) {
  put_sign(strip, row, negative);
  return put_dd_dd(strip, row, v);
}

int put_signed_ddd_d(Strip& strip, int row, std::uint16_t v, bool negative) {
  put_sign(strip, row, negative);
  return put_ddd_d(strip, row, v);
}

void pad_to_end(Strip& strip, int row, int c) {
  // Readings vary in width, so the rest of the line is blanked to remove the tail of a longer one.
  // A column past last_column draws nothing.
  for (int col = c < sign_column ? sign_column : c; col <= last_column; ++col) {
    strip_put_glyph(strip, col, row, glyph::blank);
  }
}

// Gives the size of one count in base units: dd_dd in mV is 1e-3 * 1e-2 = 1e-5 V, so 1234 counts
// stand for 0.01234 V, shown as 12.34 mV.
double count_value(Layout layout, Unit unit) {
  double u = 1;
  switch (unit) {
    case Unit::mV: case Unit::ms: case Unit::MsLow: u = 1e-3; break;
    case Unit::V: case Unit::Hz: u = 1; break;
    case Unit::kV: case Unit::kHz: u = 1e3; break;
    case Unit::MHz: u = 1e6; break;
    case Unit::ns: u = 1e-9; break;
    case Unit::us: u = 1e-6; break;
  }
  switch (layout) {
    case Layout::d_ddd: return u * 1e-3;
    case Layout::dd_dd: return u * 1e-2;
    case Layout::ddd_d: return u * 1e-1;
  }
  return u;
}

int put_unit(Strip& strip, int row, int c, Unit unit) {
  // -1 marks an absent glyph; 0 could not, because digits are drawn with their own value as glyph
  // number. kHz and MHz use joined glyphs, so no unit takes more than two columns.
  int first = -1;
  int second = -1;
  switch (unit) {
    case Unit::mV: first = glyph::m; second = glyph::V; break;
    case Unit::V: first = glyph::V; break;
    case Unit::kV: first = glyph::k; second = glyph::V; break;
    case Unit::ns: first = glyph::n; second = glyph::s; break;
    case Unit::us: first = glyph::u; second = glyph::s; break;
    case Unit::ms: first = glyph::m; second = glyph::s; break;
    case Unit::MsLow: first = glyph::m_low; second = glyph::s; break;
    case Unit::Hz: first = glyph::H; second = glyph::z; break;
    case Unit::kHz: first = glyph::kH; second = glyph::Hz; break;
    case Unit::MHz: first = glyph::MH; second = glyph::Hz; break;
  }
  if (first < 0) return c;
  strip_put_glyph(strip, c++, row, first);
  if (second >= 0) strip_put_glyph(strip, c++, row, second);
  return c;
}

void put_no_reading(Strip& strip, int row) {
  for (int col = 34; col <= 36; ++col) strip_put_glyph(strip, col, row, glyph::dash);
  for (int col = 37; col <= last_column; ++col) strip_put_glyph(strip, col, row, glyph::blank);
}

void put_readout(Strip& strip, int row, Layout layout, std::uint32_t value, Unit unit,
                 Sign sign) {
  // The range is tested on all 32 bits before the cast; narrowed first, 70000 would wrap to 4464
  // and look like a real reading.
  if (value > readout_max) {
    // put_no_reading starts at column 34 and leaves the sign alone, so an old minus is removed
    // here. With Sign::None the sign column is not touched.
    if (sign != Sign::None) strip_put_glyph(strip, sign_column, row, glyph::blank);
    put_no_reading(strip, row);
    return;
  }
  if (sign != Sign::None) put_sign(strip, row, sign == Sign::Minus);
  const auto v = static_cast<std::uint16_t>(value);
  int c = first_digit_column;
  switch (layout) {
    case Layout::d_ddd: c = put_d_ddd(strip, row, v); break;
    case Layout::dd_dd: c = put_dd_dd(strip, row, v); break;
    case Layout::ddd_d: c = put_ddd_d(strip, row, v); break;
  }
  // Each step starts at the column the previous one returned, so the unit follows the last digit
  // directly and the padding begins after the unit.
  c = put_unit(strip, row, c, unit);
  pad_to_end(strip, row, c);
}

}  // namespace vr
