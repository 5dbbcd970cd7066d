// Checks of what the menu column shows, without restating the pixel art:
// each helper draws the expected text with the screen primitives into a
// scratch plane and compares the canvas with it over the text's region.
// The character maps here are written from the fonts' index tables,
// independently of the ones the menus use.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

#include "screen/canvas.h"
#include "screen/fonts.h"
#include "screen/text.h"

namespace vr::test {

inline void put_rows(Plane& p, int col, int row, const SmallGlyph& g) {
  for (std::size_t r = 0; r < g.size(); ++r) p[(static_cast<std::size_t>(row) + r) * plane_stride + static_cast<std::size_t>(col)] = g[r];
}

inline std::uint8_t byte_at(const Plane& p, int col, int row) {
  return p[static_cast<std::size_t>(row * plane_stride + col)];
}

// Compares cols [col, col + cols) x rows [row, row + rows) of two planes.
inline ::testing::AssertionResult same_region(const Plane& got, const Plane& want, int col, int cols, int row,
                                              int rows, const std::string& what) {
  for (int r = row; r < row + rows; ++r) {
    for (int c = col; c < col + cols; ++c) {
      if (c < 0 || c >= plane_stride || r < 0 || r >= screen_height) continue;
      if (byte_at(got, c, r) != byte_at(want, c, r)) {
        std::ostringstream out;
        out << what << ": byte (" << c << ", " << r << ") is 0x" << std::hex << int{byte_at(got, c, r)}
            << ", expected 0x" << int{byte_at(want, c, r)};
        return ::testing::AssertionFailure() << out.str();
      }
    }
  }
  return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult expect_blank(const Plane& got, int col, int cols, int row, int rows) {
  const auto zero = std::make_unique<Plane>();
  return same_region(got, *zero, col, cols, row, rows, "blank region");
}

// ASCII to menu_font codes; '_' is the narrow space.
inline MenuLabel menu_codes(std::string_view s) {
  static constexpr std::string_view order = " 12\x7f" "ABCDEFGHIJLMNOPQRSTUVWYabcdefghijklmnopqrstuvxyz+-_/Z";
  MenuLabel codes{3, 3, 3, 3, 3, 3, 3, 3, 3, 3};
  for (std::size_t i = 0; i < s.size() && i < codes.size(); ++i) {
    const std::size_t k = order.find(s[i]);
    EXPECT_NE(k, std::string_view::npos) << "no menu_font character '" << s[i] << "'";
    codes[i] = static_cast<std::uint8_t>(k == std::string_view::npos ? 3 : k);
  }
  return codes;
}

// The 6 x 11 label field at (col, row), or its first `cols` columns where
// something else is drawn into the rest of the field.
inline ::testing::AssertionResult expect_menu_text(const Plane& got, int col, int row, std::string_view label,
                                                   std::uint8_t mask = 0, int cols = 6) {
  const auto want = std::make_unique<Plane>();
  draw_menu_text(*want, col, row, menu_codes(label), mask);
  return same_region(got, *want, col, cols, row, 11, "menu text \"" + std::string(label) + "\"");
}

// small_font text, one glyph per column from col. "iv" is the one-cell
// glyph, "#" the not-equal sign, a space a column that is not compared.
// In a run of digits with a point, the digit before the point is a point
// digit, the digits before it narrow digits: "62.5" is what dd_d draws.
inline ::testing::AssertionResult expect_glyphs(const Plane& got, int col, int row, std::string_view text,
                                                bool inverse = false) {
  const auto want = std::make_unique<Plane>();
  const int rows = inverse ? 11 : 9;
  int c = col;
  std::string skipped;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    if (ch == ' ') {
      skipped += static_cast<char>(c);
      ++c;
      continue;
    }
    int index = -1;
    if (ch >= '0' && ch <= '9') {
      std::size_t end = i;
      while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
      const bool has_point = end < text.size() && text[end] == '.';
      const std::size_t d = static_cast<std::size_t>(ch - '0');
      if (has_point) {
        put_rows(*want, c++, row, i + 1 == end ? narrow_point_digits[d] : narrow_digits[d]);
        continue;
      }
      index = static_cast<int>(d);
    } else if (ch == '.') {
      continue;
    } else if (ch >= 'A' && ch <= 'Z') {
      index = 11 + (ch - 'A');
    } else if (ch == 'i' && i + 1 < text.size() && text[i + 1] == 'v') {
      index = 44;
      ++i;
    } else if (ch >= 'a' && ch <= 'z') {
      index = 46 + (ch - 'a');
    } else {
      switch (ch) {
        case '/': index = 37; break;
        case '=': index = 38; break;
        case '#': index = 39; break;
        case '>': index = 40; break;
        case '<': index = 41; break;
        case ':': index = 45; break;
        case '-': index = 72; break;
        case '+': index = 92; break;
        default: return ::testing::AssertionFailure() << "no small_font glyph for '" << ch << "'";
      }
    }
    if (inverse) {
      draw_glyph_inverse(*want, c, row, index);
    } else {
      draw_glyph(*want, c, row, index);
    }
    ++c;
  }
  const std::string what = "glyphs \"" + std::string(text) + "\"";
  for (int k = col; k < c; ++k) {
    if (skipped.find(static_cast<char>(k)) != std::string::npos) continue;
    auto r = same_region(got, *want, k, 1, row, rows, what);
    if (!r) return r;
  }
  return ::testing::AssertionSuccess();
}

// One small_font glyph by index.
inline ::testing::AssertionResult expect_glyph(const Plane& got, int col, int row, int index, bool inverse = false) {
  const auto want = std::make_unique<Plane>();
  if (inverse) {
    draw_glyph_inverse(*want, col, row, index);
  } else {
    draw_glyph(*want, col, row, index);
  }
  return same_region(got, *want, col, 1, row, inverse ? 11 : 9, "glyph " + std::to_string(index));
}

// wide_font characters by their index, two columns each.
inline ::testing::AssertionResult expect_wide(const Plane& got, int col, int row, std::initializer_list<int> indices,
                                              bool inverse = false) {
  const auto want = std::make_unique<Plane>();
  int c = col;
  for (int index : indices) {
    if (inverse) {
      draw_wide_glyph_inverse(*want, c, row, index);
    } else {
      draw_wide_glyph(*want, c, row, index);
    }
    c += 2;
  }
  return same_region(got, *want, col, c - col, row, inverse ? 17 : 16, "wide glyphs at column " + std::to_string(col));
}

// wide_font indices of the characters the tests look for.
namespace zh {
inline constexpr int guan = 35, bi = 0;            // 关闭
inline constexpr int qi = 57, kai = 46;            // 启开
inline constexpr int tong = 73, dao = 18;          // 通道
inline constexpr int jin = 58, xing = 36, zhong = 109;  // 进行中
inline constexpr int cun = 10, chu_store = 13;     // 存储
inline constexpr int tiao = 74, chu = 14;          // 调出
inline constexpr int yi = 113, zhi = 114;          // 抑制
inline constexpr int zao = 100, yin = 97;          // 噪音
inline constexpr int shi = 66, dian = 21;          // 市电
inline constexpr int ce = 7, liang = 49;           // 测量
inline constexpr int ou = 53, he = 37;             // 耦合
inline constexpr int jiao = 41, liu = 50;          // 交流
inline constexpr int percent = 2;                  // ％
inline constexpr int blank = 96;
inline constexpr int rising = 60, sample_icon = 63, average_icon = 64, video_b = 79;
}  // namespace zh

}  // namespace vr::test
