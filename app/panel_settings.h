// What the window remembers between runs: its size, whether it was
// maximised, the zoom, the folders last saved to and exported to, the
// picture type last saved, and values other parts of the window keep under
// a group of their own.
//
// Everything read back is checked: a size below the default, a zoom outside
// 0..4 or a value of the wrong type reads as the default, so a damaged or
// hand-edited file never gives a window that cannot be used. A settings
// path that is not a regular file (a FIFO, a directory, a device) is said
// once on stderr and left alone: the window runs on defaults kept in memory
// and writes nothing.
#pragma once

#include <QMap>
#include <QSettings>
#include <QSize>
#include <QString>
#include <QVariant>

#include <memory>

namespace vr {

class PanelSettings {
 public:
  static constexpr int fit_zoom = 0;  // zoom() for "Fit"
  static constexpr int max_zoom = 4;

  // The program's own settings file, in the user's configuration folder
  // ($XDG_CONFIG_HOME/vistar/vr520-panel.ini).
  PanelSettings();
  // The settings in the INI file at `path`.
  explicit PanelSettings(const QString& path);
  ~PanelSettings();

  // The size of the window when not maximised; an invalid size when none
  // is stored or it is smaller than `minimum`.
  QSize window_size(QSize minimum) const;
  void set_window_size(QSize size);
  bool maximised() const;
  void set_maximised(bool on);
  // 1..4, or fit_zoom; 1 when none is stored.
  int zoom() const;
  void set_zoom(int zoom);

  enum class Folder { save, export_data };
  // Empty when none is stored.
  QString folder(Folder which) const;
  void set_folder(Folder which, const QString& path);

  // The picture type "Save" wrote last, as its filter's extension ("bmp",
  // "jpg", "gif" or "png"); "png" when none is stored or it is another.
  QString save_type() const;
  void set_save_type(const QString& extension);

  // The history's bound as --history writes it ("10m,64MB", "off"); empty
  // when none is stored.
  QString history() const;
  void set_history(const QString& bound);

  // A value of another part of the window (the cursors, say), kept under
  // `group`; `fallback` when none is stored.
  QVariant value(const QString& group, const QString& key, const QVariant& fallback = {}) const;
  void set_value(const QString& group, const QString& key, const QVariant& value);

  // Writes what was set; false when the file cannot be written. True
  // without writing when the path was not a regular file.
  bool sync();

 private:
  QVariant get(const QString& key, const QVariant& fallback = {}) const;
  void put(const QString& key, const QVariant& value);

  std::unique_ptr<QSettings> store_;  // none when the path is not a regular file
  QMap<QString, QVariant> memory_;    // the values of this run, then

};

}  // namespace vr
