// The controls of a replayed capture, below the screen: pause, the speed,
// the position in the capture (drag or click to jump) and the time. They
// write the replay's requests into its control record; the window shows
// where the replay is when it moves.
#pragma once

#include <QWidget>

#include "app/dialog_layout.h"

class QComboBox;
class QLabel;
class QPushButton;
class QSlider;

namespace vr {

struct ReplayControl;

// Where the bar goes in the template, below the screen where it has room.
inline constexpr DialogRect replay_bar_rect = {172, 302, 198, 32};

class ReplayBar : public QWidget {
  Q_OBJECT
 public:
  // The key events of the bar's controls pass through `key_filter` first,
  // so that a mapped key acts the same when one of them has the focus.
  ReplayBar(QObject& key_filter, QWidget* parent);

  // Shows the speed nearest the replay's and its pause, then the bar; null
  // hides it, and its controls then ask for nothing.
  void set_control(ReplayControl* replay);
  // The position and time where the replay is; left alone while the
  // handle is held, as the user's drag shows there.
  void refresh();

 signals:
  // The user asked the replay for a pause, a speed or a jump.
  void asked();

 private:
  ReplayControl* replay_ = nullptr;
  QPushButton* pause_ = nullptr;
  QComboBox* speed_ = nullptr;
  QSlider* position_ = nullptr;
  QLabel* time_ = nullptr;
};

}  // namespace vr
