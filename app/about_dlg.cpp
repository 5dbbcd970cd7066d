#include "app/about_dlg.h"

#include <QLabel>
#include <QPushButton>

#include <algorithm>

#include "app/options.h"
#include "app/qt_text.h"
#include "base/version.h"

namespace vr {
namespace {

QRect to_qrect(const PixelRect& r) { return QRect(r.left, r.top, r.width(), r.height()); }

}  // namespace

CAboutDlg::CAboutDlg(const QIcon& icon, DialogBaseUnits base, QWidget* parent) : QDialog(parent) {
  setWindowTitle(text_of(about_caption));
  // Below the template's row: the licence the program is distributed under.
  const QRect top = to_qrect(map_dialog_rect(about_size, base));
  auto* licence = new QLabel(text_of(licence_notice).trimmed(), this);
  licence->setWordWrap(true);
  licence->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // The template's controls end 30 units down; the left margin is that
  // of its text.
  const QRect row = to_qrect(map_dialog_rect(DialogRect{40, 30, 188, 1}, base));
  licence->setFixedWidth(std::max(row.width(), 1));
  licence->adjustSize();
  licence->move(row.left(), row.top());
  setFixedSize(top.width(), std::max(top.height(), row.top() + licence->height() + row.top() / 3));
  // Under the template's text, which names the original's version: this
  // program's, as --version and *IDN? give it.
  auto* version = new QLabel(QStringLiteral("vr520-panel ") + text_of(version_text()), this);
  version->setObjectName(QStringLiteral("version"));
  version->setTextInteractionFlags(Qt::TextSelectableByMouse);
  version->setGeometry(to_qrect(map_dialog_rect(DialogRect{40, 20, 119, 8}, base)));
  for (const ControlTemplate& c : about_controls) {
    const QRect r = to_qrect(map_dialog_rect(c.rect, base));
    if (c.kind == ControlKind::icon) {
      auto* label = new QLabel(this);
      label->setPixmap(icon.pixmap(r.size()));
      label->setGeometry(r);
    } else if (c.kind == ControlKind::static_text) {
      auto* label = new QLabel(text_of(c.text), this);
      label->setGeometry(r);
    } else if (c.kind == ControlKind::default_button) {
      auto* ok = new QPushButton(text_of(c.text), this);
      ok->setGeometry(r);
      ok->setDefault(true);
      connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    }
  }
}

}  // namespace vr
