// What the benchmarks of the real window share.
#pragma once

#include <QPushButton>
#include <QString>
#include <QWidget>

namespace vr::bench {

// The window's button whose text reads `label` (line breaks as spaces);
// null when there is none.
inline QPushButton* button_labelled(QWidget& window, const QString& label) {
  for (QPushButton* b : window.findChildren<QPushButton*>())
    if (b->text().simplified() == label) return b;
  return nullptr;
}

}  // namespace vr::bench
