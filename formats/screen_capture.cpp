/*
 * Builds pictures of the screen in memory, recolours them for paper where asked, encodes them and
 * writes the bytes to a file. compose_screen draws through a PixelSink straight into a QImage's
 * 32-bit pixels; giflib then encodes GIF, and Qt's image writer encodes BMP, JPEG and PNG. Both
 * save routines settle the format and finish encoding before they create or replace a file, so an
 * encoder failure leaves the disk as it was. Nothing is kept between calls.
 */
#include "formats/screen_capture.h"

#include <gif_lib.h>

#include <QBuffer>
#include <QImageWriter>

#include <array>
#include <cstring>
#include <utility>

#include "formats/picture_scale.h"
#include "screen/compose.h"

namespace vr {
namespace {

// giflib's write callback. UserData is the vector passed to EGifOpen; giflib treats a return
// smaller than length as a write error, so the full length is returned.
int append_to_vector(GifFileType* gif, const GifByteType* data, int length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(gif->UserData);
  out->insert(out->end(), data, data + length);
  return length;
}

// The smallest power of two of at least n, at least 2 (giflib's rule).
int palette_size_for(int n) {
  // 5 colours give 8, 256 give 256, and a single colour still gives 2. GifMakeMapObject returns
  // null for a count that is not such a power.
  int size = 2;
  while (size < n) size *= 2;
  return size;
}

}  // namespace

QImage compose_picture(ScreenStore& screen, ColourColumn column) {
  QImage picture(screen_width, screen_height, QImage::Format_RGB32);
  // A new QImage's pixels are uninitialised, so the fill must come before composing.
  picture.fill(Qt::black);
  compose_screen(screen,
                 PixelSink{reinterpret_cast<std::uint32_t*>(picture.bits()), picture.bytesPerLine() / 4},
                 column);
  return picture;
}

QImage print_picture(ScreenStore& screen) {
  constexpr int w = 2 * screen_width;
  constexpr int h = 2 * screen_height;
  QImage picture(w, h, QImage::Format_RGB32);
  picture.fill(Qt::white);
  const QRgb black = qRgb(0, 0, 0);
  for (int x = 0; x < w; ++x) {
    picture.setPixel(x, 0, black);
    picture.setPixel(x, h - 1, black);
  }
  for (int y = 0; y < h; ++y) {
    picture.setPixel(0, y, black);
    picture.setPixel(w - 1, y, black);
  }
  // The pitch passed is that of the double-width picture, in pixels rather than bytes. This puts
  // the slots in the top-left corner instead of running their rows together.
  compose_screen(screen,
                 PixelSink{reinterpret_cast<std::uint32_t*>(picture.bits()), picture.bytesPerLine() / 4},
                 ColourColumn::print);
  return picture;
}

std::optional<std::vector<std::uint8_t>> encode_gif(const QImage& source) {
  // After the conversion each pixel is 32 bits wide whatever the source was, which the row cast
  // below relies on.
  const QImage picture = source.convertToFormat(QImage::Format_RGB32);
  const int w = picture.width();
  const int h = picture.height();
  // GIF holds width and height in 16 bits each.
  if (w <= 0 || h <= 0 || w > 0xFFFF || h > 0xFFFF) return std::nullopt;

  std::array<std::uint32_t, 256> colours{};
  int colour_count = 0;
  std::vector<GifByteType> indices(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
  // Palette index of the previous pixel, -1 before the first. Runs of one colour are found through
  // it without searching the palette.
  int last = -1;
  for (int y = 0; y < h; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(picture.constScanLine(y));
    for (int x = 0; x < w; ++x) {
      // The top byte is no part of the colour; left in, it could give one colour two palette
      // entries.
      const std::uint32_t rgb = row[x] & 0xFFFFFFu;
      int index = last >= 0 && colours[static_cast<std::size_t>(last)] == rgb ? last : -1;
      for (int i = 0; index < 0 && i < colour_count; ++i)
        if (colours[static_cast<std::size_t>(i)] == rgb) index = i;
      if (index < 0) {
        // This is the 257th distinct colour, which an 8-bit index cannot name.
        if (colour_count == 256) return std::nullopt;
        index = colour_count++;
        colours[static_cast<std::size_t>(index)] = rgb;
      }
      last = index;
      indices[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)] =
          static_cast<GifByteType>(index);
    }
  }

  const int palette_size = palette_size_for(colour_count);
  std::array<GifColorType, 256> entries{};
  for (int i = 0; i < colour_count; ++i) {
    const std::uint32_t c = colours[static_cast<std::size_t>(i)];
    // The casts keep the low byte, so 0x30639C splits into 0x30, 0x63 and 0x9C.
    entries[static_cast<std::size_t>(i)] = {static_cast<GifByteType>(c >> 16),
                                            static_cast<GifByteType>(c >> 8),
                                            static_cast<GifByteType>(c)};
  }
  ColorMapObject* map = GifMakeMapObject(palette_size, entries.data());
  if (map == nullptr) return std::nullopt;

  std::vector<std::uint8_t> out;
  int error = 0;
  // The callback appends to `out` through this pointer until the file is closed, so `out` has to
  // outlive `gif`.
  GifFileType* gif = EGifOpen(&out, append_to_vector, &error);
  bool ok = gif != nullptr;
  ok = ok && EGifPutScreenDesc(gif, w, h, 8, 0, map) == GIF_OK;
  ok = ok && EGifPutImageDesc(gif, 0, 0, w, h, false, nullptr) == GIF_OK;
  for (int y = 0; ok && y < h; ++y)
    ok = EGifPutLine(gif, indices.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(w), w) ==
         GIF_OK;
  // Closing also writes the GIF's trailer, so a failure here means incomplete bytes. It runs even
  // after a failed step, to free `gif`.
  if (gif != nullptr && EGifCloseFile(gif, &error) != GIF_OK) ok = false;
  // EGifPutScreenDesc made its own copy of the map, so this one is freed on success and failure
  // alike.
  GifFreeMapObject(map);
  if (!ok) return std::nullopt;
  return out;
}

std::optional<std::vector<std::uint8_t>> encode_picture(const QImage& picture, ImageFormat format) {
  const char* qt_format = nullptr;
  switch (format) {
    case ImageFormat::none: return std::nullopt;
    case ImageFormat::gif: return encode_gif(picture);
    case ImageFormat::bmp: qt_format = "bmp"; break;
    case ImageFormat::jpeg: qt_format = "jpeg"; break;
    case ImageFormat::png: qt_format = "png"; break;
  }
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, qt_format);
  if (!writer.write(picture)) return std::nullopt;
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

Status save_picture(const QImage& picture, const std::string& path) {
  const ImageFormat format = image_format_for_path(path);
  if (format == ImageFormat::none) return picture_failure(path);
  const auto bytes = encode_picture(picture, format);
  if (!bytes) return picture_failure(path);
  return replace_file(path, *bytes);
}

Result<std::string> save_new_picture(const QImage& picture, const std::string& folder, std::string_view extension,
                                     const std::tm& when) {
  std::string base = folder;
  // "shots" and "shots/" both become "shots/"; an empty folder stays empty, which leaves the name
  // relative to the working directory.
  if (!base.empty() && !base.ends_with('/')) base += '/';
  const std::string first = base + dated_picture_name(when, extension);
  const ImageFormat format = image_format_for_path(first);
  if (format == ImageFormat::none) return picture_failure(first);
  // Encoded once, outside the loop: each copy differs in name only.
  const auto bytes = encode_picture(picture, format);
  if (!bytes) return picture_failure(first);
  constexpr int most_copies = 999;
  Status written;
  for (int copy = 1; copy <= most_copies; ++copy) {
    const std::string path = base + dated_picture_name(when, extension, copy);
    written = create_file(path, *bytes);
    if (written.ok()) return path;
    // Another number helps only when the name is taken. Any other failure ends the loop and is
    // returned as it stands.
    if (!name_taken(written)) break;
  }
  return written;
}

Status save_screen(ScreenStore& screen, const std::string& path, int scale) {
  const QImage picture = compose_picture(screen, ColourColumn::screen);
  // A scale of 3 gives 960 x 720.
  return save_picture(scale >= 2 && scale <= 4 ? replicated(picture, scale) : picture, path);
}

std::uint32_t printer_colour(std::uint32_t rgb) {
  // The screen colours of the layers with theirs for paper. Texts lie on
  // the background and on the frame's bands, so both turn light and every
  // text colour dark.
  static constexpr std::array<std::pair<std::uint32_t, std::uint32_t>, 7> on_paper = {{
      {0x000000, 0xFFFFFF},  // background
      {0xFFFF00, 0x7A5C00},  // CH1, math and spectrum
      {0x6FDEFF, 0x00529C},  // CH2 and XY
      {0xFFFFFF, 0x5E5E5E},  // graticule and status word
      {0xCE2E1C, 0xA01E10},  // menus and status texts
      {0x30639C, 0xDCE8F7},  // screen frame: the bands behind the texts
      {0xA5A5A5, 0x5A5A5A},
  }};
  for (const auto& [screen, paper] : on_paper)
    if (screen == (rgb & 0xFFFFFFu)) return paper;
  // A colour outside the table passes through unchanged, apart from its cleared top byte.
  return rgb & 0xFFFFFFu;
}

QImage printer_colour_picture(ScreenStore& screen) {
  QImage picture = compose_picture(screen, ColourColumn::screen);
  for (int y = 0; y < picture.height(); ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(picture.scanLine(y));
    // printer_colour returns a zero top byte, while Format_RGB32 expects 0xFF there.
    for (int x = 0; x < picture.width(); ++x) row[x] = 0xFF000000u | printer_colour(row[x]);
  }
  return picture;
}

}  // namespace vr
