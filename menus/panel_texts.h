// Every text of the menu panels, as constant tables read by the panel code.
//
// Tables of values are indexed by a state byte through pick(): entry i is
// what byte value i shows, and a byte past the end shows nothing. Places
// are the standard ones of the menu column unless a text gives its own.
// In the English labels '_' is the narrow space.
#pragma once

#include <array>

#include "menus/menu_text.h"

namespace vr::panel_texts {

// ---- CH1 and CH2 ---------------------------------------------------------

// Chinese: "通道" and the digit at column 38; English: "CH1" / "CH2".
inline constexpr std::array<Item, 2> channel_titles = {{
    {wide_text(34, 1, "通道"), small_text(35, 6, "CH1")},
    {wide_text(34, 1, "通道"), small_text(35, 6, "CH2")},
}};
inline constexpr std::array<Text, 2> channel_title_digits = {
    small_text(38, 7, "1"), small_text(38, 7, "2")};

inline constexpr std::array<Item, 5> channel_labels = {
    box_label(0, "耦合", "Coupling"), box_label(1, "带宽", "Band_Wide"),
    box_label(2, "伏格", "Volts/Div"), box_label(3, "探头", " Probe"),
    box_label(4, "相位", "_Invert")};

inline constexpr std::array<Item, 3> channel_coupling = {
    box_value(0, "直流", " DC"), box_value(0, "交流", " AC"), box_value(0, "接地", "_Ground")};

inline constexpr std::array<Item, 2> channel_vdiv_fine = {
    box_value(2, "粗调", "_Coarse"), box_value(2, "细调", " _Fine")};

inline constexpr std::array<Text, 4> channel_probe = {
    small_text(35, 164, "1x"), small_text(35, 164, "10x"), small_text(34, 164, "100x"),
    small_text(34, 164, "1000x")};

inline constexpr std::array<Item, 2> channel_invert = {
    box_value(4, "正常", " _Off"), box_value(4, "反相", " _On")};

// Bandwidth readings of box 2.
inline constexpr Text bandwidth_20m = small_text(34, 84, "20M");
inline constexpr Text bandwidth_25m = small_text(34, 84, "25M");
inline constexpr Text bandwidth_40m = small_text(34, 84, "40M");
inline constexpr Text bandwidth_60m = small_text(34, 84, "60M");
inline constexpr Text bandwidth_100m = small_text(34, 84, "100M");

// ---- MATH ----------------------------------------------------------------

inline constexpr Item math_title = {wide_text(34, 1, "运算"), small_text(34, 8, "MATH")};
inline constexpr Item math_operation_label = box_label(0, "算法", "Operation");

// Box 1, inverted, by bit 7 of math_setting: 0 on, 1 off.
inline constexpr std::array<Item, 2> math_on_off = {
    box_value(0, "启开", " _On", true), box_value(0, "关闭", " _Off", true)};

// Box 2 in both languages, by the low four bits of math_setting (4..15
// share the last entry).
inline constexpr std::array<Text, 5> math_operations = {
    menu_text(34, 72, "CH1+CH2", true), menu_text(34, 72, "CH1-CH2", true),
    menu_text(34, 72, "CH2-CH1", true), menu_text(34, 72, "CH1-FFT", true),
    menu_text(34, 72, "CH2-FFT", true)};

// Box 3: dB per division by fft_db_scale_index (4 and above share the last).
inline constexpr std::array<Text, 5> math_db_scales = {
    small_text(34, 112, "1"), small_text(34, 112, "2"), small_text(34, 112, "5"),
    small_text(33, 112, "10"), small_text(33, 112, "20")};
inline constexpr Text math_db_unit = small_text(35, 112, "dB/Div");

// Boxes 4 and 5, only while the spectrum is shown.
inline constexpr Item math_window_label = {wide_text(34, 142, "窗口"), menu_text(33, 146, "WindoW", true)};
inline constexpr std::array<Text, 4> math_windows = {
    menu_text(33, 162, "_Rectangle", true), menu_text(33, 162, " Hanning", true),
    menu_text(33, 162, " Flattop", true), menu_text(33, 162, "_Blackmam", true)};
inline constexpr std::array<Text, 2> math_zoom_label_zh = {
    small_text(33, 186, "FFT"), wide_text(36, 182, "缩放")};
inline constexpr Text math_zoom_label_en = menu_text(33, 186, "FFT_Zoom", true);
inline constexpr Text math_zoom_x = small_text(35, 202, "X", true);
// By fft_zoom 1, 2 and every other value.
inline constexpr std::array<Text, 3> math_zoom_digits = {
    small_text(36, 202, "1", true), small_text(36, 202, "2", true), small_text(36, 202, "5", true)};

// ---- DISPLAY -------------------------------------------------------------

inline constexpr std::array<Item, 7> display_texts = {
    title_item("显示", "_DISPLAY"),
    box_label(1, "格式", "Format"),
    box_label(2, "对比度", "Contrast"),
    Item{wide_text(34, 142, "增加"), menu_text(34, 146, "Increase")},
    Item{wide_text(34, 160, "对比度"), menu_text(34, 162, "Contrast")},
    Item{wide_text(34, 182, "减少"), menu_text(34, 186, "Decrease")},
    Item{wide_text(34, 200, "对比度"), menu_text(34, 202, "Contrast")},
};
// By xy_mode 0 and every other value.
inline constexpr std::array<Text, 2> display_formats = {small_text(35, 84, "YT"), small_text(35, 84, "XY")};
inline constexpr int contrast_row = 124;
inline constexpr int contrast_percent_row = 120;

// ---- ACQUIRE -------------------------------------------------------------

inline constexpr std::array<Item, 2> acquire_fixed = {
    title_item("采集", "ACQUIRE"),
    Item{wide_text(34, 104, "平均数"), menu_text(34, 106, "Averages")},
};
// The two choices; the chosen one is drawn inverted.
inline constexpr std::array<Item, 2> acquire_sample = {{
    {wide_glyph(34, 19, wide_sample_mode), wide_glyph(34, 23, wide_sample_mode)},
    {wide_text(34, 37, "采样"), menu_text(34, 40, "Sample")},
}};
inline constexpr std::array<Item, 2> acquire_average = {{
    {wide_glyph(34, 59, wide_average_mode), wide_glyph(34, 63, wide_average_mode)},
    {wide_text(34, 77, "平均"), menu_text(34, 80, "Average")},
}};
// By the low two bits of acquire_mode.
inline constexpr std::array<Text, 4> acquire_averages = {
    small_text(34, 124, "4"), small_text(34, 124, "16"), small_text(34, 124, "64"),
    small_text(34, 124, "128")};

// ---- TRIGGER -------------------------------------------------------------

inline constexpr Item trigger_title = title_item("触发", "_TRIGGER");
inline constexpr std::array<Item, 3> trigger_common_labels = {
    box_label(0, "类型", "_Type"), box_label(1, "信源", "_Source"), box_label(3, "方式", "_Mode")};

inline constexpr std::array<Item, 3> trigger_types = {
    box_value(0, "边沿", "_Edge"), box_value(0, "脉冲", "_Pulse"), box_value(0, "视频", "_Video")};

// Box 2 by source: 0..3 in both languages, 4 (the AC line) for edge only.
inline constexpr std::array<Text, 4> trigger_sources = {
    small_text(35, 84, "CH1"), small_text(35, 84, "CH2"), small_text(35, 84, "EXT"),
    small_text(34, 84, "EXT/5")};
inline constexpr Item trigger_source_ac_line = box_value(1, "市电", "_AC_Line");

inline constexpr std::array<Item, 3> trigger_box3_labels = {
    box_label(2, "斜率", "_Slope"), box_label(2, "极性", "_Polarity"), box_label(2, "极性", "_Polarity")};
inline constexpr std::array<Item, 2> trigger_slopes = {
    box_value(2, "上升", "_Rising"), box_value(2, "下降", "_Falling")};
inline constexpr std::array<Item, 2> trigger_polarities = {
    box_value(2, "正极", "_Positive"), box_value(2, "负极", "_Negative")};
inline constexpr Item trigger_video_polarity = box_value(2, "正常", "_Normal");

inline constexpr std::array<Item, 2> trigger_modes = {
    box_value(3, "自动", "_Auto"), box_value(3, "正常", "_Normal")};

inline constexpr std::array<Item, 3> trigger_box5_labels = {
    box_label(4, "耦合", "Coupling"), box_label(4, "脉宽", "Width"), box_label(4, "耦合", "Coupling")};
// Edge coupling by edge_coupling; an external or mains source always reads AC.
inline constexpr std::array<Item, 4> trigger_couplings = {
    box_value(4, "直流", " DC"), box_value(4, "噪音", "_Noise_"), box_value(4, "低通", "LF_Pass"),
    box_value(4, "高通", "HF_Pass")};
inline constexpr Item trigger_coupling_ac = box_value(4, "交流", " AC");
inline constexpr Item trigger_reject_label = box_label(4, "抑制", "_Reject");
inline constexpr std::array<Item, 2> trigger_video_syncs = {
    box_value(4, "场同步", "All_Fields"), box_value(4, "行同步", "All_Lines")};

// Pulse width condition by pulse_when, at column 33 of row 204.
inline constexpr int width_row = 204;
inline constexpr std::array<Text, 4> pulse_conditions = {
    small_text(33, width_row, ">"), small_text(33, width_row, "<"), small_text(33, width_row, "="),
    small_text(33, width_row, "≠")};

// Pulse width by pulse_width_unit 1..8: the number field at column 34 of
// row 204 and the unit glyphs at columns 37 and 38.
struct WidthFormat {
  NumberField field;
  Text unit;
};
constexpr Text then_blank(Text t) {
  t.codes[t.count++] = glyph_blank;
  return t;
}
inline constexpr int width_col = 34;
inline constexpr std::array<WidthFormat, 8> pulse_width_formats = {{
    {NumberField::ddd, small_text(37, width_row, "ns")},
    {NumberField::d_dd, small_text(37, width_row, "us")},
    {NumberField::dd_d, small_text(37, width_row, "us")},
    {NumberField::ddd, small_text(37, width_row, "us")},
    {NumberField::d_dd, small_text(37, width_row, "ms")},
    {NumberField::dd_d, small_text(37, width_row, "ms")},
    {NumberField::ddd, small_text(37, width_row, "ms")},
    {NumberField::d_dd, then_blank(small_text(37, width_row, "s"))},
}};

// Trigger status, bottom right: the source text right-aligned to end at
// column e of row 224. "AC Line" leaves the column of its space untouched.
inline constexpr int status_text_row = 224;
inline constexpr int status_icon_row = 220;
inline constexpr std::array<Text, 4> status_sources = {
    small_text(0, status_text_row, "CH1"), small_text(0, status_text_row, "CH2"),
    small_text(0, status_text_row, "Ext"), small_text(0, status_text_row, "Ext/5")};
inline constexpr Text status_ac_line = small_text(0, status_text_row, "AC Line");

// ---- MEASURE -------------------------------------------------------------

inline constexpr Item measure_title = title_item("测量", "Measure");
// Kind labels by MeasureKind; rows are set per box.
inline constexpr std::array<Item, 12> measure_kinds = {{
    {wide_text(34, 0, "关闭"), menu_text(34, 0, " _Off")},
    {wide_text(34, 0, "频率"), menu_text(34, 0, "Frequency")},
    {wide_text(34, 0, "周期"), menu_text(34, 0, "Period")},
    {wide_text(34, 0, "上升沿"), menu_text(34, 0, "Rise_Time")},
    {wide_text(34, 0, "下降沿"), menu_text(34, 0, "Fall_Time")},
    {wide_text(34, 0, "正脉宽"), menu_text(34, 0, "Pos_Width")},
    {wide_text(34, 0, "负脉宽"), menu_text(34, 0, "Neg_Width")},
    {wide_text(34, 0, "有效值"), menu_text(34, 0, "RMS")},
    {wide_text(34, 0, "峰峰值"), menu_text(34, 0, "Pk-Pk")},
    {wide_text(34, 0, "平均值"), menu_text(34, 0, "Mean_")},
    {wide_text(34, 0, "最大值"), menu_text(34, 0, "Max")},
    {wide_text(34, 0, "最小值"), menu_text(34, 0, "Min")},
}};
// "CH1:" / "CH2:" by source; another source leaves the digit out.
inline constexpr std::array<Text, 2> measure_source_digits = {small_text(36, 0, "1"), small_text(36, 0, "2")};
inline constexpr Text measure_source_ch = small_text(34, 0, "CH");
inline constexpr Text measure_source_colon = small_text(37, 0, ":");

// ---- REF -----------------------------------------------------------------

inline constexpr Item ref_title = title_item("波形", "Waveform");
// References A..J: the English label field and the Chinese letter.
inline constexpr std::array<Text, 10> ref_labels_en = {
    menu_text(34, 0, " Ref A"), menu_text(34, 0, " Ref B"), menu_text(34, 0, " Ref C"),
    menu_text(34, 0, " Ref D"), menu_text(34, 0, " Ref E"), menu_text(34, 0, " Ref F"),
    menu_text(34, 0, " Ref G"), menu_text(34, 0, " Ref H"), menu_text(34, 0, " Ref I"),
    menu_text(34, 0, " Ref J")};
inline constexpr std::array<Text, 10> ref_letters = {
    small_text(38, 0, "A"), small_text(38, 0, "B"), small_text(38, 0, "C"), small_text(38, 0, "D"),
    small_text(38, 0, "E"), small_text(38, 0, "F"), small_text(38, 0, "G"), small_text(38, 0, "H"),
    small_text(38, 0, "I"), small_text(38, 0, "J")};
inline constexpr Text ref_label_zh = wide_text(34, 0, "波形");
inline constexpr Item ref_save = {wide_text(34, 0, "存储"), menu_text(34, 0, " Save")};
inline constexpr Item ref_on = {wide_text(34, 0, "启开"), menu_text(34, 0, " _On")};
inline constexpr Item ref_off = {wide_text(34, 0, "关闭"), menu_text(34, 0, " _Off")};

// ---- SETUPS --------------------------------------------------------------

inline constexpr Item setups_title = title_item("设置", "_SETUPS");
inline constexpr Item setups_label = {wide_text(34, 0, "设置"), menu_text(34, 0, "_Setup")};
inline constexpr Item setups_save = {wide_text(34, 0, "存储"), menu_text(34, 0, " Save")};
inline constexpr Item setups_recall = {wide_text(34, 0, "调出"), menu_text(34, 0, "_Recall")};
// Setup numbers 1..10; 10 is one glyph.
inline constexpr std::array<Text, 10> setup_numbers = {
    small_text(38, 0, "1"), small_text(38, 0, "2"), small_text(38, 0, "3"), small_text(38, 0, "4"),
    small_text(38, 0, "5"), small_text(38, 0, "6"), small_text(38, 0, "7"), small_text(38, 0, "8"),
    small_text(38, 0, "9"), small_glyph(38, 0, glyph_ten)};

// ---- Busy indicator of REF and SETUPS --------------------------------------

inline constexpr Item busy = {wide_text(34, 0, "进行中"), menu_text(34, 0, " Doing ")};

}  // namespace vr::panel_texts
