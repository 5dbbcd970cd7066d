/*
 * Works out control and panel rectangles from a window size, and window sizes from a zoom or the
 * screen's room. The lay-out derives one factor for the panel, moves or grows each item by the
 * panel's change in width and height according to its role, then shifts everything by the centring
 * offset. The smallest window and the narrow lay-out take their limit from the same panel_give, so
 * they agree on how far the panel shrinks. No state is kept between calls.
 */
#include "app/window_layout.h"

#include <algorithm>
#include <cmath>

#include "screen/canvas.h"

namespace vr {
namespace {

// Edges are as the toolkit's rectangles name them: the last column and row
// covered, one short of PixelRect's right and bottom.
int last_column(const PixelRect& r) { return r.right - 1; }
int last_row(const PixelRect& r) { return r.bottom - 1; }
// Halves round down, as the toolkit's centre of a rectangle does.
int centre_row(const PixelRect& r) { return (r.top + last_row(r)) / 2; }

// Shared edges count as held. An empty rectangle on either side gives false, so without a screen
// frame no other frame is grown.
bool holds(const PixelRect& outer, const PixelRect& inner) {
  if (outer.width() <= 0 || outer.height() <= 0 || inner.width() <= 0 || inner.height() <= 0) return false;
  return inner.left >= outer.left && inner.right <= outer.right && inner.top >= outer.top &&
         inner.bottom <= outer.bottom;
}

PixelRect translated(const PixelRect& r, int dx, int dy) {
  return {r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
}

PixelRect grown(const PixelRect& r, int dw, int dh) { return {r.left, r.top, r.right + dw, r.bottom + dh}; }

// Columns the panel may give up in a narrow window.
int panel_give(const PixelRect& panel) {
  // The kept width is rounded up, so the panel stays at or above its share: 402 columns keep 322
  // and give 80.
  return panel.width() - static_cast<int>(std::ceil(panel.width() * least_panel_share));
}

}  // namespace

WindowLayout lay_out_window(const WindowTemplate& at_template, PixelSize window, std::span<const LayoutItem> items) {
  const PixelRect& p0 = at_template.panel;
  // Negative in a narrow window: the panel gives the columns.
  const int room_w = std::max(window.width - at_template.size.width, -panel_give(p0));
  const int room_h = std::max(window.height - at_template.size.height, 0);
  // The tighter direction decides. A 400 x 300 panel with 100 columns and 30 rows to spare gets
  // min(1.25, 1.1) = 1.1 and becomes 440 x 330; the 60 columns left over are halved into cx = 30.
  // Negative room_w makes k less than 1 however tall the window is.
  const double k = std::min(double(p0.width() + room_w) / p0.width(), double(p0.height() + room_h) / p0.height());
  const int pw = static_cast<int>(std::lround(p0.width() * k));
  const int ph = static_cast<int>(std::lround(p0.height() * k));
  const int gw = pw - p0.width();
  const int gh = ph - p0.height();
  // A panel that shrank leaves the height to the controls beside it: the
  // rows it gave are not centred away, and the frame around all keeps them.
  const int frame_gh = std::max(gh, 0);
  const int cx = (room_w - gw) / 2;
  const int cy = (room_h - frame_gh) / 2;

  WindowLayout out;
  out.panel = PixelRect{p0.left + cx, p0.top + cy, p0.left + cx + pw, p0.top + cy + ph};
  // Found in a pass of its own, because the loop below compares other items with it and the screen
  // frame may come after them.
  PixelRect group{};
  for (const LayoutItem& item : items)
    if (item.role == LayoutRole::screen_frame) group = item.rect;
  out.items.reserve(items.size());
  for (const LayoutItem& item : items) {
    PixelRect r = item.rect;
    if (item.role == LayoutRole::screen_frame) {
      r = grown(r, gw, gh);
    } else if (item.role == LayoutRole::frame && holds(r, group)) {
      r = grown(r, gw, frame_gh);  // the frame around everything
    } else if (item.role == LayoutRole::soft_key) {
      // Only the centre is scaled; the key keeps its height. With the panel's top at 10 and k =
      // 1.5, a key 21 rows high at top 50 has centre row 60, which goes to 85, and its top to
      // 74.5, rounded to 75.
      const double centre_y = p0.top + (centre_row(r) - p0.top) * k;
      const int top = static_cast<int>(std::lround(centre_y - r.height() / 2.0));
      r = translated(r, gw, top - r.top);
    } else if (item.role == LayoutRole::under_panel) {
      r = translated(r, 0, gh);
    } else {
      // The two tests are independent, so a control in the lower right corner moves both ways.
      if (r.left >= last_column(group)) r = translated(r, gw, 0);
      if (r.top >= last_row(group)) r = translated(r, 0, gh);
    }
    out.items.push_back(translated(r, cx, cy));
  }
  return out;
}

PixelSize size_for_zoom(const WindowTemplate& at_template, int zoom) {
  const PixelRect& p0 = at_template.panel;
  // The larger ratio wins, so both sides hold the picture: a 512 x 320 panel at zoom 3 needs 1.875
  // and 2.25, and grows by 2.25 to 1152 x 720.
  const double k = std::max({1.0, double(screen_width * zoom) / p0.width(), double(screen_height * zoom) / p0.height()});
  const int dw = static_cast<int>(std::ceil(p0.width() * (k - 1.0)));
  const int dh = static_cast<int>(std::ceil(p0.height() * (k - 1.0)));
  return {at_template.size.width + dw, at_template.size.height + dh};
}

PixelSize smallest_window(const WindowTemplate& at_template) {
  return {at_template.size.width - panel_give(at_template.panel), at_template.size.height};
}

PixelSize minimum_window(const WindowTemplate& at_template, PixelSize room) {
  const PixelSize least = smallest_window(at_template);
  return {std::clamp(room.width, least.width, at_template.size.width), at_template.size.height};
}

double control_scale(const WindowTemplate& at_template, PixelSize room) {
  const PixelSize least = smallest_window(at_template);
  // Sizes without area leave the scale at 1, which also keeps zero out of the divisions.
  if (least.width <= 0 || least.height <= 0 || room.width <= 0 || room.height <= 0) return 1.0;
  return std::min({1.0, double(room.width) / least.width, double(room.height) / least.height});
}

PixelSize size_in_room(PixelSize want, PixelSize room, PixelSize minimum) {
  // The minimum is applied last so that it prevails; std::clamp would not do, as its bounds must
  // not cross and here the room may be below the minimum.
  return {std::max(std::min(want.width, room.width), minimum.width),
          std::max(std::min(want.height, room.height), minimum.height)};
}

PixelSize device_size(PixelSize logical, double device_pixel_ratio) {
  return {static_cast<int>(logical.width * device_pixel_ratio), static_cast<int>(logical.height * device_pixel_ratio)};
}

int shown_zoom(bool fit, int device_scale, double device_pixel_ratio) {
  if (fit || device_scale == 0) return 0;
  // The cast drops the fraction: scale 3 at ratio 2 shows as 1, and scale 1 at ratio 2 gives 0,
  // which is raised to 1 because 0 means fit.
  return std::max(1, static_cast<int>(device_scale / device_pixel_ratio));
}

}  // namespace vr
