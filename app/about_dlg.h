// The About box: the icon, the program's name and version, and "确定".
#pragma once

#include <QDialog>
#include <QIcon>

#include "app/dialog_layout.h"

namespace vr {

class CAboutDlg : public QDialog {
  Q_OBJECT
 public:
  CAboutDlg(const QIcon& icon, DialogBaseUnits base, QWidget* parent);
};

}  // namespace vr
