// The window's copy of the screen picture, kept between repaints.
//
// The picture keeps its own copy of the sixteen slots. An update compares
// the slots with that copy under the screen lock, byte by byte, and notes
// the bytes (8 pixels of a row) where a shown slot changed; outside the lock
// it composes just those bytes again and keeps the 8 x 8 pixel tiles (one
// plane byte by eight rows) whose composed pixels differ. A trace that
// moves changes a thin line of pixels spread over most of the screen: the
// tiles it crosses are a small part of the rectangle around it, and only
// they are repainted.
// Nothing changed means nothing to repaint. The scaled picture is kept as
// well: at a whole-number scale each pixel and row is repeated, and only
// the 8-pixel pieces of rows that differ are enlarged again (a tile the
// line crosses changes in some of its rows, a bridged gap in none); at a
// fractional ("Fit") scale the whole is scaled smoothly again.
#pragma once

#include <QColor>
#include <QImage>
#include <QRect>
#include <QSize>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/picture_scale.h"
#include "screen/canvas.h"
#include "screen/screen_store.h"

namespace vr {

// Rows first to end - 1 of the instrument screen.
struct RowBand {
  int first = 0;
  int end = 0;
  bool empty() const { return end <= first; }
  friend bool operator==(const RowBand&, const RowBand&) = default;
};

// Where the picture lies in a panel of `panel` device pixels. At a whole-
// number scale (scale >= 1) every instrument pixel is a scale x scale
// block; with `fit`, or a panel smaller than the screen, the picture takes
// the largest 4 : 3 rectangle that fits (scale 0). Centred either way.
struct PictureGeometry {
  int scale = 1;
  QRect rect;  // in device pixels of the panel
};
PictureGeometry picture_geometry(QSize panel, bool fit);

// The legend of a saved picture: `lines` (UTF-8) in `colour` on black in a
// box of that colour, in the bottom-right corner of the waveform window of
// a 320 x 240 picture. Drawn into the picture's own pixels, without
// smoothing (a GIF keeps its exact palette), before the picture is
// enlarged, so it grows with the saved scale. Nothing for no lines.
void draw_legend(QImage& picture, const std::vector<std::string>& lines, QColor colour);
// The box draw_legend fills for `lines`; empty for none.
QRect legend_rect(const std::vector<std::string>& lines);

// The tiles an update compares and repaints: one byte of a plane row
// (eight pixels) by eight rows.
inline constexpr int tile_size = 8;
inline constexpr int tile_columns = screen_width / tile_size;
inline constexpr int tile_rows = screen_height / tile_size;
static_assert(tile_columns <= 64, "a row of tiles is one 64-bit mask");

class ScreenPicture {
 public:
  ScreenPicture();

  // Takes what changed in the slots since the last update; returns the rows
  // of the composed picture that now differ.
  RowBand update(ScreenStore& screen);

  // The slots as the last update took them (those shown, whole) and their
  // visible flags.
  const std::array<Plane, layer_count>& shown_slots() const { return slots_; }
  const std::array<std::uint8_t, layer_count>& shown_visible() const { return visible_; }

  // The composed 320 x 240 picture in screen colours.
  const QImage& composed() const { return composed_; }

  // Sets the size of the scaled picture: a whole-number scale, or 0 for a
  // smooth fit into `size`. The whole picture is scaled again.
  void set_scale(int scale, QSize size);
  int scale() const { return scale_; }
  // At 1x the composed picture itself; a null image when the size is empty.
  // Enlarged as far as the updates since the last call need.
  const QImage& scaled() const;
  QSize scaled_size() const { return scale_ == 1 ? composed_.size() : scaled_.size(); }

  // The rows of the scaled picture that `band` of the composed one covers.
  QRect scaled_rect(RowBand band) const;
  // Where the last update changed pixels, in screen pixels: its band, from
  // the leftmost to the rightmost changed column. Empty after an update
  // that changed nothing.
  QRect changed_area() const { return changed_; }
  // The tiles the last update changed, as rectangles in screen pixels:
  // disjoint, top to bottom and left to right, each band of tiles one
  // rectangle per run (runs the same in bands one above the other merged;
  // runs a few tiles apart joined, the fewer the larger the scale).
  // Together they hold every pixel that changed.
  const std::vector<QRect>& changed_tiles() const { return changed_tiles_; }
  // The part of the scaled picture that shows `area` of the screen (whole
  // rows at a fractional scale).
  QRect scaled_area(QRect area) const;

 private:
  void rescale_all() const;  // the whole scaled picture again
  void rescale_changed();    // marks the changed pieces of rows (the whole at a fractional scale)

  std::array<Plane, layer_count> slots_{};
  std::array<std::uint8_t, layer_count> visible_{};
  QImage composed_;
  // A band of tile rows composed again where they changed, before
  // comparing: small enough to stay in the nearest cache.
  QImage fresh_;
  // The scaled picture, brought up to date when asked for: stale_ holds
  // the tiles of each row not yet enlarged since, stale_all_ the whole.
  mutable QImage scaled_;
  mutable std::array<std::uint64_t, screen_height> stale_{};
  mutable bool stale_all_ = false;
  std::array<std::uint64_t, screen_height> touched_{};  // bytes of each row a slot changed in
  std::array<std::uint64_t, screen_height> differ_{};   // bytes of each row whose pixels changed
  int scale_ = 1;
  int bridged_gap_ = 0;  // tiles; set with the scale
  QRect changed_;
  std::vector<QRect> changed_tiles_;
};

}  // namespace vr
