// The menu panels and the trigger status: values chosen by the state,
// their places and forms, in both languages.
#include "menus/panels.h"

#include <gtest/gtest.h>

#include <memory>

#include "menu_expect.h"
#include "menus/menu_text.h"
#include "screen/fonts.h"

namespace vr {
namespace {

using test::expect_blank;
using test::expect_glyph;
using test::expect_glyphs;
using test::expect_menu_text;
using test::expect_wide;
namespace zh = test::zh;

// Mask for expect_menu_text when a label is highlighted; the default mask 0 is normal text.
constexpr std::uint8_t inverse = 0xFF;

// make_unique value-initialises the plane, so every byte starts at 0. Tests that must prove a cell
// is overwritten or cleared fill the plane with 0x5A instead.
std::unique_ptr<Plane> blank_plane() { return std::make_unique<Plane>(); }

InstrumentState in_language(bool chinese) {
  InstrumentState s;
  s.menu_language = chinese ? 0 : 1;
  return s;
}

// The build-time width check of the English labels keeps its own copy of
// the font's advances; a wrong entry would reject labels that fit.
TEST(MenuLabels, WidthCheckUsesTheFontsAdvances) {
  // A menu_font entry holds its pixel rows first and its advance right after them, at index
  // menu_glyph_rows.
  for (std::size_t code = 0; code < menu_font.size(); ++code) {
    EXPECT_EQ(text_build::menu_advance[code], menu_font[code][menu_glyph_rows]) << "code " << code;
  }
}

// A level below 200 shows 20M whatever the limit says: 199 with limit 2 gives 20M, 200 with limit
// 2 gives nothing. At higher levels limit 1 also gives 20M, and limit 0 shows the instrument's
// class, where 100, 40 and 60 have their own text and other values such as 0 or 99 read 25M.
TEST(ChannelMenu, BandwidthRule) {
  struct Case {
    int channel;
    std::uint16_t level;
    std::uint8_t limit, full;
    const char* shown;  // nullptr: nothing
  } cases[] = {
      {2, 150, 0, 100, "20M"},  // a low level wins over the class
      {1, 500, 0, 100, "100M"}, {1, 500, 0, 40, "40M"},  {1, 500, 0, 60, "60M"},
      {1, 500, 0, 0, "25M"},    {1, 500, 0, 99, "25M"},  {2, 500, 1, 100, "20M"},
      {1, 199, 2, 100, "20M"},  {1, 200, 2, 100, nullptr},
  };
  for (const Case& c : cases) {
    InstrumentState s = in_language(false);
    (c.channel == 1 ? s.ch1_bw_level : s.ch2_bw_level) = c.level;
    (c.channel == 1 ? s.ch1_bw_limit : s.ch2_bw_limit) = c.limit;
    s.full_bandwidth = c.full;
    auto p = blank_plane();
    draw_channel_menu(*p, s, c.channel);
    if (c.shown != nullptr) {
      EXPECT_TRUE(expect_glyphs(*p, 34, 84, c.shown)) << "level " << c.level << " full " << int{c.full};
    } else {
      EXPECT_TRUE(expect_blank(*p, 34, 6, 84, 9)) << "limit " << int{c.limit};
    }
  }
}

// The probe setting counts powers of ten, so 3 reads 1000x. Only the channel 2 fields are set,
// which makes the panel prove that it reads the fields of the channel it was asked for.
TEST(ChannelMenu, ValuesInBothLanguages) {
  InstrumentState s = in_language(false);
  s.ch2_coupling = 2;
  s.ch2_vdiv_fine = 1;
  s.ch2_probe = 3;
  s.ch2_invert = 1;
  auto p = blank_plane();
  draw_channel_menu(*p, s, 2);
  EXPECT_TRUE(expect_glyphs(*p, 35, 6, "CH2"));
  EXPECT_TRUE(expect_menu_text(*p, 34, 42, "_Ground"));
  EXPECT_TRUE(expect_menu_text(*p, 34, 122, " _Fine"));
  EXPECT_TRUE(expect_glyphs(*p, 34, 164, "1000x"));
  EXPECT_TRUE(expect_menu_text(*p, 34, 202, " _On"));

  // An unknown coupling keeps the label and shows no value.
  s = in_language(true);
  s.ch1_coupling = 3;
  p = blank_plane();
  draw_channel_menu(*p, s, 1);
  EXPECT_TRUE(expect_wide(*p, 34, 22, {zh::ou, zh::he}));
  EXPECT_TRUE(expect_blank(*p, 34, 6, 40, 16));
}

TEST(MathMenu, OffWithOperationAndScale) {
  InstrumentState s = in_language(false);
  // One byte carries both the on/off state and the operation: 0x81 reads Off with CH1-CH2, while
  // 0x0F below reads on with CH2-FFT.
  s.math_setting = 0x81;
  auto p = blank_plane();
  draw_math_menu(*p, s, false);
  EXPECT_TRUE(expect_glyphs(*p, 34, 8, "MATH"));
  EXPECT_TRUE(expect_menu_text(*p, 34, 42, " _Off", inverse));
  EXPECT_TRUE(expect_menu_text(*p, 34, 72, "CH1-CH2", inverse));
  EXPECT_TRUE(expect_glyphs(*p, 34, 112, "1dB/Div"));
  EXPECT_TRUE(expect_blank(*p, 33, 7, 142, 98));  // boxes 4 and 5

  s = in_language(true);
  s.math_setting = 0x0F;
  s.fft_db_scale_index = 9;
  p = blank_plane();
  draw_math_menu(*p, s, false);
  EXPECT_TRUE(expect_wide(*p, 34, 40, {zh::qi, zh::kai}, true));
  EXPECT_TRUE(expect_menu_text(*p, 34, 72, "CH2-FFT", inverse));
  // The scale text is aligned to end in column 39. 1dB/Div needs six cells and starts at 34;
  // 20dB/Div needs seven and starts at 33, since "iv" is a single glyph.
  EXPECT_TRUE(expect_glyphs(*p, 33, 112, "20dB/Div"));
}

// Passing true adds boxes 4 and 5, which the test above expects blank. The last case has a window
// index and a zoom outside the ordinary choices; they still show a value, _Blackmam and X5.
TEST(MathMenu, SpectrumBoxes) {
  struct Case {
    std::uint8_t window, zoom;
    const char* window_name;
    const char* zoom_text;
  } cases[] = {{0, 1, "_Rectangle", "X1"}, {1, 2, " Hanning", "X2"}, {2, 5, " Flattop", "X5"},
               {200, 0, "_Blackmam", "X5"}};
  for (const Case& c : cases) {
    InstrumentState s = in_language(false);
    s.fft_window_index = c.window;
    s.fft_zoom = c.zoom;
    auto p = blank_plane();
    draw_math_menu(*p, s, true);
    EXPECT_TRUE(expect_menu_text(*p, 33, 146, "WindoW", inverse));
    EXPECT_TRUE(expect_menu_text(*p, 33, 162, c.window_name, inverse)) << int{c.window};
    EXPECT_TRUE(expect_menu_text(*p, 33, 186, "FFT_Zoom", inverse));
    EXPECT_TRUE(expect_glyphs(*p, 35, 202, c.zoom_text, true)) << int{c.zoom};
  }
}

// The percent sign follows the last digit, so its column is 34 plus the number of digits: 7 puts
// it at 35, 75 at 36 and 999 at 37.
TEST(DisplayMenu, ContrastAndPercentSign) {
  struct Case {
    unsigned percent;
    const char* digits;
    int percent_col;
  } cases[] = {{7, "7", 35}, {75, "75", 36}, {999, "999", 37}};
  for (const Case& c : cases) {
    auto p = std::make_unique<Plane>();
    // With a non-zero filler, a cell that draw_contrast fails to write keeps 0x5A and differs from
    // the expected glyph.
    p->fill(0x5A);
    draw_contrast(*p, c.percent);
    EXPECT_TRUE(expect_glyphs(*p, 34, 124, c.digits)) << c.percent;
    EXPECT_TRUE(expect_wide(*p, c.percent_col, 120, {zh::percent})) << c.percent;
  }
  // Stale cells right of a short number are cleared.
  auto p = std::make_unique<Plane>();
  p->fill(0x5A);
  draw_contrast(*p, 7);
  // For 7 the sign covers columns 35 and 36. Columns 37 and 38 are where the sign of a three-digit
  // number would have been, so they have to be cleared when the number gets shorter.
  EXPECT_TRUE(expect_blank(*p, 37, 2, 124, 9));
}

TEST(DisplayMenu, Format) {
  InstrumentState s = in_language(false);
  // The value 3 shows that XY is not tied to xy_mode being exactly 1.
  s.xy_mode = 3;
  auto p = blank_plane();
  draw_display_menu(*p, s);
  EXPECT_TRUE(expect_menu_text(*p, 34, 6, "_DISPLAY"));
  EXPECT_TRUE(expect_glyphs(*p, 35, 84, "XY"));
  EXPECT_TRUE(expect_menu_text(*p, 34, 162, "Contrast"));
}

TEST(AcquireMenu, ChosenModeInvertedAndAverages) {
  // Modes from 4 up are sampling, lower ones averaging. 2 and 6 differ only in that bit, so the
  // highlight moves between the two items while the number of averages stays 64 in both.
  for (std::uint8_t mode : {std::uint8_t{2}, std::uint8_t{6}}) {
    const bool sample = mode >= 4;
    InstrumentState s = in_language(false);
    s.acquire_mode = mode;
    auto p = blank_plane();
    draw_acquire_menu(*p, s);
    EXPECT_TRUE(expect_menu_text(*p, 34, 40, "Sample", sample ? inverse : 0)) << int{mode};
    EXPECT_TRUE(expect_menu_text(*p, 34, 80, "Average", sample ? 0 : inverse)) << int{mode};
    EXPECT_TRUE(expect_wide(*p, 34, 23, {zh::sample_icon}, sample)) << int{mode};
    EXPECT_TRUE(expect_wide(*p, 34, 63, {zh::average_icon}, !sample)) << int{mode};
    EXPECT_TRUE(expect_menu_text(*p, 34, 106, "Averages"));
    EXPECT_TRUE(expect_glyphs(*p, 34, 124, "64")) << int{mode};
  }
}

// For edge triggering the source decides what box 5 means. With coupling 1, CH1 turns the label
// into Reject and the value into Noise, whereas EXT ignores the same setting and keeps Coupling
// with AC.
TEST(TriggerMenu, EdgeCouplingRule) {
  struct Case {
    std::uint8_t source, coupling;
    const char* label;
    const char* value;
    std::initializer_list<int> zh_label, zh_value;
  } cases[] = {
      {2, 1, "Coupling", " AC", {zh::ou, zh::he}, {zh::jiao, zh::liu}},    // EXT: always AC
      {4, 0, "Coupling", " AC", {zh::ou, zh::he}, {zh::jiao, zh::liu}},
      {0, 1, "_Reject", "_Noise_", {zh::yi, zh::zhi}, {zh::zao, zh::yin}},  // CH1: noise reject
  };
  for (const Case& c : cases) {
    for (bool chinese : {false, true}) {
      InstrumentState s = in_language(chinese);
      s.edge_source = c.source;
      s.edge_coupling = c.coupling;
      auto p = blank_plane();
      draw_trigger_menu(*p, s);
      // Wide glyphs are 16 rows high and menu text 11, so label and value start at different rows
      // in the two languages: 182 and 200 against 186 and 202.
      if (chinese) {
        EXPECT_TRUE(expect_wide(*p, 34, 182, c.zh_label)) << "source " << int{c.source};
        EXPECT_TRUE(expect_wide(*p, 34, 200, c.zh_value)) << "source " << int{c.source};
      } else {
        EXPECT_TRUE(expect_menu_text(*p, 34, 186, c.label)) << "source " << int{c.source};
        EXPECT_TRUE(expect_menu_text(*p, 34, 202, c.value)) << "source " << int{c.source};
      }
    }
  }
}

TEST(TriggerMenu, SourcesAndTypes) {
  InstrumentState s = in_language(false);
  s.edge_source = 4;
  auto p = blank_plane();
  draw_trigger_menu(*p, s);
  EXPECT_TRUE(expect_menu_text(*p, 34, 82, "_AC_Line"));
  EXPECT_TRUE(expect_menu_text(*p, 34, 42, "_Edge"));

  // The same state is carried on from step to step. edge_source is still 4 here, so EXT/5 in box 2
  // proves that the pulse type reads its own source field.
  s.trig_type = 1;
  s.pulse_source = 3;
  s.pulse_polarity = 1;
  p = blank_plane();
  draw_trigger_menu(*p, s);
  EXPECT_TRUE(expect_glyphs(*p, 34, 84, "EXT/5"));
  EXPECT_TRUE(expect_menu_text(*p, 34, 106, "_Polarity"));
  EXPECT_TRUE(expect_menu_text(*p, 34, 122, "_Negative"));
  EXPECT_TRUE(expect_menu_text(*p, 34, 186, "Width"));

  s.trig_type = 2;
  s.video_source = 4;  // the AC line exists for the edge type only
  s.video_sync = 1;
  s.trig_mode = 1;
  p = blank_plane();
  draw_trigger_menu(*p, s);
  EXPECT_TRUE(expect_blank(*p, 33, 7, 80, 16));
  // pulse_polarity is still 1 from the previous step, which showed _Negative; the video type must
  // not pick it up.
  EXPECT_TRUE(expect_menu_text(*p, 34, 122, "_Normal"));
  EXPECT_TRUE(expect_menu_text(*p, 34, 162, "_Normal"));
  EXPECT_TRUE(expect_menu_text(*p, 34, 202, "All_Lines"));

  // An unknown type keeps the title, the labels of boxes 1, 2, 4 and the mode.
  s.trig_type = 3;
  p = blank_plane();
  draw_trigger_menu(*p, s);
  EXPECT_TRUE(expect_menu_text(*p, 34, 6, "_TRIGGER"));
  EXPECT_TRUE(expect_menu_text(*p, 34, 66, "_Source"));
  EXPECT_TRUE(expect_menu_text(*p, 34, 162, "_Normal"));
  EXPECT_TRUE(expect_blank(*p, 34, 6, 42, 11));
  // Boxes 3 and 5 depend on the type entirely, so their whole areas stay blank, labels included.
  EXPECT_TRUE(expect_blank(*p, 33, 7, 100, 40));
  EXPECT_TRUE(expect_blank(*p, 33, 7, 180, 40));
}

// The value is shown as three digits and the unit code sets both the point and the suffix. Codes
// 1, 4 and 7 have no point, 2, 5 and 8 put it after the first digit, 3 and 6 after the second: 125
// with code 3 reads 12.5us. Small values keep leading zeros, so 50 reads 050ns.
TEST(TriggerMenu, PulseWidth) {
  struct Case {
    std::uint8_t when, unit;
    std::uint16_t value;
    const char* shown;  // from column 33; a space is not compared
  } cases[] = {
      {3, 8, 250, "#2.50s"}, {0, 1, 125, ">125ns"}, {1, 2, 125, "<1.25us"}, {2, 3, 125, "=12.5us"},
      {0, 4, 125, ">125us"}, {0, 5, 125, ">1.25ms"}, {0, 6, 125, ">12.5ms"}, {0, 7, 999, ">999ms"},
      {9, 1, 50, " 050ns"},
  };
  for (const Case& c : cases) {
    InstrumentState s = in_language(true);
    s.trig_type = 1;
    s.pulse_when = c.when;
    s.pulse_width_unit = c.unit;
    s.pulse_width_value = c.value;
    auto p = blank_plane();
    draw_trigger_menu(*p, s);
    EXPECT_TRUE(expect_glyphs(*p, 33, 204, c.shown)) << "unit " << int{c.unit};
  }
  InstrumentState s = in_language(false);
  s.trig_type = 1;
  s.pulse_width_unit = 8;
  auto p = blank_plane();
  // Seconds have a one-letter suffix, which ends in column 37, while ns, us and ms reach 38. The
  // filler shows that the spare cell is cleared and not just skipped.
  p->fill(0x5A);
  draw_trigger_menu(*p, s);
  EXPECT_TRUE(expect_blank(*p, 38, 1, 204, 9));

  // 0 and 9 lie just outside the known codes 1 to 8 and leave the number and suffix empty. The
  // check starts at column 34 because the comparison sign in column 33 does not depend on the
  // unit.
  for (std::uint8_t unit : {std::uint8_t{0}, std::uint8_t{9}}) {
    s.pulse_width_unit = unit;
    p = blank_plane();
    draw_trigger_menu(*p, s);
    EXPECT_TRUE(expect_blank(*p, 34, 5, 204, 9)) << "unit " << int{unit};
  }
}

// The row is laid out from right to left. The source text ends just before the type icon's area,
// at column 35 for edge and pulse and 33 for video, whose icon is wider. The acquire icon starts
// three columns before the text, two for itself and one as a gap: text at 29 gives 26. Without
// text it goes to column 32.
TEST(TriggerStatus, SourceTextAndIconColumns) {
  struct Case {
    std::uint8_t type, source, acquire_mode;
    int text_col;
    const char* text;  // nullptr: none
    int acquire_col;
  } cases[] = {
      {0, 0, 128, 33, "CH1", 30},
      {0, 4, 128, 29, "AC Line", 26},
      {1, 3, 0, 31, "Ext/5", 28},
      {1, 4, 0, 0, nullptr, 32},   // no AC line for pulse
      {2, 1, 128, 31, "CH2", 28},
      {2, 2, 128, 31, "Ext", 28},
      {0, 5, 128, 0, nullptr, 32},
      {3, 0, 128, 0, nullptr, 32},  // unknown type: no icon, no text
  };
  for (const Case& c : cases) {
    InstrumentState s;
    s.trig_type = c.type;
    // All three source fields get the same value, so the type alone decides whether that value has
    // a text.
    s.edge_source = s.pulse_source = s.video_source = c.source;
    s.acquire_mode = c.acquire_mode;
    auto p = std::make_unique<Plane>();
    p->fill(0x5A);
    draw_trigger_status(*p, s);
    if (c.text != nullptr) {
      EXPECT_TRUE(expect_glyphs(*p, c.text_col, 224, c.text)) << "type " << int{c.type} << " source " << int{c.source};
    }
    const int icon = c.acquire_mode >= 4 ? zh::sample_icon : zh::average_icon;
    EXPECT_TRUE(expect_wide(*p, c.acquire_col, 220, {icon})) << "type " << int{c.type} << " source " << int{c.source};
  }
}

TEST(TriggerStatus, TypeIconsAndUntouchedColumn) {
  InstrumentState s;
  s.edge_source = 4;
  auto p = std::make_unique<Plane>();
  p->fill(0x5A);
  draw_trigger_status(*p, s);
  EXPECT_TRUE(expect_wide(*p, 36, 220, {zh::rising}));
  // "AC Line" starts at column 29, so its space falls on column 31. That cell is skipped and not
  // cleared: the filler has to remain.
  for (int r = 224; r < 233; ++r) EXPECT_EQ(test::byte_at(*p, 31, r), 0x5A) << "row " << r;

  s.trig_type = 2;
  s.video_sync = 1;
  p = blank_plane();
  draw_trigger_status(*p, s);
  // The video icon is a pair of consecutive wide glyphs and covers columns 34 to 37.
  EXPECT_TRUE(expect_wide(*p, 34, 220, {zh::video_b, zh::video_b + 1}));

  s.trig_type = 1;
  s.pulse_polarity = 1;
  p = blank_plane();
  draw_trigger_status(*p, s);
  // The pulse icon is one small glyph in column 37, unlike the two-column edge icon at 36.
  EXPECT_TRUE(expect_glyph(*p, 37, 224, 91));
}

// Both pages draw the same five boxes, 40 rows apart. Page 216 highlights the source lines and
// page 116 the measurement names.
TEST(MeasureMenu, HighlightByPage) {
  InstrumentState s = in_language(false);
  // Box n reads entry n - 1 of both arrays. Kind 11 is the last one with a name, and 12 leaves the
  // name blank while its source line is still drawn.
  s.measure_box_kind = {0, 1, 2, 11, 12};
  s.measure_box_source = {0, 0, 1, 7, 1};

  s.menu_page = 216;
  auto p = blank_plane();
  draw_measure_menu(*p, s);
  EXPECT_TRUE(expect_menu_text(*p, 34, 6, "Measure"));
  EXPECT_TRUE(expect_menu_text(*p, 34, 104, "Period"));          // box 2, normal
  EXPECT_TRUE(expect_glyphs(*p, 34, 116, "CH2:", true));         // lines at 116 and 126
  EXPECT_TRUE(expect_glyphs(*p, 34, 156, "CH :", true));         // unknown source: no digit
  // Rows 157 to 165 lie between the two highlight lines at 156 and 166, so only a digit could set
  // anything here.
  EXPECT_TRUE(expect_blank(*p, 36, 1, 157, 9));
  EXPECT_TRUE(expect_blank(*p, 34, 6, 184, 11));                 // kind 12: no label
  EXPECT_TRUE(expect_glyphs(*p, 34, 196, "CH2:", true));

  s.menu_page = 116;
  p = blank_plane();
  draw_measure_menu(*p, s);
  EXPECT_TRUE(expect_menu_text(*p, 34, 64, "Frequency", inverse));
  EXPECT_TRUE(expect_menu_text(*p, 34, 144, "Min", inverse));
  // An inverse small glyph has an extra line above it. Normal text therefore starts at 77 where
  // the highlighted one starts at 76, and the characters themselves do not move.
  EXPECT_TRUE(expect_glyphs(*p, 34, 77, "CH1:"));
}

TEST(MeasureMenu, ChineseHighlightByPage) {
  InstrumentState s = in_language(true);
  s.measure_box_kind[1] = 0;
  s.menu_page = 116;
  auto p = blank_plane();
  draw_measure_menu(*p, s);
  EXPECT_TRUE(expect_wide(*p, 34, 1, {zh::ce, zh::liang}));
  EXPECT_TRUE(expect_wide(*p, 34, 59, {zh::guan, zh::bi}, true));  // rows 59..74, line at 75
  EXPECT_TRUE(expect_glyphs(*p, 34, 77, "CH1:"));

  s.menu_page = 216;
  p = blank_plane();
  draw_measure_menu(*p, s);
  // Without the highlight the name starts one row lower, at 60 instead of 59.
  EXPECT_TRUE(expect_wide(*p, 34, 60, {zh::guan, zh::bi}));
  EXPECT_TRUE(expect_glyphs(*p, 34, 76, "CH1:", true));
}

TEST(RefMenu, SecondPageAndValues) {
  InstrumentState s = in_language(false);
  s.ref_page = 1;
  // The second page shows entries 5 to 9 as F to J, so entry 5 is box 1 and turns only Ref F on;
  // Ref J in box 5 stays off.
  s.ref_shown[5] = 1;
  auto p = blank_plane();
  draw_ref_menu(*p, s, 0);
  EXPECT_TRUE(expect_menu_text(*p, 34, 6, "Waveform"));
  EXPECT_TRUE(expect_menu_text(*p, 34, 26, " Ref F"));
  EXPECT_TRUE(expect_menu_text(*p, 34, 42, " _On"));
  EXPECT_TRUE(expect_menu_text(*p, 34, 186, " Ref J"));
  EXPECT_TRUE(expect_menu_text(*p, 34, 202, " _Off"));

  s = in_language(true);
  s.ref_save_mode = 1;
  p = blank_plane();
  // The busy box is an argument and is counted from 1. Only box 5 shows the indicator; box 1 keeps
  // its normal value.
  draw_ref_menu(*p, s, 5);
  EXPECT_TRUE(expect_glyphs(*p, 38, 28, "A"));
  EXPECT_TRUE(expect_wide(*p, 34, 40, {zh::cun, zh::chu_store}));
  EXPECT_TRUE(expect_wide(*p, 34, 200, {zh::jin, zh::xing, zh::zhong}));

  s = in_language(false);
  p = blank_plane();
  draw_ref_menu(*p, s, 1);
  EXPECT_TRUE(expect_menu_text(*p, 34, 42, " Doing "));
}

TEST(SetupsMenu, NumbersAndValues) {
  for (bool chinese : {false, true}) {
    InstrumentState s = in_language(chinese);
    s.setups_page = 1;
    auto p = blank_plane();
    draw_setups_menu(*p, s, 0);
    // The second page numbers its boxes 6 to 10. Since 10 is a single glyph, it fits the one
    // column that the other numbers use.
    EXPECT_TRUE(expect_glyph(*p, 38, chinese ? 188 : 187, 10)) << "the \"10\" glyph";
    EXPECT_TRUE(expect_glyphs(*p, 38, chinese ? 28 : 27, "6"));
    if (!chinese) {
      EXPECT_TRUE(expect_menu_text(*p, 34, 6, "_SETUPS"));
      EXPECT_TRUE(expect_menu_text(*p, 34, 186, "_Setup", 0, 4));  // the number sits in its field
      EXPECT_TRUE(expect_menu_text(*p, 34, 202, "_Recall"));
    }
  }
  InstrumentState s = in_language(false);
  // This flag switches the value from Recall to Save. On the first page box 2 carries the number
  // 2.
  s.setups_save = 1;
  auto p = blank_plane();
  draw_setups_menu(*p, s, 0);
  EXPECT_TRUE(expect_menu_text(*p, 34, 82, " Save"));
  EXPECT_TRUE(expect_glyphs(*p, 38, 67, "2"));
}

}  // namespace
}  // namespace vr
