// The cursor readout beside the screen: which cursors are shown, the
// channel the voltage cursors read, and their readings, with each
// channel's voltage at t1 and t2 and the choice to snap a moved time
// cursor to the edges of a channel; in the spectrum
// view the frequency cursor's reading and the table of the five highest
// distinct peaks, by frequency, its level column headed with what its dB
// are relative to. The window's own widgets, never part of the instrument's screen.
#pragma once

#include <QWidget>

#include "app/cursors.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QTableWidget;

namespace vr {

class CursorPanel : public QWidget {
  Q_OBJECT
 public:
  CursorPanel(CursorSettings& settings, QWidget* parent);

  // Shows the readings of the cursors at the settings and records in
  // `mirror`; `shown` is the spectrum last drawn (null when there is none).
  void show_readings(const Mirror& mirror, const SpectrumCopy* shown);
  // The same without records: the channels' values read "—".
  void show_readings(const InstrumentState& state, const SpectrumCopy* shown);
  // The check boxes and the channel as the settings have them.
  void show_settings();

  QTableWidget* peak_table() const { return peaks_; }
  // The text of reading `name` ("t1", "dt", "f", ...), for tests.
  QString reading(const QString& name) const;

 signals:
  void settings_changed();

 private:
  QLabel* add_reading(const QString& name, const QString& caption, int row);
  void show_all(const InstrumentState& state, const Mirror* mirror, const SpectrumCopy* shown);

  CursorSettings& settings_;
  QCheckBox* time_box_;
  QCheckBox* volts_box_;
  QComboBox* channel_;
  QCheckBox* snap_box_;
  QComboBox* snap_channel_;
  QCheckBox* frequency_box_;
  QWidget* waveform_part_;
  QWidget* spectrum_part_;
  QTableWidget* peaks_;
};

}  // namespace vr
