// The window's lay-out arithmetic, without widgets: where the controls and
// the picture's panel go at a window size, the window size for a zoom, and
// the zoom a picture scale shows at.
//
// Above the template's size the panel grows by the room the window gained,
// by one factor in both directions so that it keeps its shape; the frame
// around it grows by what it grew, the controls right of it and below it
// move by that, F1 to F5 stay level with the soft-key boxes, and the whole
// is centred in any room left. A window narrower than the template (a
// screen of few device-independent pixels, as at a high scale factor)
// takes the width from the panel, down to least_panel_share of it; the
// controls keep their sizes, and the column of them right of the panel
// keeps the template's height as the least. Where even that is too wide
// or too tall for the screen, the controls shrink (control_scale).
// Rectangles are of positive size.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "app/dialog_layout.h"

namespace vr {

struct PixelSize {
  int width = 0;
  int height = 0;
  friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

// The window at the template's size, in pixels.
struct WindowTemplate {
  PixelSize size;
  PixelRect panel;  // where the picture's panel lies
};

// How an item follows the panel as it grows.
enum class LayoutRole : std::uint8_t {
  screen_frame,  // the group box around the panel: grows as much as it
  frame,         // another group box: grows as well when it holds the
                 // screen's frame, else moves as a control
  soft_key,      // F1..F5: right by the panel's growth, its centre at the
                 // same height in the panel as before
  control,       // right when it starts at or right of the screen frame's
                 // last column, down when at or below its last row
  under_panel,   // down by the panel's growth wherever it lies (the replay bar)
};

struct LayoutItem {
  PixelRect rect;  // at the template's size
  LayoutRole role;
};

struct WindowLayout {
  PixelRect panel;
  std::vector<PixelRect> items;  // in the order given
};

// The least share of its template width the panel keeps in a narrow
// window: beyond a fifth the controls right of it would meet the buttons
// above it.
inline constexpr double least_panel_share = 0.8;

// The places at a window of `window` pixels. Without a screen frame among
// the items every control lies right of and below it.
WindowLayout lay_out_window(const WindowTemplate& at_template, PixelSize window, std::span<const LayoutItem> items);

// The window size whose panel holds the 320 x 240 picture at `zoom` x (in
// logical pixels) once laid out: the panel grown by one factor in both
// directions until both of its sides hold it, never below the template.
PixelSize size_for_zoom(const WindowTemplate& at_template, int zoom);

// The narrowest window: the panel at least_panel_share of its width, the
// template's height.
PixelSize smallest_window(const WindowTemplate& at_template);

// The least size for a window whose screen has `room` (its available room
// less the window's frame): the template's, narrowed to the room but not
// below smallest_window.
PixelSize minimum_window(const WindowTemplate& at_template, PixelSize room);

// The factor (at most 1) by which the template, controls and all, must
// shrink for its smallest_window to fit `room`.
double control_scale(const WindowTemplate& at_template, PixelSize room);

// `want` cut to `room` (the screen's available room less the window's
// frame), but never below `minimum`, which wins where they conflict.
PixelSize size_in_room(PixelSize want, PixelSize room, PixelSize minimum);

// A view's size in device pixels, each side rounded down.
PixelSize device_size(PixelSize logical, double device_pixel_ratio);

// The zoom in logical pixels that a picture at `device_scale` device pixels
// per screen pixel shows: 0 with `fit` or a fractional scale (0); at least
// 1 otherwise, where the display has more device pixels than the scale.
int shown_zoom(bool fit, int device_scale, double device_pixel_ratio);

}  // namespace vr
