// The front panel and the About box as dialog templates, and the mapping
// of dialog units to pixels.
//
// Positions are in dialog units of the template font: a horizontal unit is
// a quarter of the font's average character width, a vertical unit an
// eighth of its height. The panel's font has 6 x 12 pixel base units at
// 96 dpi, so a unit is 1.5 pixels there; other resolutions scale with the
// screen's logical dpi. Each edge of a rectangle is mapped on its own and
// rounded, so neighbouring controls keep their shared edges.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace vr {

enum class ControlKind : std::uint8_t {
  default_button,  // drawn as the default; the panel window does not let Enter press it
  push_button,
  check_box,       // not automatic: clicking it changes nothing
  static_text,     // centred
  group_box,
  up_down,
  dial,
  icon,
};

enum ControlStyle : unsigned {
  style_plain = 0,
  caption_centred = 1u << 0,
  multi_line = 1u << 1,     // words wrap onto a second line
  horizontal = 1u << 2,     // up-down control with left and right arrows
  flat = 1u << 3,
};

inline constexpr int no_id = -1;

// x, y, width, height in dialog units.
struct DialogRect {
  int x, y, width, height;
};

struct ControlTemplate {
  ControlKind kind;
  int id;
  std::string_view text;
  DialogRect rect;
  unsigned style;
};

inline constexpr std::string_view panel_caption = "VR-520";
inline constexpr DialogRect panel_size = {0, 0, 648, 337};
inline constexpr int screen_group_id = 1041;

using K = ControlKind;

// In template order: later controls lie above earlier ones.
inline constexpr std::array<ControlTemplate, 59> panel_controls = {{
    {K::default_button, 1, "Exit", {18, 12, 48, 18}, style_plain},
    {K::static_text, no_id, "Ardentix Digital Oscilloscope", {12, 312, 155, 12}, style_plain},
    {K::check_box, 1000, "Connect", {90, 12, 40, 18}, style_plain},
    {K::check_box, 1001, "Sync", {141, 12, 30, 18}, style_plain},
    {K::group_box, screen_group_id, "", {6, 36, 318, 264}, style_plain},
    {K::push_button, 1002, "F1", {330, 72, 30, 24}, style_plain},
    {K::push_button, 1003, "F2", {330, 114, 30, 24}, style_plain},
    {K::push_button, 1004, "F3", {330, 156, 30, 24}, style_plain},
    {K::push_button, 1005, "F4", {330, 198, 30, 24}, style_plain},
    {K::push_button, 1006, "F5", {330, 240, 30, 24}, style_plain},
    {K::group_box, no_id, "MENUS", {372, 24, 174, 72}, caption_centred},
    {K::group_box, no_id, "SET RUN", {372, 102, 174, 48}, caption_centred},
    {K::group_box, no_id, "VERTICAL", {372, 150, 174, 168}, caption_centred},
    {K::group_box, no_id, "TRIGGER", {552, 24, 90, 126}, caption_centred},
    {K::group_box, no_id, "HORIZONTAL", {552, 150, 90, 168}, caption_centred},
    {K::push_button, 1007, "DISPLAY", {378, 36, 36, 24}, style_plain},
    {K::push_button, 1008, "MEASURE", {420, 36, 35, 23}, style_plain},
    {K::push_button, 1009, "ACQUIRE", {462, 36, 36, 24}, style_plain},
    {K::push_button, 1010, "+", {504, 36, 35, 24}, style_plain},
    {K::push_button, 1011, "SHIFT", {378, 66, 36, 24}, style_plain},
    {K::push_button, 1012, "WAVEFORM", {420, 66, 36, 24}, style_plain},
    {K::push_button, 1013, "SETUP", {462, 66, 36, 24}, style_plain},
    {K::push_button, 1014, "-", {504, 66, 36, 24}, style_plain},
    {K::push_button, 1015, "SINGLE SEQ", {396, 114, 30, 24}, multi_line},
    {K::push_button, 1016, "AUTO SET", {444, 114, 30, 24}, multi_line},
    {K::push_button, 1017, "RUN STOP", {492, 114, 30, 24}, multi_line},
    {K::push_button, 1018, "CH1 MENU", {414, 216, 30, 24}, multi_line},
    {K::push_button, 1019, "CH2 MENU", {468, 216, 30, 24}, multi_line},
    {K::push_button, 1020, "MATH MENU", {444, 246, 30, 24}, multi_line},
    {K::push_button, 1021, "TRIG FORCE", {558, 36, 36, 24}, multi_line},
    {K::push_button, 1022, "TRIG MENU", {600, 36, 36, 24}, multi_line},
    {K::push_button, 1023, "TRIG SOURCE", {558, 66, 36, 24}, multi_line},
    {K::push_button, 1024, "SET TO 50%", {600, 66, 36, 24}, multi_line},
    {K::push_button, 1025, "SHIFT GEARS", {558, 210, 30, 24}, multi_line},
    {K::push_button, 1026, "SET TO ZERO", {558, 252, 30, 24}, multi_line},
    {K::group_box, no_id, "POSITION", {378, 162, 60, 48}, caption_centred},
    {K::group_box, no_id, "VOLTS/DIV", {378, 264, 60, 48}, caption_centred},
    {K::group_box, no_id, "POSITION", {480, 162, 60, 48}, caption_centred},
    {K::group_box, no_id, "VOLTS/DIV", {480, 264, 60, 48}, caption_centred},
    {K::group_box, no_id, "LEVEL", {576, 96, 60, 48}, caption_centred},
    {K::group_box, no_id, "POSITION", {594, 162, 42, 66}, caption_centred},
    {K::group_box, no_id, "TIME/DIV", {594, 246, 42, 66}, caption_centred},
    {K::up_down, 1027, "", {384, 174, 12, 30}, style_plain},
    {K::up_down, 1028, "", {384, 276, 12, 30}, style_plain},
    {K::up_down, 1029, "", {486, 174, 12, 30}, style_plain},
    {K::up_down, 1030, "", {486, 276, 12, 30}, style_plain},
    {K::up_down, 1031, "", {582, 108, 12, 30}, style_plain},
    {K::up_down, 1032, "", {600, 174, 30, 12}, horizontal},
    {K::up_down, 1033, "", {600, 258, 30, 12}, horizontal},
    {K::dial, 1034, "", {402, 174, 30, 30}, style_plain},
    {K::dial, 1035, "", {402, 276, 30, 30}, style_plain},
    {K::dial, 1036, "", {504, 174, 30, 30}, style_plain},
    {K::dial, 1037, "", {504, 276, 30, 30}, style_plain},
    {K::dial, 1038, "", {600, 108, 30, 30}, style_plain},
    {K::dial, 1039, "", {600, 192, 30, 30}, style_plain},
    {K::dial, 1040, "", {600, 276, 30, 30}, style_plain},
    {K::push_button, 1043, "Save", {192, 12, 42, 18}, style_plain},
    {K::push_button, 1044, "Print", {252, 12, 42, 18}, style_plain},
    {K::group_box, no_id, "", {0, 0, 648, 336}, flat | caption_centred},
}};

inline constexpr std::string_view about_caption = "关于 vistar";
inline constexpr DialogRect about_size = {0, 0, 235, 55};

inline constexpr std::array<ControlTemplate, 3> about_controls = {{
    {K::icon, no_id, "", {11, 17, 20, 20}, style_plain},
    {K::static_text, no_id, "vistar 1.0 版", {40, 10, 119, 8}, style_plain},
    {K::default_button, 1, "确定", {178, 7, 50, 16}, style_plain},
}};

// The About item of the panel's menu.
inline constexpr std::string_view about_menu_text = "关于 vistar(&A)...";

// Pixels per four horizontal and per eight vertical dialog units.
struct DialogBaseUnits {
  double x, y;
};

// The template font's base units at a screen's logical resolution.
constexpr DialogBaseUnits base_units_for_dpi(double logical_dpi) {
  return {6.0 * logical_dpi / 96.0, 12.0 * logical_dpi / 96.0};
}

// left and top inclusive, right and bottom exclusive, in pixels.
struct PixelRect {
  int left, top, right, bottom;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
  friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

PixelRect map_dialog_rect(DialogRect r, DialogBaseUnits base);

// Where the screen picture goes, from the screen group box's rectangle in
// the window: shifted by the window frame's left border and its caption plus
// top border (the panel was placed in screen coordinates of a window at the
// top-left of the screen), then left + 1, right - 8, bottom - 40.
PixelRect panel_rect_for(PixelRect group_box, int frame_left, int frame_top);

}  // namespace vr
