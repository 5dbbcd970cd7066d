// Saving the instrument screen as an image file: the sixteen layer slots
// composed in their screen colours at 320 x 240, without the window's
// scaling, encoded by the file name's extension.
#pragma once

#include <QImage>

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "formats/image_file.h"
#include "screen/compose.h"
#include "screen/screen_store.h"

namespace vr {

// A 320 x 240 picture of the slots on black, in the chosen colour column.
QImage compose_picture(ScreenStore& screen, ColourColumn column);

// The printed picture: 640 x 480 white with a one-pixel black outline, the
// slots composed over its top-left 320 x 240 in their print colours. Only
// that corner is printed, so the outline shows along its top and left edge.
QImage print_picture(ScreenStore& screen);

// The 320 x 240 picture for a printer that prints on white: the same
// layers, the black background white, the screen frame's blue (the bands
// of the status lines and the soft-key boxes) a pale one, and every other
// colour a darker one that reads on both (a contrast of 4.5 : 1 at least).
QImage printer_colour_picture(ScreenStore& screen);
// A screen-colour picture's colour on paper (0xRRGGBB in and out).
std::uint32_t printer_colour(std::uint32_t rgb);

// Encodes `picture` in `format`; nothing for ImageFormat::none or when the
// encoder fails.
std::optional<std::vector<std::uint8_t>> encode_picture(const QImage& picture, ImageFormat format);

// A GIF with an exact palette: every colour of the picture kept as it is.
// Nothing when the picture has more than 256 colours.
std::optional<std::vector<std::uint8_t>> encode_gif(const QImage& picture);

// Writes `picture` to `path`, the encoder chosen by its extension. A
// failure is picture_failure's (no encoder for the extension, or the
// encoder failed) or write_failure's (image_file.h); an existing file is
// left whole when saving fails.
Status save_picture(const QImage& picture, const std::string& path);

// Writes `picture` as a new file in `folder` named dated_picture_name(when,
// extension), or its "-2", "-3", ... copy when that name is taken: never
// over a file. Returns the path written; a failure is save_picture's, or
// names the last copy tried when 999 of them are taken.
Result<std::string> save_new_picture(const QImage& picture, const std::string& folder, std::string_view extension,
                                     const std::tm& when);

// Composes the screen now and saves it, each pixel a `scale` x `scale`
// block (1 to 4; anything else saves 320 x 240).
Status save_screen(ScreenStore& screen, const std::string& path, int scale = 1);

}  // namespace vr
