// The front-panel window: the instrument screen in its panel, the keys and
// knobs, the link status boxes, "Save", "Print" and "Exit", the keyboard
// map (keyboard_map.h) and, in the context menu, the zoom, the About box
// and the waveform data export.
//
// The window can grow: the controls keep their size, the screen's panel
// takes the room gained (keeping its shape) and the picture is drawn in it
// at the largest whole-number scale that fits, centred, or smoothly fitted.
// While no instrument is linked a notice over the picture says why and
// the keys and knobs look inactive.
//
// The window shares with the threads only the screen store (slots, lock,
// publish counter) and the link control record (connection state, key
// pair, stop request), and reads the engine through its view; all outlive
// the window. It neither starts nor joins the threads: when it closes it
// tells the link to stop and says so (closing), and its owner asks the
// threads to stop at once and joins them once the window has gone.
#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <QIcon>
#include <QKeySequence>
#include <QRegion>
#include <QTimer>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/dialog_layout.h"
#include "app/held_view.h"
#include "app/keyboard_hold.h"
#include "app/keyboard_map.h"
#include "app/persistence.h"
#include "engine/engine_view.h"
#include "engine/recorder.h"
#include "app/screen_picture.h"
#include "app/window_layout.h"
#include "app/window_wake.h"
#include "link/link_control.h"
#include "link/session/replay_control.h"
#include "screen/screen_store.h"

class QCheckBox;
class QKeyEvent;
class QMenu;
class QPainter;

namespace vr {

class CursorTool;
class LiveMeasurements;
class MeasureWindow;
class PanelSettings;
class EngineView;
class LiveMeasurements;
class MeasurementLog;
struct Mirror;
class HistoryBar;
class ReplayBar;
class SessionHistory;

class CvistarDlg;

// What the cursors, the measurement window and Export data read: the
// engine while the screen is live, the held record's settings and samples
// while one is shown.
class ShownEngineView final : public EngineView {
 public:
  explicit ShownEngineView(CvistarDlg& panel) : panel_(panel) {}
  bool snapshot(Mirror& out) override;
  bool spectrum(SpectrumCopy& out) override;

 private:
  CvistarDlg& panel_;
};

class CvistarDlg : public QDialog {
  Q_OBJECT
 public:
  // The window has no steady tick: it wakes when the render thread posts
  // (window_wake.h), and its clock runs only while something shown moves
  // with time: a file under review plays at these steps, a held record's
  // age and the bar below the screen, the counts of a recording in the
  // title, each at most at its period.
  static constexpr int review_step_ms = 30;
  static constexpr std::uint32_t held_bar_period_ms = 100;
  static constexpr std::uint32_t live_bar_period_ms = 500;
  static constexpr std::uint32_t title_period_ms = 250;

  // `engine` may be null: the window then shows the slots as they are.
  CvistarDlg(ScreenStore& screen, LinkControl& link, EngineView* engine, QWidget* parent = nullptr);
  ~CvistarDlg() override;

  // What the render thread posted: the status boxes and the notice, the
  // replay's position, the bars and the title when due, then the repaint
  // rule. Also run by the window's clock while it runs.
  void on_wake();
  // How many times on_wake ran for a post (not for the clock), and whether
  // the clock runs.
  std::uint64_t wake_count() const { return wake_count_; }
  bool clock_running() const { return clock_.isActive(); }
  // A step request of knob k (0..6), from its arrows or the wheel.
  void on_knob_step(int k, int requested);
  void on_save();
  // Saves the picture as Save would, without asking: in the folder saved
  // to last, a new dated name of the type saved last, never over a file.
  // Returns the path written; empty after a failure, which a box tells.
  std::string on_quick_save();
  void on_print();
  void on_about();
  // "Export data...": the channels on screen as a CSV file.
  void on_export();
  // "Record data...": every new record into a CSV file until stopped.
  void on_record();
  // Takes over a recording that runs already (--record); the window shows
  // it and ends it when it closes.
  void adopt_recording(std::unique_ptr<Recording> recording);
  const Recording* recording() const { return recording_.get(); }
  // "Stop recording": ends the recording and keeps its file.
  void end_recording();
  // "Log measurements...": a row of every reading per measured record into
  // a CSV file until stopped, through `source` (set before; none: the item
  // does nothing).
  void set_measurement_log_source(LiveMeasurements* source) { log_source_ = source; }
  void set_log_keep(std::vector<ProtectedFile> keep) { log_keep_ = std::move(keep); }
  void on_log_measurements();
  // Takes over a log that runs already (--log-measurements), attached to
  // the source; the window shows it and ends it when it closes.
  void adopt_measurement_log(std::shared_ptr<MeasurementLog> log);
  const MeasurementLog* measurement_log() const { return log_.get(); }
  // "Stop logging": ends the log and keeps its file.
  void end_measurement_log();
  // Closes the window as "Exit" does, first closing any dialog it opened.
  void close_from_outside();

  // Remembers size, zoom and folders in `settings` (may be null: nothing is
  // kept) and takes them from it now; call before the window is shown.
  void set_settings(PanelSettings* settings);
  PanelSettings* settings() const { return settings_; }
  // Shows the controls of a replayed capture (null hides them); `file`,
  // the capture, is named in the title and the status boxes' tooltips.
  void set_replay_control(ReplayControl* replay, const QString& file = {});
  // "Open...": a file dialog, read-only, for a capture, a recording or a
  // session; the file chosen goes to open_requested.
  void on_open();
  // "Set value...": a setting typed in the user's units, reached by presses.
  void on_set_value();
  // The statistics the measurement window shows (may be null: it shows none).
  void set_measurements(LiveMeasurements* measurements);
  MeasureWindow& measure_window() const { return *measure_window_; }
  // "Measurements" and Ctrl+M: shows the measurement window, or hides it.
  void toggle_measurements();
  // The run's files that "Record data..." must refuse to write into.
  void set_record_keep(std::vector<ProtectedFile> keep) { record_keep_ = std::move(keep); }
  // Drawn over the picture after it, with the picture's rectangle in the
  // screen view's coordinates (a 320 x 240 picture scaled into it).
  using ScreenOverlay = std::function<void(QPainter&, const QRectF& picture)>;
  void set_screen_overlay(ScreenOverlay overlay);

  // 1..4: the window grows (or shrinks) until the picture shows at that
  // whole-number scale; PanelSettings::fit_zoom: the picture fills the panel.
  void set_zoom(int zoom);
  // The scale the picture shows at in logical pixels (0 for "Fit").
  int zoom() const;
  void zoom_in();
  void zoom_out();

  QWidget* control(int id) const;
  QWidget* screen_view() const { return screen_view_; }
  // Where the picture lies in the screen view, in its logical pixels.
  QRectF picture_rect() const;
  // The notice over the picture; empty while an instrument is linked.
  const QString& link_notice() const { return notice_; }
  const PixelRect& panel_rect() const { return panel_rect_; }
  // How often the publish counter moved at a tick, how many of those
  // changed visible pixels (and were repainted), the rows they covered and
  // the device pixels invalidated for them.
  struct RepaintStats {
    std::uint64_t counter_moves = 0;
    std::uint64_t repaints = 0;
    std::uint64_t rows = 0;
    std::uint64_t pixels = 0;
  };
  const RepaintStats& repaint_stats() const { return repaint_stats_; }
  std::uint32_t last_seen_change_count() const { return last_seen_change_count_; }
  const std::array<int, 7>& dial_angle() const { return dial_angle_; }
  CursorTool& cursors() const { return *cursors_; }
  DialogBaseUnits base_units() const { return base_; }
  // The screen composed now for Save, with the cursors and their legend
  // and the persistence when asked, each pixel a `scale` x `scale` block
  // (1..4): the held record's while one is held.
  QImage picture_to_save(bool with_cursors, int scale, bool with_persistence = false);

  // ---- History, review and persistence ------------------------------------
  // The live session's history to look back through (null: none is kept,
  // no bar); it outlives the window. The bar shows under the screen from
  // then on.
  void set_history(SessionHistory* history);
  // What set_history makes of the history, given directly.
  void set_held_view(std::unique_ptr<HeldView> view);
  // Reviews the file `name` whose records the history holds now: held at
  // its first record, the bar playing through them; no "Live".
  void show_review(const QString& name);
  bool reviewing() const { return review_; }
  bool held() const { return held_; }
  // Holds the screen at the newest record; the session runs on behind it.
  void hold();
  // Back to the live screen at once (nothing while reviewing).
  void go_live();
  // `records` back (< 0) or on from the one shown, holding first when live.
  void step_history(int records);
  // Shows record `index`, held; one outside the span shows its nearer end.
  void seek_history(std::uint64_t index);
  std::uint64_t shown_record() const { return held_index_; }
  HistoryBar* history_bar() const { return history_bar_; }
  // The screen the picture shows: the live one, or the held record's.
  ScreenStore& shown_screen();
  // The held record's settings and samples; null while live.
  const Mirror* shown_mirror() const;
  bool held_spectrum(SpectrumCopy& out) const;
  EngineView* engine() const { return engine_; }
  // persistence_off, a number of records or persistence_infinite.
  void set_persistence(int depth);
  void clear_persistence();
  const Persistence& persistence() const { return persistence_; }
  // The picture as painted: the kept composed picture, with the
  // persistence over it when on.
  QImage painted_picture() const;

 public slots:
  void done(int result) override;

 signals:
  // The window is closing, whichever way (Exit, Escape, Ctrl+Q, the close box, a
  // signal, --exit-after), and the link has been told to stop.
  void closing();
  // "Open..." chose this file; the application opens it and says why it
  // cannot, while the session that runs goes on.
  void open_requested(const QString& path);

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  friend class ScreenView;
  // Draws what `exposed` (in the screen view) shows: the kept picture, the
  // black around it, the link notice and the overlay.
  void paint_screen(QPainter& painter, const QRegion& exposed);
  // At a whole-number scale of 2 or more, enlarges the composed picture
  // straight into the painter's image, where it can: one pass over the
  // device pixels, where enlarging into the scaled picture and copying
  // that would be two. False where it cannot.
  bool paint_enlarged(QPainter& painter, const QRegion& exposed, const QRectF& target);
  void paint_notice(QPainter& painter, const QRectF& picture);
  // Places the controls for the window's present size, and the picture.
  void lay_out();
  void fit_picture();
  WindowTemplate at_template() const;
  // The available room of the window's screen less the window's frame
  // (the style's, until the window has one of its own).
  PixelSize screen_room() const;
  void update_link_notice();
  void set_instrument_controls_active(bool active);
  // True once an instrument (or a replay) has sent its settings; `mirror`
  // then holds them.
  bool has_instrument_data(Mirror& mirror);
  // The box that refuses an export or a recording while nothing has arrived.
  void say_no_instrument(const QString& what);
  void remember_window();
  // Ctrl+S, Ctrl+P and the quick save's Ctrl+Shift+S.
  void add_file_shortcuts();
  static QKeySequence quick_save_keys();
  void create_controls();
  QWidget* create_control(const ControlTemplate& c);
  void send(std::uint8_t code);
  void act(const PanelAction& action);
  // A key event for the window or any of its controls; true when the key
  // is mapped, so that no control acts on it as well.
  bool key_event(const QKeyEvent& event);
  bool enter_key(QObject* watched, const QKeyEvent& event);
  void end_key_hold();
  void schedule_key_repeat();
  void key_repeat_tick();
  std::uint32_t key_now_ms() const { return static_cast<std::uint32_t>(key_clock_.elapsed()); }

  ScreenStore& screen_;
  LinkControl& link_;
  EngineView* engine_;
  QString open_folder_;  // where "Open..." opens: the folder of the last file opened
  QIcon icon_;
  DialogBaseUnits base_{};
  PixelRect panel_rect_{};
  PixelRect default_panel_rect_{};
  QSize default_size_;
  struct Placed {
    QWidget* widget;
    LayoutItem item;  // at the default size
  };
  std::vector<Placed> placed_;
  ScreenPicture picture_;
  RepaintStats repaint_stats_;
  PictureGeometry geometry_{};  // of the picture in the screen view, device pixels
  bool fit_ = false;
  ScreenOverlay overlay_;
  PanelSettings* settings_ = nullptr;
  QString notice_;
  std::uint32_t status_version_ = ~0u;
  std::int32_t shown_state_ = -1;
  bool instrument_controls_active_ = true;
  ReplayBar* replay_bar_ = nullptr;  // in the history bar, made for the first replay shown
  QString replay_file_;              // empty unless a capture is replayed
  std::uint32_t last_seen_change_count_ = 0;
  std::array<int, 7> dial_angle_{};
  std::map<int, QWidget*> controls_;
  QWidget* exit_button_ = nullptr;
  QCheckBox* connect_box_ = nullptr;
  QCheckBox* sync_box_ = nullptr;
  QWidget* screen_view_ = nullptr;
  // The PC's cursors over the picture, apart from the instrument's layers.
  CursorTool* cursors_ = nullptr;
  // A window of its own: its keys are its table's, not the panel's map.
  MeasureWindow* measure_window_ = nullptr;
  std::uint64_t wake_count_ = 0;
  std::unique_ptr<WindowWake> wake_;
  QTimer clock_;
  bool bar_due_ = true;              // the bar may show something new
  std::uint32_t title_shown_ms_ = 0;  // when the title last showed the counts
  // Runs the parts of on_wake that move with time, then sets the clock.
  void react();
  // The clock for the nearest of what moves with time; stopped for none.
  void schedule_clock();
  bool title_moves() const;
  // How often the history bar shows anew: a held record's age in tenths, live a few times a second.
  std::uint32_t bar_period_ms() const { return held_ || review_ ? held_bar_period_ms : live_bar_period_ms; }
  KeyboardHold keyboard_hold_;
  QTimer key_timer_;
  QElapsedTimer key_clock_;
  quint32 held_scan_code_ = 0;

  // The recording and the log, and what the window shows of them: the
  // title names their counts while they run; an error that ended one is
  // told once.
  void show_recording_status();
  SystemClock record_clock_;
  SystemClock set_clock_;  // the set's time-outs, on the wall clock as the link's
  std::unique_ptr<Recording> recording_;
  std::vector<ProtectedFile> record_keep_;
  QString plain_title_;
  bool recording_end_told_ = false;
  // The measurement log, shown in the title beside the recording.
  LiveMeasurements* log_source_ = nullptr;
  std::shared_ptr<MeasurementLog> log_;
  std::vector<ProtectedFile> log_keep_;
  bool log_end_told_ = false;

  // The history bar, the held record and the review of a file.
  void add_history_keys();
  void history_key(HistoryAction action);
  void add_history_menu_items(QMenu& menu);
  // The bar's state and text, each tick.
  void show_history_state();
  // Shows `index` (held); false when it is not held.
  bool show_held(std::uint64_t index);
  // The measurement window's "current" column: the held record's readings.
  void tell_measure_window();
  // The picture again from the screen it shows (the held one or the live
  // one), and the persistence over it.
  void update_picture(ScreenStore& from);
  void rebuild_persisted();
  // A file under review plays at its recorded times scaled by the speed.
  void review_tick();
  std::uint64_t review_record_at(std::int64_t ms) const;
  std::int64_t review_ms(std::uint64_t index) const;
  ShownEngineView shown_view_{*this};
  std::unique_ptr<HeldView> held_view_;
  HistoryBar* history_bar_ = nullptr;
  bool held_ = false;
  bool review_ = false;
  QString review_name_;
  std::uint64_t held_index_ = 0;
  ReplayControl review_control_;
  QElapsedTimer review_clock_;
  std::int64_t review_played_ms_ = 0;  // the file's time reached by playing
  std::int64_t review_clock_at_ = 0;   // review_clock_ when it was
  bool review_was_paused_ = false;     // at the last review step
  Persistence persistence_;
  QImage persisted_;  // the picture with the persistence, scaled as the picture is
  int wheel_rest_ = 0;
  std::uint32_t bar_shown_ms_ = 0;  // when the bar was last told what is shown
};

}  // namespace vr
