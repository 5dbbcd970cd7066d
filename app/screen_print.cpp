#include "app/screen_print.h"

#include <QPainter>

#include <algorithm>
#include <cstdio>

#include "formats/screen_capture.h"

namespace vr {

QRect print_target_rect(QSize printable) {
  const int scale = std::max(1, std::min(printable.width() / screen_width, printable.height() / screen_height));
  const int w = screen_width * scale;
  return QRect(std::max(0, (printable.width() - w) / 2), 0, w, screen_height * scale);
}

QString print_document_name(const std::tm& when) {
  char name[64];
  std::snprintf(name, sizeof name, "VR-520 screen %04d-%02d-%02d %02d:%02d:%02d", when.tm_year + 1900,
                when.tm_mon + 1, when.tm_mday, when.tm_hour, when.tm_min, when.tm_sec);
  return QString::fromLatin1(name);
}

bool print_screen(ScreenStore& screen, QPrinter& printer, PrintColours colours) {
  // Composed before the document starts, so the screen lock is held only
  // for the composition, not for the printer's output.
  const QImage picture = colours == PrintColours::printer ? printer_colour_picture(screen) : print_picture(screen);
  if (printer.docName().isEmpty()) {
    const std::time_t now = std::time(nullptr);
    std::tm when{};
    localtime_r(&now, &when);
    printer.setDocName(print_document_name(when));
  }
  QPainter painter;
  if (!painter.begin(&printer)) return false;
  // Pixels enlarged as they are, and never through a lossy encoding on the
  // way (a PDF printer would otherwise store the picture as JPEG).
  painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
  painter.setRenderHint(QPainter::LosslessImageRendering, true);
  painter.drawImage(print_target_rect(QSize(printer.width(), printer.height())), picture,
                    QRect(0, 0, screen_width, screen_height));
  painter.end();
  return true;
}

}  // namespace vr
