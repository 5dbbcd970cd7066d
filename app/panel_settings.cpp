#include "app/panel_settings.h"

namespace vr {
namespace {

QString folder_key(PanelSettings::Folder which) {
  return which == PanelSettings::Folder::save ? QStringLiteral("folders/save") : QStringLiteral("folders/export");
}

}  // namespace

PanelSettings::PanelSettings()
    : store_(std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("vistar"),
                                         QStringLiteral("vr520-panel"))) {}

PanelSettings::PanelSettings(const QString& path) : store_(std::make_unique<QSettings>(path, QSettings::IniFormat)) {}

PanelSettings::~PanelSettings() = default;

QSize PanelSettings::window_size(QSize minimum) const {
  const QVariant v = store_->value(QStringLiteral("window/size"));
  if (!v.canConvert<QSize>()) return {};
  const QSize s = v.toSize();
  // Larger than any screen is as wrong as smaller than the window.
  constexpr int largest = 16384;
  if (!s.isValid() || s.width() < minimum.width() || s.height() < minimum.height() || s.width() > largest ||
      s.height() > largest)
    return {};
  return s;
}

void PanelSettings::set_window_size(QSize size) { store_->setValue(QStringLiteral("window/size"), size); }

bool PanelSettings::maximised() const {
  const QVariant v = store_->value(QStringLiteral("window/maximised"));
  return v.isValid() && v.toString() == QStringLiteral("true");
}

void PanelSettings::set_maximised(bool on) { store_->setValue(QStringLiteral("window/maximised"), on); }

int PanelSettings::zoom() const {
  bool ok = false;
  const int z = store_->value(QStringLiteral("window/zoom"), 1).toInt(&ok);
  return ok && z >= fit_zoom && z <= max_zoom ? z : 1;
}

void PanelSettings::set_zoom(int zoom) {
  if (zoom >= fit_zoom && zoom <= max_zoom) store_->setValue(QStringLiteral("window/zoom"), zoom);
}

QString PanelSettings::folder(Folder which) const { return store_->value(folder_key(which)).toString(); }

void PanelSettings::set_folder(Folder which, const QString& path) { store_->setValue(folder_key(which), path); }

QVariant PanelSettings::value(const QString& group, const QString& key, const QVariant& fallback) const {
  return store_->value(group + '/' + key, fallback);
}

void PanelSettings::set_value(const QString& group, const QString& key, const QVariant& value) {
  store_->setValue(group + '/' + key, value);
}

bool PanelSettings::sync() {
  store_->sync();
  return store_->status() == QSettings::NoError;
}

}  // namespace vr
