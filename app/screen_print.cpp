#include "app/screen_print.h"

#include <QPainter>

#include "app/screen_capture.h"

namespace vr {

QRect print_target_rect(int dpi) {
  auto at = [dpi](int units_at_600) {
    return static_cast<int>(static_cast<long long>(units_at_600) * dpi / 600);
  };
  return QRect(at(800), at(600), at(3200), at(2400));
}

bool print_screen(ScreenStore& screen, QPrinter& printer) {
  // Composed before the document starts, so the screen lock is held only
  // for the composition, not for the printer's output.
  const QImage picture = print_picture(screen);
  printer.setDocName(print_document_name);
  QPainter painter;
  if (!painter.begin(&printer)) return false;
  // Pixels enlarged as they are, and never through a lossy encoding on the
  // way (a PDF printer would otherwise store the picture as JPEG).
  painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
  painter.setRenderHint(QPainter::LosslessImageRendering, true);
  painter.drawImage(print_target_rect(printer.resolution()), picture,
                    QRect(0, 0, screen_width, screen_height));
  painter.end();
  return true;
}

}  // namespace vr
