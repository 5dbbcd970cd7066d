// The front-panel window: the instrument screen in its panel, the keys and
// knobs, the link status boxes, "Save", "Print" and "Exit", the keyboard
// map (keyboard_map.h) and, in the context menu, the About box and the
// waveform data export.
//
// The window shares with the threads only the screen store (slots, lock,
// publish counter) and the link control record (connection state, key
// pair, stop request); both outlive the threads, which the window stops and
// its owner joins when it closes.
#pragma once

#include <QBasicTimer>
#include <QDialog>
#include <QElapsedTimer>
#include <QIcon>
#include <QTimer>

#include <array>
#include <cstdint>
#include <map>

#include "app/dialog_layout.h"
#include "app/keyboard_hold.h"
#include "app/recorder.h"
#include "link/link_control.h"
#include "screen/screen_store.h"

class QCheckBox;
class QKeyEvent;
class QPainter;

namespace vr {

class CursorTool;
class PanelThreads;

class CvistarDlg : public QDialog {
  Q_OBJECT
 public:
  static constexpr int timer_period_ms = 30;

  // `threads` may be null: the window then shows the slots as they are.
  CvistarDlg(ScreenStore& screen, LinkControl& link, PanelThreads* threads, QWidget* parent = nullptr);
  ~CvistarDlg() override;

  // One tick of the 30 ms timer: the status boxes, then the repaint rule.
  void on_timer();
  // A step request of knob k (0..6), from its arrows or the wheel.
  void on_knob_step(int k, int requested);
  void on_save();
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
  // Closes the window as "Exit" does, first closing any dialog it opened.
  void close_from_outside();
  // Waits for the threads that closing the window asked to end.
  void join_threads();

  QWidget* control(int id) const;
  const PixelRect& panel_rect() const { return panel_rect_; }
  std::uint32_t last_seen_change_count() const { return last_seen_change_count_; }
  const std::array<int, 7>& dial_angle() const { return dial_angle_; }
  CursorTool& cursors() const { return *cursors_; }
  DialogBaseUnits base_units() const { return base_; }

 public slots:
  void done(int result) override;

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;
  void timerEvent(QTimerEvent* event) override;

 private:
  friend class ScreenView;
  // Draws the composed slots onto `painter` across `target`.
  void paint_screen(QPainter& painter, const QRect& target);
  void create_controls();
  QWidget* create_control(const ControlTemplate& c);
  void send(std::uint8_t code);
  void act(const PanelAction& action);
  // A key event for the window or any of its controls; true when the key
  // is mapped, so that no control acts on it as well.
  bool key_event(const QKeyEvent& event);
  void end_key_hold();
  void schedule_key_repeat();
  void key_repeat_tick();
  std::uint32_t key_now_ms() const { return static_cast<std::uint32_t>(key_clock_.elapsed()); }
  // Asks before replacing an existing file; true to go on.
  bool confirm_replace(const QString& path);
  void show_failure(const std::string& text);

  ScreenStore& screen_;
  LinkControl& link_;
  PanelThreads* threads_;
  QIcon icon_;
  DialogBaseUnits base_{};
  PixelRect panel_rect_{};
  std::uint32_t last_seen_change_count_ = 0;
  std::array<int, 7> dial_angle_{};
  std::map<int, QWidget*> controls_;
  QCheckBox* connect_box_ = nullptr;
  QCheckBox* sync_box_ = nullptr;
  std::uint32_t status_version_ = 0;  // of the link status shown in Connect's tooltip
  QWidget* screen_view_ = nullptr;
  // The PC's cursors over the picture, apart from the instrument's layers.
  CursorTool* cursors_ = nullptr;
  QBasicTimer timer_;
  bool threads_started_ = false;
  KeyboardHold keyboard_hold_;
  QTimer key_timer_;
  QElapsedTimer key_clock_;
  quint32 held_scan_code_ = 0;

  // The recording, and what the window shows of it: the title names the
  // records and bytes while it runs; an error that ended it is told once.
  void show_recording_status();
  SystemClock record_clock_;
  std::unique_ptr<Recording> recording_;
  QString plain_title_;
  bool recording_end_told_ = false;
};

}  // namespace vr
