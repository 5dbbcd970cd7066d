// Screen texts of the menu column as constant data, and the small engine
// that draws them.
//
// A Text is one run of glyphs at one place: small_font glyphs one byte
// column apart, wide_font glyphs two columns apart, or one menu_font label
// field. Texts are built at compile time from readable strings:
//
//   small_text(col, row, "CH1:")  ASCII to small_font; "iv" is the one-cell
//       "iv" glyph (so "Div" takes two cells), "≠" the not-equal sign, and a
//       space skips its column without touching it.
//   menu_text(col, row, " _Off")  ASCII to ten menu_font codes, padded with
//       code 3; '_' is the narrow 4-pixel space, ' ' the 8-pixel one.
//   wide_text(col, row, "关闭")   UTF-8 to wide_font indices.
//
// A character the font lacks, or a label wider than its field, stops the
// build. An Item is the same element in both languages.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "screen/canvas.h"
#include "screen/text.h"

namespace vr {

enum class Face : std::uint8_t { none, small, wide, menu };

struct Text {
  Face face = Face::none;
  bool inverse = false;
  int col = 0;
  int row = 0;
  std::uint8_t count = 0;                 // glyphs used (menu labels: always 10)
  std::array<std::uint8_t, 10> codes{};   // glyph indices or menu_font codes
};

struct Item {
  Text zh;
  Text en;
};

// Marks a small_font position that is skipped, leaving the canvas as it is.
inline constexpr std::uint8_t skip_cell = 0xFF;

// wide_font icons and the blank cell.
inline constexpr std::uint8_t wide_rising_edge = 60;
inline constexpr std::uint8_t wide_falling_edge = 83;
inline constexpr std::uint8_t wide_sample_mode = 63;
inline constexpr std::uint8_t wide_average_mode = 64;
inline constexpr std::uint8_t wide_video_a = 77;  // and 78, its right half
inline constexpr std::uint8_t wide_video_b = 79;  // and 80
inline constexpr std::uint8_t wide_blank = 96;

// small_font glyphs that have no ASCII spelling.
inline constexpr std::uint8_t glyph_ten = 10;
inline constexpr std::uint8_t glyph_positive_pulse = 90;
inline constexpr std::uint8_t glyph_negative_pulse = 91;
inline constexpr std::uint8_t glyph_blank = 85;

namespace text_build {

// Never defined: reaching it while a text is built at compile time means
// the text cannot be drawn, and the build stops there.
void character_not_in_font();
void label_wider_than_field();
void text_too_long();

// menu_font characters in code order; code 3 (nothing) has no character.
inline constexpr std::string_view menu_chars =
    " 12\x7f"
    "ABCDEFGHIJLMNOPQRSTUVWY"
    "abcdefghijklmnopqrstuvxyz"
    "+-_/Z";

// Advance widths of menu_font, in code order.
inline constexpr std::array<std::uint8_t, 57> menu_advance = {
    8, 4, 5, 0, 6, 5, 6, 6, 5, 5, 6, 6, 2, 4, 5, 8, 6, 6, 5, 6, 6, 5, 6, 6, 6, 8, 6, 5, 5,
    5, 5, 5, 4, 5, 5, 2, 3, 4, 2, 8, 5, 5, 5, 5, 3, 4, 4, 5, 6, 4, 6, 4, 7, 7, 4, 4, 4};

// wide_font characters in index order; 0 for icons, the blank cell and the
// duplicate of 调 at 23 (the texts use 74).
inline constexpr std::array<char32_t, 119> wide_chars = {
    U'闭', U'比', U'％', U'边', U'波', U'步', U'采', U'测', U'常', U'场',
    U'存', U'冲', U'触', U'储', U'出', U'粗', U'大', U'带', U'道', U'地',
    U'低', U'电', U'点', 0,     U'对', U'动', U'度', U'发', U'反', U'方',
    U'峰', U'伏', U'负', U'高', U'格', U'关', U'行', U'合', U'加', U'减',
    U'降', U'交', U'极', U'集', U'接', U'均', U'开', U'宽', U'类', U'量',
    U'流', U'率', U'脉', U'耦', U'平', U'频', U'期', U'启', U'进', U'上',
    0,     U'少', U'设', 0,     0,     U'升', U'市', U'式', U'算', U'视',
    U'示', U'数', U'探', U'通', U'调', U'同', U'头', 0,     0,     0,
    0,     U'位', U'细', 0,     U'下', U'相', U'显', U'小', U'效', U'斜',
    U'信', U'型', U'性', U'形', U'样', U'沿', 0,     U'音', U'源', U'有',
    U'噪', U'增', U'正', U'直', U'置', U'自', U'值', U'周', U'最', U'中',
    U'文', U'法', U'运', U'抑', U'制', U'口', U'窗', U'缩', U'放'};

// Decodes the UTF-8 character at s[i] and moves i past it.
consteval char32_t next_char(std::string_view s, std::size_t& i) {
  const auto b = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[k])); };
  const char32_t lead = b(i);
  if (lead < 0x80) return static_cast<char32_t>(b(i++));
  if ((lead & 0xE0) == 0xC0) {
    const char32_t c = ((lead & 0x1F) << 6) | (b(i + 1) & 0x3F);
    i += 2;
    return c;
  }
  if ((lead & 0xF0) == 0xE0) {
    const char32_t c = ((lead & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F);
    i += 3;
    return c;
  }
  character_not_in_font();
  return 0;
}

consteval std::uint8_t small_code(char32_t c) {
  if (c >= U'0' && c <= U'9') return static_cast<std::uint8_t>(c - U'0');
  if (c >= U'A' && c <= U'Z') return static_cast<std::uint8_t>(11 + (c - U'A'));
  if (c >= U'a' && c <= U'z') return static_cast<std::uint8_t>(46 + (c - U'a'));
  switch (c) {
    case U'/': return 37;
    case U'=': return 38;
    case U'≠': return 39;
    case U'>': return 40;
    case U'<': return 41;
    case U'.': return 42;
    case U':': return 45;
    case U'-': return 72;
    case U'+': return 92;
    case U' ': return skip_cell;
    default: character_not_in_font(); return 0;
  }
}

consteval std::uint8_t menu_code(char c) {
  for (std::size_t k = 0; k < menu_chars.size(); ++k) {
    if (k != 3 && menu_chars[k] == c) return static_cast<std::uint8_t>(k);
  }
  character_not_in_font();
  return 0;
}

consteval std::uint8_t wide_code(char32_t c) {
  for (std::size_t k = 0; k < wide_chars.size(); ++k) {
    if (wide_chars[k] != 0 && wide_chars[k] == c) return static_cast<std::uint8_t>(k);
  }
  character_not_in_font();
  return 0;
}

}  // namespace text_build

// Ten menu_font codes of an ASCII label (see the file comment).
consteval MenuLabel menu_label(std::string_view s) {
  if (s.size() > 10) text_build::text_too_long();
  MenuLabel codes{3, 3, 3, 3, 3, 3, 3, 3, 3, 3};
  int advance = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    codes[i] = text_build::menu_code(s[i]);
    advance += text_build::menu_advance[codes[i]];
  }
  // One blank column leads every label inside the 48-pixel field.
  if (advance > 47) text_build::label_wider_than_field();
  return codes;
}

consteval Text small_text(int col, int row, std::string_view s, bool inverse = false) {
  Text t{Face::small, inverse, col, row, 0, {}};
  for (std::size_t i = 0; i < s.size();) {
    if (t.count == t.codes.size()) text_build::text_too_long();
    if (s[i] == 'i' && i + 1 < s.size() && s[i + 1] == 'v') {
      t.codes[t.count++] = 44;
      i += 2;
      continue;
    }
    t.codes[t.count++] = text_build::small_code(text_build::next_char(s, i));
  }
  return t;
}

consteval Text menu_text(int col, int row, std::string_view s, bool inverse = false) {
  return Text{Face::menu, inverse, col, row, 10, menu_label(s)};
}

consteval Text wide_text(int col, int row, std::string_view s, bool inverse = false) {
  Text t{Face::wide, inverse, col, row, 0, {}};
  for (std::size_t i = 0; i < s.size();) {
    if (t.count == t.codes.size()) text_build::text_too_long();
    t.codes[t.count++] = text_build::wide_code(text_build::next_char(s, i));
  }
  return t;
}

// A single glyph or icon given by its index.
constexpr Text small_glyph(int col, int row, std::uint8_t index, bool inverse = false) {
  return Text{Face::small, inverse, col, row, 1, {index}};
}
constexpr Text wide_glyph(int col, int row, std::uint8_t index, bool inverse = false) {
  return Text{Face::wide, inverse, col, row, 1, {index}};
}
// The two cells of a 32-pixel-wide video icon.
constexpr Text wide_pair(int col, int row, std::uint8_t left) {
  return Text{Face::wide, false, col, row, 2, {left, static_cast<std::uint8_t>(left + 1)}};
}

// Standard places of the menu column: Chinese and English rows of the
// title and of the label and value of box k (0 = top).
inline constexpr int menu_col = 34;
constexpr int zh_label_row(int k) { return 22 + 40 * k; }
constexpr int en_label_row(int k) { return 26 + 40 * k; }
constexpr int zh_value_row(int k) { return 40 + 40 * k; }
constexpr int en_value_row(int k) { return 42 + 40 * k; }

consteval Item title_item(std::string_view zh, std::string_view en) {
  return {wide_text(menu_col, 1, zh), menu_text(menu_col, 6, en)};
}
consteval Item box_label(int k, std::string_view zh, std::string_view en) {
  return {wide_text(menu_col, zh_label_row(k), zh), menu_text(menu_col, en_label_row(k), en)};
}
consteval Item box_value(int k, std::string_view zh, std::string_view en, bool inverse = false) {
  return {wide_text(menu_col, zh_value_row(k), zh, inverse), menu_text(menu_col, en_value_row(k), en, inverse)};
}
// A copy of t at another place, or in the other polarity.
constexpr Text placed(Text t, int col, int row) {
  t.col = col;
  t.row = row;
  return t;
}
constexpr Text on_row(Text t, int row) {
  t.row = row;
  return t;
}
constexpr Text inverted(Text t, bool inverse = true) {
  t.inverse = inverse;
  return t;
}

// The number fields of screen/text.h by layout. ddd, dd_d and d_dd go
// where they are told; d_ddd and dd_dd always draw at row 3 and ddd_d at
// column 13 of row 3.
enum class NumberField : std::uint8_t { ddd, dd_d, d_dd, d_ddd, dd_dd, ddd_d };

// Draws value in field at (col, row) and returns the column after its last
// digit.
int draw_number(Plane& canvas, NumberField field, int col, int row, unsigned value);

// Draws t with the primitives of screen/text.h; Face::none draws nothing.
void draw_text(Plane& canvas, const Text& t);

// menu_language 0 is Chinese, every other value English.
inline void draw_item(Plane& canvas, const Item& item, bool chinese) {
  draw_text(canvas, chinese ? item.zh : item.en);
}

template <std::size_t N>
void draw_items(Plane& canvas, const std::array<Item, N>& items, bool chinese) {
  for (const Item& item : items) draw_item(canvas, item, chinese);
}

// The entry for a state byte, or nullptr for a value the table does not
// list: any byte is safe as an index.
template <typename T, std::size_t N>
const T* pick(const std::array<T, N>& table, unsigned index) {
  return index < N ? &table[index] : nullptr;
}

template <std::size_t N>
void draw_choice(Plane& canvas, const std::array<Item, N>& table, unsigned index, bool chinese) {
  if (const Item* item = pick(table, index)) draw_item(canvas, *item, chinese);
}

}  // namespace vr
