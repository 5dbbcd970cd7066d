// The window's kept picture: where it lies in a panel, that an update
// composes exactly what a full composition gives while reporting only the
// rows whose pixels changed, and that the kept scaled picture repeats
// pixels and rows, also when enlarged straight into another image.
#include <gtest/gtest.h>

#include <random>

#include "formats/picture_scale.h"
#include "formats/screen_capture.h"
#include "app/screen_picture.h"
#include "tests/app/screen_fixture.h"

namespace vr {
namespace {

TEST(PictureGeometry, WholeNumberScaleCentredElseFourByThreeFit) {
  const struct {
    QSize panel;
    bool fit;
    int scale;
    QRect rect;
  } cases[] = {
      {{468, 356}, false, 1, {74, 58, 320, 240}},    // the panel at the default size
      {{936, 712}, false, 2, {148, 116, 640, 480}},  // the same on a 2x display, in device pixels
      {{640, 480}, false, 2, {0, 0, 640, 480}},
      {{1400, 730}, false, 3, {220, 5, 960, 720}},   // height decides
      {{319, 240}, false, 0, {0, 0, 319, 239}},      // too small for 1x: fitted
      {{468, 356}, true, 0, {0, 2, 468, 351}},
      {{1000, 1000}, true, 0, {0, 125, 1000, 750}},
      {{0, 0}, false, 0, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    const PictureGeometry g = picture_geometry(c.panel, c.fit);
    EXPECT_EQ(g.scale, c.scale) << c.panel.width() << "x" << c.panel.height() << " fit " << c.fit;
    EXPECT_EQ(g.rect, c.rect) << c.panel.width() << "x" << c.panel.height() << " fit " << c.fit;
  }
}

// Straight into a larger image, at an offset, through rectangles that cut
// blocks and reach past either edge: each pixel inside takes the source
// pixel it falls in, and nothing outside the rectangle is touched.
TEST(EnlargeInto, DrawsWhatReplicatingThenCopyingWould) {
  QImage source(16, 12, QImage::Format_RGB32);
  std::mt19937 rng(7);
  for (int y = 0; y < source.height(); ++y)
    for (int x = 0; x < source.width(); ++x) source.setPixel(x, y, 0xFF000000u | (rng() & 0xFFFFFFu));
  const struct {
    int scale;
    QPoint origin;
    QRect area;
  } cases[] = {
      {1, {3, 2}, {0, 0, 100, 100}},    // a plain copy, clipped to the source
      {2, {0, 0}, {0, 0, 32, 24}},      // the whole, aligned
      {3, {5, 7}, {6, 8, 13, 10}},      // cuts blocks at every side
      {3, {5, 7}, {0, 0, 200, 9}},      // from left of the source, one row into it
      {4, {10, 3}, {71, 40, 1, 1}},     // one pixel, the last block's last column
      {4, {10, 3}, {72, 50, 30, 30}},   // wholly right of the source: nothing
      {3, {-4, -5}, {-10, -10, 60, 40}},  // past the target's top-left edge
  };
  for (const auto& c : cases) {
    QImage target(90, 60, QImage::Format_ARGB32_Premultiplied);
    target.fill(0xFF123456u);
    enlarge_into(source, c.scale, target, c.origin, c.area);
    const QRect drawn = c.area & target.rect() & QRect(c.origin, source.size() * c.scale);
    int wrong = 0;
    for (int y = 0; y < target.height(); ++y)
      for (int x = 0; x < target.width(); ++x) {
        const QRgb want = drawn.contains(x, y)
                              ? source.pixel((x - c.origin.x()) / c.scale, (y - c.origin.y()) / c.scale)
                              : 0xFF123456u;
        if (target.pixel(x, y) != want) ++wrong;
      }
    EXPECT_EQ(wrong, 0) << "scale " << c.scale << " area " << c.area.x() << "," << c.area.y() << " "
                        << c.area.width() << "x" << c.area.height();
  }
}

void light_rows(ScreenStore& screen, int first, int end, std::uint8_t byte) {
  for (int y = first; y < end; ++y)
    for (int c = 2; c < 30; ++c) screen.canvas[static_cast<std::size_t>(y * plane_stride + c)] = byte;
}

// The kept picture equals a full composition, and its scaled copy repeats
// every pixel scale x scale times.
void expect_kept(const ScreenPicture& picture, ScreenStore& screen, const std::string& what, bool scaled_too = true) {
  EXPECT_EQ(picture.composed(), compose_picture(screen, ColourColumn::screen)) << what;
  if (!scaled_too) return;
  const QImage& scaled = picture.scaled();
  const int s = picture.scale();
  if (s < 1) return;
  ASSERT_EQ(scaled.size(), QSize(screen_width * s, screen_height * s)) << what;
  int wrong = 0;
  for (int y = 0; y < scaled.height(); ++y)
    for (int x = 0; x < scaled.width(); ++x)
      if (scaled.pixel(x, y) != picture.composed().pixel(x / s, y / s)) ++wrong;
  EXPECT_EQ(wrong, 0) << what;
}

TEST(ScreenPicture, ReportsOnlyTheRowsWhosePixelsChanged) {
  ScreenStore screen;
  ScreenPicture picture;
  picture.set_scale(3, {});
  test::publish_fixture(screen);
  // The flags changed, so every row was composed; the band is where the
  // fixture's blocks are (rows 16 to 223), the rest stayed black.
  EXPECT_EQ(picture.update(screen), (RowBand{16, 224}));
  expect_kept(picture, screen, "first");
  EXPECT_TRUE(picture.update(screen).empty()) << "nothing published";

  light_rows(screen, 100, 110, 0x5A);
  publish_layer(screen, 6);
  EXPECT_EQ(picture.update(screen), (RowBand{100, 110}));
  EXPECT_EQ(picture.scaled_rect({100, 110}), QRect(0, 300, 960, 30));
  EXPECT_EQ(picture.changed_area(), QRect(17, 100, 222, 10)) << "0x5A in bytes 2..29 lights x 17 to 238";
  EXPECT_EQ(picture.scaled_area(picture.changed_area()), QRect(51, 300, 666, 30));
  expect_kept(picture, screen, "rows 100..109 of slot 6");

  publish_layer(screen, 6);  // the same canvas again: the counter moves, no pixel does
  EXPECT_TRUE(picture.update(screen).empty());

  // Slot 1 covers slot 6 in these rows: a change of slot 6 beneath it shows nothing.
  publish_layer(screen, 1);  // its blocks at rows 16 and 200 go as well
  EXPECT_EQ(picture.update(screen), (RowBand{16, 216}));
  light_rows(screen, 100, 110, 0x18);
  publish_layer(screen, 6);
  EXPECT_TRUE(picture.update(screen).empty()) << "hidden under slot 1";
  expect_kept(picture, screen, "hidden change");

  picture.set_scale(0, QSize(500, 375));
  EXPECT_EQ(picture.scaled().size(), QSize(500, 375)) << "Fit";
  EXPECT_EQ(picture.scaled_rect({0, screen_height}), QRect(0, 0, 500, 375));
}

TEST(ScreenPicture, ADiagonalLineRepaintsTheTilesItCrossesAndAColumnOneRectangle) {
  ScreenStore screen;
  ScreenPicture picture;
  picture.set_scale(2, {});
  picture.update(screen);

  clear_canvas(screen);
  for (int i = 0; i < 200; ++i) {
    const int x = 20 + i, y = 20 + i;
    screen.canvas[static_cast<std::size_t>(y * plane_stride + x / 8)] |= static_cast<std::uint8_t>(0x80u >> (x % 8));
  }
  publish_layer(screen, 6);
  ASSERT_FALSE(picture.update(screen).empty());
  int tiled = 0;
  for (const QRect& t : picture.changed_tiles()) tiled += t.width() * t.height();
  const QRect area = picture.changed_area();
  EXPECT_EQ(area, QRect(20, 20, 200, 200));
  EXPECT_LE(tiled, 2 * 26 * tile_size * tile_size) << "about one tile per crossed band, not the square";
  expect_kept(picture, screen, "diagonal");

  // A column the height of the screen: one rectangle, the bands merged.
  clear_canvas(screen);
  publish_layer(screen, 6);
  picture.update(screen);
  for (int y = 0; y < screen_height; ++y) screen.canvas[static_cast<std::size_t>(y * plane_stride + 12)] = 0x10;
  publish_layer(screen, 6);
  ASSERT_FALSE(picture.update(screen).empty());
  EXPECT_EQ(picture.changed_tiles(), (std::vector<QRect>{QRect(96, 0, 8, screen_height)}));
  expect_kept(picture, screen, "column");
}

TEST(ScreenPicture, TilesAShortGapApartAreOneRectangleTheLargerTheScaleTheShorter) {
  // Two changed tiles in one band with `gap` tiles between them.
  const struct {
    int scale;
    int gap;
    std::size_t rectangles;
  } cases[] = {{1, 31, 1}, {1, 32, 2}, {2, 7, 1}, {2, 8, 2}, {3, 3, 1}, {3, 4, 2}, {4, 1, 1}, {4, 2, 2}};
  for (const auto& c : cases) {
    ScreenStore screen;
    ScreenPicture picture;
    picture.set_scale(c.scale, {});
    picture.update(screen);
    clear_canvas(screen);
    for (int y = 8; y < 16; ++y) {
      screen.canvas[static_cast<std::size_t>(y * plane_stride + 2)] = 0x01;
      screen.canvas[static_cast<std::size_t>(y * plane_stride + 3 + c.gap)] = 0x80;
    }
    publish_layer(screen, 6);
    ASSERT_FALSE(picture.update(screen).empty());
    EXPECT_EQ(picture.changed_tiles().size(), c.rectangles) << "scale " << c.scale << " gap " << c.gap;
    if (c.rectangles == 1) {
      EXPECT_EQ(picture.changed_tiles().front(), QRect(16, 8, (c.gap + 2) * tile_size, tile_size));
    }
    expect_kept(picture, screen, "gap " + std::to_string(c.gap));
  }
}

TEST(ScreenPicture, KeepsUpWithRandomPublishesAtEveryScale) {
  std::mt19937 rng(15);
  for (int scale : {1, 2, 3, 4}) {
    ScreenStore screen;
    ScreenPicture picture;
    picture.set_scale(scale, {});
    for (int step = 0; step < 40; ++step) {
      clear_canvas(screen);
      const int first = static_cast<int>(rng() % screen_height);
      const int end = std::min(screen_height, first + 1 + static_cast<int>(rng() % 30));
      light_rows(screen, first, end, static_cast<std::uint8_t>(rng()));
      publish_layer(screen, static_cast<std::uint8_t>(rng() % 13));
      if (step % 9 == 8) screen.layer_visible[rng() % 13] ^= 1;
      const QImage before = picture.composed();
      const RowBand band = picture.update(screen);
      const QRect area = picture.changed_area();
      EXPECT_EQ(area.isEmpty(), band.empty());
      if (!band.empty()) {
        EXPECT_EQ(area.top(), band.first) << step;
        EXPECT_EQ(area.bottom() + 1, band.end) << step;
      }
      const QImage after = compose_picture(screen, ColourColumn::screen);
      // The tiles are disjoint, whole tiles, inside the area's tiles.
      QRegion tiles;
      for (const QRect& t : picture.changed_tiles()) {
        EXPECT_TRUE((tiles & t).isEmpty()) << "overlapping tiles, step " << step;
        EXPECT_EQ(t.x() % tile_size + t.y() % tile_size + t.width() % tile_size + t.height() % tile_size, 0);
        tiles += t;
      }
      EXPECT_EQ(tiles.isEmpty(), band.empty());
      // Every pixel outside the changed area and outside the tiles is as it was.
      int outside = 0, untiled = 0;
      for (int y = 0; y < screen_height; ++y)
        for (int x = 0; x < screen_width; ++x) {
          if (before.pixel(x, y) == after.pixel(x, y)) continue;
          if (!area.contains(x, y)) ++outside;
          if (!tiles.contains(QPoint(x, y))) ++untiled;
        }
      ASSERT_EQ(outside, 0) << "pixels changed outside the area, step " << step << " scale " << scale;
      ASSERT_EQ(untiled, 0) << "pixels changed outside the tiles, step " << step << " scale " << scale;
      // The scaled picture asked for only now and then: what changed in
      // between is enlarged when it is.
      expect_kept(picture, screen, "step " + std::to_string(step) + " scale " + std::to_string(scale),
                  step % 3 == 2);
    }
  }
}

}  // namespace
}  // namespace vr
