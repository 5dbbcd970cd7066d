// Draws every glyph of every table into canvases and writes them as PBM
// images, one sheet per font, for reviewers to look at the artwork:
//
//   glyph_sheet [DIR]   writes DIR/glyphs_small.pbm, glyphs_menu.pbm, glyphs_wide.pbm
//   convert DIR/glyphs_small.pbm -scale 300% glyphs_small.png
//
// Each glyph stands right of its index (small_font, menu_font), or each line
// of glyphs starts with the index of its first glyph (wide_font, markers).
#include <array>
#include <cstdio>
#include <memory>
#include <string>

#include "screen/fonts.h"
#include "screen/plane_image.h"
#include "screen/text.h"

namespace {

using vr::Plane;

// Index label in small_font digits, right-aligned in `width` columns ending before col + width.
void label(Plane& p, int col, int row, int value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    vr::draw_glyph(p, col + i, row, value % 10);
    value /= 10;
    if (value == 0) break;
  }
}

void small_sheet(Plane& p) {
  for (int i = 0; i < 96; ++i) {
    const int col = 4 * (i % 10), row = 2 + 12 * (i / 10);
    label(p, col, row, i, 2);
    vr::draw_glyph(p, col + 2, row, i);
  }
  for (int d = 0; d < 10; ++d) {  // the narrow digits, each followed by its point form
    const int col = 4 * d;
    label(p, col, 128, d, 1);
    const vr::SmallGlyph& n = vr::narrow_digits[d];
    const vr::SmallGlyph& pd = vr::narrow_point_digits[d];
    for (int r = 0; r < 9; ++r) {
      p[static_cast<std::size_t>((128 + r) * 40 + col + 1)] = n[r];
      p[static_cast<std::size_t>((128 + r) * 40 + col + 2)] = pd[r];
    }
  }
  // Readout fields as the screens use them.
  vr::draw_number_dd_d(p, 1, 150, 625);  // "62.5"
  vr::draw_glyph(p, 4, 150, 58);         // "m"
  vr::draw_glyph(p, 5, 150, 32);         // "V"
  vr::draw_number_d_dd(p, 8, 150, 250);  // "2.50"
  vr::draw_glyph(p, 11, 150, 43);        // "m" (second form)
  vr::draw_glyph(p, 12, 150, 64);        // "s"
  vr::draw_number_ddd(p, 15, 150, 100);
  vr::draw_glyph(p, 18, 150, 86);        // "MHz"
  vr::draw_glyph(p, 19, 150, 87);
  vr::draw_glyph(p, 21, 150, 88);        // "KHz"
  vr::draw_glyph(p, 22, 150, 87);
  vr::draw_glyph(p, 24, 150, 14);        // "Div"
  vr::draw_glyph(p, 25, 150, 44);
  vr::draw_glyph_inverse(p, 27, 149, 12);
  vr::draw_glyph_inverse(p, 28, 149, 18);
  vr::draw_glyph_inverse(p, 29, 149, 1);
  const std::array<int, 6> ground_in = {74, 73, 75, 73, 93, 73};
  for (int i = 0; i < 6; ++i) vr::draw_glyph(p, 31 + i, 150, ground_in[i]);
  const std::array<int, 6> ground_out = {76, 78, 79, 81, 77, 78};
  for (int i = 0; i < 6; ++i) vr::draw_glyph(p, 1 + i, 165, ground_out[i]);
  const std::array<int, 10> words = {30, 54, 58, 50, 45, 85, 40, 41, 38, 39};  // "Time: ><=≠"
  for (int i = 0; i < 10; ++i) vr::draw_glyph(p, 8 + i, 165, words[i]);
}

void menu_sheet(Plane& p) {
  for (int i = 0; i < 57; ++i) {  // left to right: a field's cleared tail lies under the next label
    const int col = 4 * (i % 10), row = 2 + 14 * (i / 10);
    label(p, col, row + 1, i, 2);
    vr::draw_menu_text(p, col + 2, row, {static_cast<std::uint8_t>(i), 3, 3, 3, 3, 3, 3, 3, 3, 3}, 0);
  }
  const std::array<vr::MenuLabel, 10> labels = {{
      {0, 3, 7, 6, 3, 3, 3, 3, 3, 3},            // " DC"
      {6, 34, 1, 54, 6, 41, 47, 42, 38, 3},      // "Ch1␣Coupl"
      {15, 27, 46, 34, 3, 3, 3, 3, 3, 3},        // "Math"
      {22, 44, 35, 33, 33, 31, 44, 3, 3, 3},     // "Trigger"
      {21, 41, 47, 44, 29, 31, 3, 3, 3, 3},      // "Source"
      {4, 48, 31, 44, 27, 33, 31, 3, 3, 3},      // "Average"
      {18, 31, 27, 37, 54, 7, 31, 46, 3, 3},     // "Peak␣Det"
      {9, 9, 22, 54, 56, 41, 41, 39, 3, 3},      // "FFT␣Zoom"
      {7, 35, 45, 42, 38, 27, 50, 3, 3, 3},      // "Display"
      {5, 51, 24, 54, 52, 53, 55, 12, 8, 3},     // "BzV␣+-/IE"
  }};
  for (int i = 0; i < 10; ++i) {
    const int col = 1 + 7 * (i % 5), row = 92 + 16 * (i / 5);
    vr::draw_menu_text(p, col, row, labels[i], 0);
    vr::draw_menu_text(p, col, row + 34, labels[i], 0xFF);
  }
}

void wide_sheet(Plane& p) {
  for (int i = 0; i < 119; ++i) {
    const int line = i / 16, col = 3 + 2 * (i % 16), row = 2 + 20 * line;
    if (i % 16 == 0) label(p, 0, row + 4, i, 3);
    vr::draw_wide_glyph(p, col, row, i);
  }
  vr::draw_wide_glyph_inverse(p, 3, 166, 12);  // 触发 inverted
  vr::draw_wide_glyph_inverse(p, 5, 166, 27);
  label(p, 0, 196, 0, 3);
  for (int e = 0; e < 10; ++e) {  // markers draw at rows 13..17 only: copy them down
    Plane m{};
    vr::draw_trigger_marker(m, 0, e);
    for (int r = 0; r < 5; ++r)
      for (int c = 0; c < 2; ++c) p[static_cast<std::size_t>((200 + r) * 40 + 3 + 3 * e + c)] = m[static_cast<std::size_t>((13 + r) * 40 + c)];
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? argv[1] : ".";
  struct Sheet {
    const char* name;
    void (*draw)(Plane&);
  };
  const Sheet sheets[] = {{"glyphs_small.pbm", small_sheet}, {"glyphs_menu.pbm", menu_sheet}, {"glyphs_wide.pbm", wide_sheet}};
  for (const Sheet& s : sheets) {
    auto p = std::make_unique<Plane>();
    s.draw(*p);
    const std::string path = dir + "/" + s.name;
    if (!vr::write_pbm(path, *p)) {
      std::fprintf(stderr, "glyph_sheet: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
