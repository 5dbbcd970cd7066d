// The measurement window beside the front panel: a row per reading and, for
// each channel that is on, its current value and the statistics since the
// last reset (mean, minimum, maximum, standard deviation, count and the
// readings that had no value), and for any row a trend of its readings
// against time. The window's own widgets, never part of the instrument's
// screen; it sends nothing to the instrument.
//
// It reads LiveMeasurements on a timer that runs only while it or a trend
// is shown: one copy of the statistics and the records measured since the
// last tick, which feed each channel's history (the last hour, bounded).
//
// Keys inside the window: Ctrl+R resets the statistics (as "Reset" does).
#pragma once

#include <QTimer>
#include <QWidget>

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "app/measure_text.h"
#include "base/result.h"
#include "engine/measurements.h"
#include "link/instrument_state.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QTableWidget;

namespace vr {

class EngineView;
struct Mirror;
class LiveMeasurements;
class PanelSettings;
class MeasureWindow;

// The statistics columns of each channel, in their order.
inline constexpr std::array<const char*, 7> measure_columns = {"current", "mean", "min", "max",
                                                               "std dev", "count", "invalid"};

// The rows shown as a bit per reading (bit i for reading_infos[i]).
using ReadingRows = std::uint32_t;
inline constexpr ReadingRows all_reading_rows = (1u << reading_count) - 1;

// What the window keeps between runs, under the group "measurements".
struct MeasureWindowSettings {
  bool open = false;
  ReadingRows rows = all_reading_rows;
  std::string geometry;  // the window's saved geometry, base64; empty for none
  bool trend_open = false;
  Reading trend_reading = Reading::frequency;
  int trend_channel = 0;
  int trend_minutes = 5;
};
// Missing or wrong values read as the defaults; no row shown reads as all.
MeasureWindowSettings read_measure_settings(const PanelSettings& settings);
void write_measure_settings(PanelSettings& settings, const MeasureWindowSettings& m);

// The spans a trend shows, in minutes.
inline constexpr std::array<int, 4> trend_spans = {1, 5, 15, 60};

// The plot of one reading of one channel against time.
class TrendWindow : public QWidget {
  Q_OBJECT
 public:
  TrendWindow(MeasureWindow& source, QWidget* parent);

  void show_trend(Reading reading, int channel);
  // Takes the reading and channel without showing them.
  void show_trend_later(Reading reading, int channel);
  Reading reading() const { return reading_; }
  int channel() const { return channel_; }
  void set_minutes(int minutes);
  int minutes() const { return minutes_; }
  void set_paused(bool paused);
  bool paused() const { return paused_end_ms_.has_value(); }
  // The points in the span on show (up to the pause, when paused).
  std::vector<TrendPoint> points() const;
  // The plot as a picture, and the files the buttons write.
  QImage picture() const;
  Status save_png(const std::string& path) const;
  Status export_csv(const std::string& path) const;
  // Called by the measurement window when new records came.
  void refresh();

 signals:
  void changed();

 private:
  friend class TrendPlot;
  std::int64_t end_ms() const;

  MeasureWindow& source_;
  Reading reading_ = Reading::frequency;
  int channel_ = 0;
  int minutes_ = 5;
  std::optional<std::int64_t> paused_end_ms_;
  QComboBox* span_;
  QCheckBox* pause_;
  QWidget* plot_;
};

class MeasureWindow : public QWidget {
  Q_OBJECT
 public:
  // Once a second: every count changes at each tick, and each repaint of
  // the table costs the session more than the statistics themselves.
  static constexpr int refresh_ms = 1000;
  // The history of each channel: the last hour, and at most this many records.
  static constexpr std::int64_t history_ms = 60 * 60 * 1000;
  static constexpr std::size_t history_records = 1 << 16;

  // `engine` (may be null) gives the settings the readings' resolution
  // follows.
  MeasureWindow(EngineView* engine, QWidget* parent);

  void set_measurements(LiveMeasurements* measurements);
  LiveMeasurements* measurements() const { return measurements_; }

  // Shows the window beside `beside` (when it has no place of its own yet).
  void show_beside(const QWidget& beside);
  // Takes the rows, the geometry and what is open from `m`.
  void apply(const MeasureWindowSettings& m, const QWidget& beside);
  MeasureWindowSettings settings() const;

  void set_rows(ReadingRows rows);
  ReadingRows rows() const { return rows_; }
  // Clears the statistics (LiveMeasurements::reset) and the trends' history.
  void reset();
  // One tick of the timer: the statistics and the new records.
  void refresh();
  // The record the panel holds (null: none, live again): its readings take
  // the "current" column, said in the note with `when`; the statistics stay
  // the session's.
  void show_held(const Mirror* held, const QString& when);
  bool refreshing() const { return timer_.isActive(); }
  // Opens the trend of `reading` of `channel`.
  void open_trend(Reading reading, int channel);
  TrendWindow& trend() const { return *trend_; }

  QTableWidget* table() const { return table_; }
  // The table's text for `reading` of `channel` in column `column` (one of
  // measure_columns); empty for a row or channel not shown.
  QString cell(Reading reading, int channel, const char* column) const;
  QString note() const;

  // One record of a channel's history: its arrival and its readings (NaN
  // where there was none).
  struct Record {
    std::int64_t ms = 0;
    std::array<double, reading_count> values{};
  };
  const std::deque<Record>& history(int channel) const { return history_[channel == 1 ? 1 : 0]; }
  // The arrival of the first record kept since the last reset: the trends'
  // time 0.
  std::int64_t start_ms() const { return start_ms_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void update_timer();
  void take_history();
  void show_table(const MeasurementsCopy& copy);
  void show_rows_menu(const QPoint& at);
  void fit_columns();
  void open_selected_trend();

  EngineView* engine_;
  LiveMeasurements* measurements_ = nullptr;
  struct Held {
    InstrumentState state;
    std::array<ReadingValues, 2> values;
    QString when;
  };
  std::optional<Held> held_;
  ReadingRows rows_ = all_reading_rows;
  QTableWidget* table_;
  QLabel* note_;
  TrendWindow* trend_;
  QTimer timer_;
  std::array<std::deque<Record>, 2> history_;
  std::uint64_t last_record_ = 0;
  std::int64_t start_ms_ = 0;
  bool started_ = false;
  InstrumentState state_{};
  std::array<ChannelSettings, 2> state_settings_{};
  bool state_taken_ = false;
  bool placed_ = false;
  bool open_pending_ = false;
  bool trend_pending_ = false;
};

}  // namespace vr
