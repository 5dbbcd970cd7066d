#include "app/panel_settings.h"

#include <sys/stat.h>

#include <QFile>
#include <QStandardPaths>

#include "base/diagnostics.h"

namespace vr {
namespace {

QString folder_key(PanelSettings::Folder which) {
  return which == PanelSettings::Folder::save ? QStringLiteral("folders/save") : QStringLiteral("folders/export");
}

// Where QSettings keeps a user's INI file for organisation "vistar" and
// application "vr520-panel". Named here so that it can be checked before
// QSettings opens it.
QString own_path() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
         QStringLiteral("/vistar/vr520-panel.ini");
}

// QSettings reads its file while it is made: a FIFO there would block that
// read for ever, with the stop signals held for an event loop that has not
// started, and a device is no place for it. None yet is fine: it is
// written when the window closes.
bool is_settings_file(const QString& path) {
  struct stat st {};
  return ::stat(QFile::encodeName(path).constData(), &st) != 0 || S_ISREG(st.st_mode);
}

}  // namespace

PanelSettings::PanelSettings() : PanelSettings(own_path()) {}

PanelSettings::PanelSettings(const QString& path) {
  if (is_settings_file(path)) {
    store_ = std::make_unique<QSettings>(path, QSettings::IniFormat);
    return;
  }
  say(std::string(QFile::encodeName(path).constData()) +
      ": is not a regular file; the window starts with its default settings and does not save them this "
      "time");
}

PanelSettings::~PanelSettings() = default;

QVariant PanelSettings::get(const QString& key, const QVariant& fallback) const {
  if (store_) return store_->value(key, fallback);
  const auto it = memory_.find(key);
  return it != memory_.end() ? it.value() : fallback;
}

void PanelSettings::put(const QString& key, const QVariant& value) {
  if (store_) store_->setValue(key, value);
  else memory_.insert(key, value);
}

QSize PanelSettings::window_size(QSize minimum) const {
  const QVariant v = get(QStringLiteral("window/size"));
  if (!v.canConvert<QSize>()) return {};
  const QSize s = v.toSize();
  // Larger than any screen is as wrong as smaller than the window.
  constexpr int largest = 16384;
  if (!s.isValid() || s.width() < minimum.width() || s.height() < minimum.height() || s.width() > largest ||
      s.height() > largest)
    return {};
  return s;
}

void PanelSettings::set_window_size(QSize size) { put(QStringLiteral("window/size"), size); }

bool PanelSettings::maximised() const {
  const QVariant v = get(QStringLiteral("window/maximised"));
  return v.isValid() && v.toString() == QStringLiteral("true");
}

void PanelSettings::set_maximised(bool on) { put(QStringLiteral("window/maximised"), on); }

int PanelSettings::zoom() const {
  bool ok = false;
  const int z = get(QStringLiteral("window/zoom"), 1).toInt(&ok);
  return ok && z >= fit_zoom && z <= max_zoom ? z : 1;
}

void PanelSettings::set_zoom(int zoom) {
  if (zoom >= fit_zoom && zoom <= max_zoom) put(QStringLiteral("window/zoom"), zoom);
}

QString PanelSettings::folder(Folder which) const { return get(folder_key(which)).toString(); }

void PanelSettings::set_folder(Folder which, const QString& path) { put(folder_key(which), path); }

QString PanelSettings::save_type() const {
  const QString v = get(QStringLiteral("save/type")).toString();
  for (const char* known : {"bmp", "jpg", "gif", "png"})
    if (v == QLatin1String(known)) return v;
  return QStringLiteral("png");
}

void PanelSettings::set_save_type(const QString& extension) { put(QStringLiteral("save/type"), extension); }

QString PanelSettings::history() const { return get(QStringLiteral("history/bound")).toString(); }

void PanelSettings::set_history(const QString& bound) { put(QStringLiteral("history/bound"), bound); }

QVariant PanelSettings::value(const QString& group, const QString& key, const QVariant& fallback) const {
  return get(group + '/' + key, fallback);
}

void PanelSettings::set_value(const QString& group, const QString& key, const QVariant& value) {
  put(group + '/' + key, value);
}

bool PanelSettings::sync() {
  if (!store_) return true;  // kept in memory by choice, said at the start
  store_->sync();
  return store_->status() == QSettings::NoError;
}

}  // namespace vr
