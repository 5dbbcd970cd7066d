/*
 * Turns presses, holds and wheel turns on the panel's controls into knob steps and key codes, and
 * paints the dial and the status boxes. Arrows and wheels end in step_requested, while a
 * HoldButton calls the function it was given. Both kinds of hold run on a timer that starts with
 * the press and, at each timeout, checks that the button is still down before repeating.
 */
#include "app/knob_controls.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPolygon>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QWheelEvent>

#include "app/dial_geometry.h"

namespace vr {

UpDownControl::UpDownControl(bool horizontal, QWidget* parent)
    : QWidget(parent),
      horizontal_(horizontal),
      forward_(new QToolButton(this)),
      backward_(new QToolButton(this)) {
  forward_->setArrowType(horizontal ? Qt::RightArrow : Qt::UpArrow);
  backward_->setArrowType(horizontal ? Qt::LeftArrow : Qt::DownArrow);
  for (QToolButton* b : {forward_, backward_}) {
    b->setFocusPolicy(Qt::NoFocus);
    b->setAutoRaise(false);
  }
  connect(forward_, &QToolButton::pressed, this, [this] { arrow_pressed(+1); });
  connect(backward_, &QToolButton::pressed, this, [this] { arrow_pressed(-1); });
  connect(forward_, &QToolButton::released, this, &UpDownControl::arrow_released);
  connect(backward_, &QToolButton::released, this, &UpDownControl::arrow_released);
  repeat_timer_.setSingleShot(false);
  connect(&repeat_timer_, &QTimer::timeout, this, &UpDownControl::repeat);
}

void UpDownControl::resizeEvent(QResizeEvent*) {
  const int w = width();
  const int h = height();
  // With an odd size the second button takes the spare pixel, so the two leave no gap: a width of
  // 15 splits into 7 and 8.
  if (horizontal_) {
    backward_->setGeometry(0, 0, w / 2, h);
    forward_->setGeometry(w / 2, 0, w - w / 2, h);
  } else {
    forward_->setGeometry(0, 0, w, h / 2);
    backward_->setGeometry(0, h / 2, w, h - h / 2);
  }
}

void UpDownControl::arrow_pressed(int direction) {
  direction_ = direction;
  // Restarted at each press, because the size of a repeated step grows with the time since this
  // one.
  held_.start();
  emit step_requested(direction);
  repeat_timer_.start(repeat_delay_ms);
}

void UpDownControl::arrow_released() {
  repeat_timer_.stop();
  direction_ = 0;
}

// A timeout that finds no direction set, or the arrow no longer down, ends the repeat without a
// step.
void UpDownControl::repeat() {
  QToolButton* arrow = direction_ > 0 ? forward_ : backward_;
  if (direction_ == 0 || !arrow->isDown()) {
    repeat_timer_.stop();
    return;
  }
  // The first timeout came after the longer delay; from here on the timer runs at the short
  // interval. The down arrow held for 2500 ms then emits -1 * 5 = -5.
  repeat_timer_.setInterval(repeat_interval_ms);
  emit step_requested(direction_ * arrow_step_for_hold(static_cast<std::uint32_t>(held_.elapsed())));
}

void UpDownControl::wheelEvent(QWheelEvent* event) {
  const QPoint delta = event->angleDelta();
  // Sideways movement counts only when there is no vertical one. Part of a notch stays in wheel_:
  // two events of 60 give 0, then 1.
  const int steps = wheel_.take(delta.y() != 0 ? delta.y() : delta.x());
  if (steps != 0) emit step_requested(steps);
  event->accept();
}

// Only a reference to the angle is kept, so the int must outlive the widget. Nothing here notices
// a change to it: whoever changes the angle must also ask for a repaint.
DialButton::DialButton(const int& angle, QWidget* parent) : QWidget(parent), angle_(angle) {
  setFocusPolicy(Qt::NoFocus);
}

void DialButton::paintEvent(QPaintEvent*) {
  const DialShape shape = dial_shape(DialRect{0, 0, width(), height()}, angle_);
  QPainter p(this);
  // One pixel, like the window system's default pen; greyed while inactive.
  p.setPen(QPen(isEnabled() ? QColor(Qt::black) : palette().color(QPalette::Disabled, QPalette::WindowText), 0));
  // The brush fills all three shapes, so their order matters: the square covers part of the
  // ellipse, and the star is drawn over both.
  p.setBrush(isEnabled() ? QColor(Qt::white) : palette().color(QPalette::Disabled, QPalette::Base));
  // The shape's rectangle excludes its right and bottom edge; Qt's outline
  // of a w x h rectangle covers w + 1 pixels.
  p.drawEllipse(QRect(shape.ellipse.left, shape.ellipse.top, shape.ellipse.right - shape.ellipse.left - 1,
                      shape.ellipse.bottom - shape.ellipse.top - 1));
  QPolygon square;
  for (const DialPoint& pt : shape.square) square << QPoint(pt.x, pt.y);
  p.drawPolygon(square);
  QPolygon star;
  for (const DialPoint& pt : shape.star) star << QPoint(pt.x, pt.y);
  p.drawPolygon(star);
}

void DialButton::wheelEvent(QWheelEvent* event) {
  const QPoint delta = event->angleDelta();
  const int steps = wheel_.take(delta.y() != 0 ? delta.y() : delta.x());
  if (steps != 0) emit step_requested(steps);
  event->accept();
}

HoldButton::HoldButton(const QString& text, KeyCode press_code, KeyCode repeat_code,
                       std::function<void(KeyCode)> send, QWidget* parent)
    : QPushButton(text, parent), hold_(press_code, repeat_code), send_(std::move(send)) {
  // A click leaves the keyboard focus where it was: Enter and Space on a
  // focused "+" or "-" send nothing, so focus there would only mislead.
  setFocusPolicy(Qt::TabFocus);
  // Each timeout is armed anew by schedule(), since the wait differs between the first repeat and
  // the later ones.
  timer_.setSingleShot(true);
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, &HoldButton::tick);
  clock_.start();
}

void HoldButton::mousePressEvent(QMouseEvent* event) {
  QPushButton::mousePressEvent(event);
  // The base class has already handled the press, so isDown() tells whether it took effect.
  if (event->button() != Qt::LeftButton || !isDown()) return;
  send_(hold_.press(now_ms()));
  schedule();
}

void HoldButton::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    // The hold ends before the base class emits its signals, so no repeat can follow the release.
    hold_.release();
    timer_.stop();
  }
  QPushButton::mouseReleaseEvent(event);
}

void HoldButton::schedule() {
  // An overdue repeat gives a wait of 0 and fires on the next pass of the event loop.
  if (hold_.held()) timer_.start(static_cast<int>(hold_.wait_ms(now_ms())));
}

// A press at 1000 is due at 1330; a tick at 1335 sends the repeat code and sets the next for 1435.
// A tick that comes early sends nothing and is armed again for the rest. Once the pointer has slid
// off, the hold is over, and only a new press starts another.
void HoldButton::tick() {
  if (const auto code = hold_.tick(now_ms(), isDown())) send_(*code);
  schedule();
}

StatusBox::StatusBox(const QString& text, QWidget* parent) : QCheckBox(text, parent) { setFocusPolicy(Qt::NoFocus); }

void StatusBox::paintEvent(QPaintEvent*) {
  QStylePainter painter(this);
  QStyleOptionButton option;
  initStyleOption(&option);
  // Only the hover, pressed and focus flags are cleared; the checked and enabled states still
  // show.
  option.state &= ~(QStyle::State_MouseOver | QStyle::State_Sunken | QStyle::State_HasFocus);
  painter.drawControl(QStyle::CE_CheckBox, option);
}

}  // namespace vr
