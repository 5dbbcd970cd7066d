// Reads readout strips back as text by matching each 8 x 9 cell against
// the glyphs a readout may use, so tests compare text, not pixel art.
//
// Digits read as "0".."9" from any of the three digit tables, a point digit
// as "d."; the unit halves read "k" (K with the left stem of H), "M" and
// "Hz"; blank and untouched cells read " ". A cell that matches nothing, or
// glyphs of different text, reads "?".
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "readouts/measure.h"
#include "screen/fonts.h"

namespace vr::test {

struct CellText {
  SmallGlyph pixels;
  std::string text;
};

inline const std::vector<CellText>& readout_alphabet() {
  static const std::vector<CellText> cells = [] {
    std::vector<CellText> c;
    for (int d = 0; d < 10; ++d) {
      const std::string digit(1, static_cast<char>('0' + d));
      c.push_back({small_font[d], digit});
      c.push_back({narrow_digits[d], digit});
      c.push_back({narrow_point_digits[d], digit + "."});
    }
    const std::pair<int, const char*> glyphs[] = {
        {85, " "}, {72, "-"}, {89, "-"}, {32, "V"}, {56, "k"}, {58, "m"}, {43, "m"},
        {59, "n"}, {64, "s"}, {66, "u"}, {18, "H"}, {71, "z"}, {88, "k"}, {86, "M"}, {87, "Hz"}};
    for (const auto& [index, text] : glyphs) c.push_back({small_font[index], text});
    c.push_back({SmallGlyph{}, " "});
    return c;
  }();
  return cells;
}

inline SmallGlyph strip_cell(const Strip& strip, int col, int row) {
  SmallGlyph g{};
  for (int r = 0; r < 9; ++r) {
    g[r] = strip[static_cast<std::size_t>((col - 33) + 7 * (row + r))];
  }
  return g;
}

inline std::string cell_text(const Strip& strip, int col, int row) {
  const SmallGlyph g = strip_cell(strip, col, row);
  std::string found;
  bool any = false;
  for (const CellText& c : readout_alphabet()) {
    if (c.pixels != g) continue;
    if (any && c.text != found) return "?";
    found = c.text;
    any = true;
  }
  return any ? found : "?";
}

// Columns 33..39 of one readout row, untrimmed: column 33 is the first
// character (the sign cell).
inline std::string row_text(const Strip& strip, int row) {
  std::string s;
  for (int col = 33; col <= 39; ++col) s += cell_text(strip, col, row);
  return s;
}

// Box i's readout with leading and trailing blanks removed.
inline std::string box_text(const Strip& strip, int box) {
  std::string s = row_text(strip, box_row(box));
  const auto first = s.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

// True when the glyph tables hold pixels; until then every cell reads alike.
inline bool fonts_drawn() {
  for (const auto& g : small_font) {
    for (std::uint8_t b : g) {
      if (b != 0) return true;
    }
  }
  return false;
}

}  // namespace vr::test
