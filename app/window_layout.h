// The window's lay-out arithmetic, without widgets: where the controls and
// the picture's panel go at a window size, the window size for a zoom, and
// the zoom a picture scale shows at.
//
// The template's size is the smallest: below it every item keeps its
// template place. Above it the panel grows by the room the window gained,
// by one factor in both directions so that it keeps its shape; the frame
// around it grows by what it grew, the controls right of it and below it
// move by that, F1 to F5 stay level with the soft-key boxes, and the whole
// is centred in any room left. Rectangles are of positive size.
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

// The places at a window of `window` pixels. Without a screen frame among
// the items every control lies right of and below it.
WindowLayout lay_out_window(const WindowTemplate& at_template, PixelSize window, std::span<const LayoutItem> items);

// The window size whose panel holds the 320 x 240 picture at `zoom` x (in
// logical pixels) once laid out: the panel grown by one factor in both
// directions until both of its sides hold it, never below the template.
PixelSize size_for_zoom(const WindowTemplate& at_template, int zoom);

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
