// Fixed-point readout lines: digit layouts, units and padding.
//
// A readout is an unsigned value 0..9999 drawn one 8 x 9 glyph per strip
// column on a box's readout row: an optional sign at column 33, digits
// from column 34, the unit right after them, then blanks up to column 39
// so a shorter reading fully replaces a longer one. The digit before the
// decimal point carries the point (narrow_point_digits); leading digits
// before it are narrow_digits; digits after it are small_font digits.
// Leading zeros before the point are dropped, the point digit never.
#pragma once

#include <cstdint>

#include "screen/canvas.h"

namespace vr {

namespace glyph {
inline constexpr int V = 32;
inline constexpr int m_low = 43;  // "m" with its top one row lower
inline constexpr int k = 56;
inline constexpr int m = 58;
inline constexpr int n = 59;
inline constexpr int s = 64;
inline constexpr int u = 66;
inline constexpr int H = 18;
inline constexpr int z = 71;
inline constexpr int minus = 72;
inline constexpr int blank = 85;
inline constexpr int MH = 86;   // "M" and the left stem of "H"
inline constexpr int Hz = 87;   // the rest of "H", then "z"
inline constexpr int kH = 88;   // "K" and the left stem of "H"
inline constexpr int dash = 89;
}  // namespace glyph

inline constexpr int sign_column = 33;
inline constexpr int first_digit_column = 34;
inline constexpr int last_column = 39;

// The largest value the layouts can show.
inline constexpr std::uint32_t readout_max = 9999;

// Digit layouts. Each takes v in 0..9999 (a larger v would show a wrapped
// thousands digit: callers show the no-reading mark for it instead) and
// returns the first column after the number.
int put_d_ddd(Strip& strip, int row, std::uint16_t v);  // "1.234", ends at 37, returns 38
int put_dd_dd(Strip& strip, int row, std::uint16_t v);  // "12.34" or "2.34": returns 38 or 37
int put_ddd_d(Strip& strip, int row, std::uint16_t v);  // "123.4", "23.4" or "3.4": 38, 37 or 36

// The same after a sign cell at column 33 (blank or minus, always written,
// so a blank sign erases an earlier minus).
int put_signed_d_ddd(Strip& strip, int row, std::uint16_t v, bool negative);
int put_signed_dd_dd(Strip& strip, int row, std::uint16_t v, bool negative);
int put_signed_ddd_d(Strip& strip, int row, std::uint16_t v, bool negative);

// Blanks columns c..39; nothing when c > 39.
void pad_to_end(Strip& strip, int row, int c);

enum class Layout : std::uint8_t { d_ddd, dd_dd, ddd_d };

// Unit glyph sequences. MsLow is "ms" with the lowered form of "m".
enum class Unit : std::uint8_t { mV, V, kV, ns, us, ms, MsLow, Hz, kHz, MHz };

// What one count of a readout in `layout` and `unit` stands for, in volts,
// seconds or hertz: 0.01 for "12.34" in V, 1e-10 for "123.4" in ns.
double count_value(Layout layout, Unit unit);

// Draws the unit's glyphs from column c; returns the column after them.
int put_unit(Strip& strip, int row, int c, Unit unit);

enum class Sign : std::uint8_t { None, Blank, Minus };

// A whole readout line: sign (unless None), digits, unit, padding. A value
// above 9999 does not fit any layout and shows the no-reading mark instead;
// a signed line then also blanks its sign cell, so no stale minus stands
// before the dashes.
void put_readout(Strip& strip, int row, Layout layout, std::uint32_t value, Unit unit,
                 Sign sign);

// The no-reading mark on one row: dashes at 34..36, blanks at 37..39.
void put_no_reading(Strip& strip, int row);

}  // namespace vr
