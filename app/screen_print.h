// Printing the instrument screen: one page, the picture as wide as the
// printable area allows at a whole-number scale of the printer's pixels
// (every instrument pixel a square block), centred across and at the top.
#pragma once

#include <QPrinter>
#include <QRect>
#include <QSize>
#include <QString>

#include <ctime>

#include "screen/screen_store.h"

namespace vr {

// The document's name, which a PDF keeps as its title and a print queue
// shows: "VR-520 screen YYYY-MM-DD HH:MM:SS" at the local time `when`.
QString print_document_name(const std::tm& when);

enum class PrintColours {
  print,    // the layers' print colours on white, as the screen's own print
  printer,  // white background and dark traces (printer_colour_picture)
};

// Where the picture goes in a printable area of `printable` device pixels:
// 320 x 240 times the largest whole number that fits (at least 1).
QRect print_target_rect(QSize printable);

// Prints one page to a printer that is set up, named
// print_document_name(now) unless the printer has a name already. Returns
// false when the document could not be started (nothing is printed then).
bool print_screen(ScreenStore& screen, QPrinter& printer, PrintColours colours = PrintColours::print);

}  // namespace vr
