// Printing the instrument screen: one page, the picture in its print
// colours 5 1/3 x 4 inches large, 1 1/3 inch from the left and 1 inch from
// the top of the printable area (3200 x 2400 at (800, 600) at 600 dpi).
#pragma once

#include <QPrinter>
#include <QRect>

#include "screen/screen_store.h"

namespace vr {

inline constexpr char print_document_name[] = "FormFeed";

// Where the picture goes on the page, in device pixels of a printer of
// `dpi` dots per inch.
QRect print_target_rect(int dpi);

// Prints one page to a printer that is set up. Returns false when the
// document could not be started (nothing is printed then).
bool print_screen(ScreenStore& screen, QPrinter& printer);

}  // namespace vr
