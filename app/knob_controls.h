// The panel's own controls: the up-down arrows of a knob, the dial beside
// it, the "+" and "-" keys that repeat while held, and the status boxes
// that only the window's timer sets.
#pragma once

#include <QCheckBox>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QWidget>

#include <functional>

#include "app/hold_repeat.h"
#include "app/knob_input.h"

namespace vr {

// Two arrow buttons. A press steps at once; holding an arrow repeats the
// step after a short delay, faster the longer it is held. The wheel steps
// one per notch. Steps are positive for the up and the right arrow.
class UpDownControl : public QWidget {
  Q_OBJECT
 public:
  static constexpr int repeat_delay_ms = arrow_repeat_delay_ms;
  static constexpr int repeat_interval_ms = arrow_repeat_interval_ms;

  UpDownControl(bool horizontal, QWidget* parent);

 signals:
  void step_requested(int d);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  void arrow_pressed(int direction);
  void arrow_released();
  void repeat();

  bool horizontal_;
  QToolButton* forward_;   // up or right
  QToolButton* backward_;  // down or left
  QTimer repeat_timer_;
  QElapsedTimer held_;
  int direction_ = 0;
  WheelSteps wheel_;
};

// The owner-drawn dial: an ellipse with a square and a star turned to the
// knob's position. It takes no clicks; the wheel over it steps the knob.
class DialButton : public QWidget {
  Q_OBJECT
 public:
  DialButton(const int& angle, QWidget* parent);

 signals:
  void step_requested(int d);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  const int& angle_;
  WheelSteps wheel_;
};

// "+" or "-": sends its code when the pointer presses it and the repeat
// code while it stays pressed. Keyboard focus alone sends nothing.
class HoldButton : public QPushButton {
  Q_OBJECT
 public:
  HoldButton(const QString& text, KeyCode press_code, KeyCode repeat_code,
             std::function<void(KeyCode)> send, QWidget* parent);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  std::uint32_t now_ms() const { return static_cast<std::uint32_t>(clock_.elapsed()); }
  void schedule();
  void tick();

  HoldRepeat hold_;
  std::function<void(KeyCode)> send_;
  QTimer timer_;
  QElapsedTimer clock_;
};

// A check box that only the window's timer sets: an indicator, so it takes
// neither the focus nor a press and draws no hover or pressed look. Its
// tooltip still shows.
class StatusBox : public QCheckBox {
  Q_OBJECT
 public:
  StatusBox(const QString& text, QWidget* parent);

 protected:
  bool hitButton(const QPoint&) const override { return false; }
  void nextCheckState() override {}
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace vr
