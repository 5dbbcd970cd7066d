// The bar under the screen for looking back: "Live" and "Hold", a step
// back and forward, the place of the shown record in the history (drag or
// click to go there) and its time. With a replayed capture it holds the
// capture's own controls (pause, speed, position) as well, shown while the
// screen is live: one slider at a time, the capture's or the history's.
// Reviewing a file it shows the capture controls over the file's timeline
// (play, speed, position) and no "Live", there being no instrument.
//
// The bar only asks; the window holds, steps and shows, then tells the bar
// what is shown (show_state).
#pragma once

#include <QWidget>

#include <cstdint>

#include "app/dialog_layout.h"
#include "engine/history.h"

class QLabel;
class QPushButton;
class QSlider;

namespace vr {

class ReplayBar;
struct ReplayControl;

// Under the screen, where the replay bar lay: two rows.
inline constexpr DialogRect history_bar_rect = {172, 302, 198, 32};

class HistoryBar : public QWidget {
  Q_OBJECT
 public:
  // The key events of the bar's controls pass through `key_filter` first,
  // so that a mapped key acts the same when one of them has the focus.
  HistoryBar(QObject& key_filter, QWidget* parent);

  // The capture's (or the review's) controls; null hides them.
  void set_replay(ReplayControl* replay);
  ReplayBar* replay_bar() const { return replay_; }
  void refresh_replay();

  struct State {
    bool history = false;  // a history to look back through: else the replay's row alone
    bool review = false;   // a file, no instrument: no "Live"
    bool held = false;
    HistorySpan span;
    std::uint64_t shown = 0;
    QString text;  // beside the record: its time, or "Live"
  };
  void show_state(const State& state);
  const State& state() const { return state_; }

  QPushButton* live_button() const { return live_; }
  QPushButton* hold_button() const { return hold_; }
  QSlider* position() const { return position_; }
  QLabel* time_label() const { return time_; }

 signals:
  void live_requested();
  void hold_requested();
  // `records` back (< 0) or forward (> 0) from the one shown.
  void step_requested(int records);
  void seek_requested(std::uint64_t index);

 protected:
  void wheelEvent(QWheelEvent* event) override;

 private:
  void place_rows();

  State state_;
  QPushButton* live_ = nullptr;
  QPushButton* hold_ = nullptr;
  QPushButton* back_ = nullptr;
  QPushButton* forward_ = nullptr;
  QLabel* time_ = nullptr;
  QSlider* position_ = nullptr;
  ReplayBar* replay_ = nullptr;
  bool replaying_ = false;
  int wheel_rest_ = 0;
};

// Wheel steps as the bar and the screen take them: one record a notch, up
// (away from the user) toward earlier records. `remainder` keeps the part
// of a notch a fine-grained wheel has turned.
int wheel_records(int angle_delta_y, int& remainder);

}  // namespace vr
