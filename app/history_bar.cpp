/*
 * Turns clicks, drags and wheel turns into requests for a record, and draws the state the window
 * hands back. The controls do not change the held state themselves: they emit signals, and
 * show_state is what moves the buttons, slider and time to a new state. The last state given is
 * kept, since its span turns a slider position into a record number. The history's slider and the
 * replay bar share one grid row, and place_rows chooses between them whenever the state or the
 * replay changes.
 */
#include "app/history_bar.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QWheelEvent>

#include <algorithm>
#include <functional>

#include "app/replay_bar.h"

namespace vr {
namespace {

// A slider that goes to the point clicked, not a page toward it, and
// whose wheel steps records as over the rest of the bar (`on_wheel`), not
// a slider's page of them.
class JumpSlider final : public QSlider {
 public:
  using QSlider::QSlider;
  std::function<void(QWheelEvent*)> on_wheel;

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton) {
      QStyleOptionSlider option;
      initStyleOption(&option);
      const QRect handle = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
      if (!handle.contains(event->position().toPoint())) {
        const QRect groove = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
        // The handle's left edge can travel the groove less one handle width, and half a handle is
        // taken off to centre it on the pointer. With a groove of 200 from 0 and a handle of 20, a
        // click at 100 gives 90 of 180, the middle of the range.
        const int span = std::max(1, groove.width() - handle.width());
        const int x = static_cast<int>(event->position().x()) - groove.x() - handle.width() / 2;
        setSliderPosition(QStyle::sliderValueFromPosition(minimum(), maximum(), std::clamp(x, 0, span), span));
        // The handle is under the pointer now: a drag from here moves it.
      }
    }
    QSlider::mousePressEvent(event);
  }
  void wheelEvent(QWheelEvent* event) override {
    if (on_wheel) on_wheel(event);
    // Accepted even without a handler: passed on to the parent bar, the same turn would be counted
    // twice.
    event->accept();
  }
};

}  // namespace

int wheel_records(int angle_delta_y, int& remainder) {
  // 120 is one notch of a common wheel.
  remainder += angle_delta_y;
  // Division drops toward zero, so parts of a notch add up in either direction. Three turns of -50
  // make -150: one notch down, -30 left over, and +1 returned, one record newer. Turning up gives
  // negative steps, toward older records.
  const int notches = remainder / 120;
  remainder -= notches * 120;
  return -notches;
}

HistoryBar::HistoryBar(QObject& key_filter, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("history_bar"));
  live_ = new QPushButton(tr("Live"), this);
  live_->setCheckable(true);
  live_->setToolTip(tr("Back to the live screen (L)"));
  hold_ = new QPushButton(tr("Hold"), this);
  hold_->setCheckable(true);
  hold_->setToolTip(tr("Hold the screen and look back through the session's records (L);\n"
                       "the instrument runs on and its keys still work"));
  back_ = new QPushButton(QStringLiteral("◀"), this);
  back_->setToolTip(tr("One record back (, or the wheel; Home: the oldest)"));
  forward_ = new QPushButton(QStringLiteral("▶"), this);
  forward_->setToolTip(tr("One record on (. or the wheel; End: the newest)"));
  // As narrow as their words: the record's time needs the room.
  for (QPushButton* b : {live_, hold_, back_, forward_}) {
    b->setAutoDefault(false);
    // Reached by Tab only, so a click does not take the keyboard focus from where it was.
    b->setFocusPolicy(Qt::TabFocus);
    b->setFixedWidth(b->fontMetrics().horizontalAdvance(b->text()) + 14);
  }
  time_ = new QLabel(this);
  time_->setObjectName(QStringLiteral("history_time"));
  auto* slider = new JumpSlider(Qt::Horizontal, this);
  slider->on_wheel = [this](QWheelEvent* event) { wheelEvent(event); };
  position_ = slider;
  position_->setObjectName(QStringLiteral("history_position"));
  position_->setToolTip(tr("The records kept: drag or click to go to one"));
  replay_ = new ReplayBar(key_filter, this);
  replay_->hide();

  // A checkable button has already flipped itself when `clicked` arrives. It is set back before
  // the request goes out, so a request that changes nothing leaves the right button lit, and a
  // show_state made in answer has the last word.
  connect(live_, &QPushButton::clicked, this, [this] {
    live_->setChecked(!state_.held);  // the window's state decides (show_state)
    emit live_requested();
  });
  connect(hold_, &QPushButton::clicked, this, [this] {
    hold_->setChecked(state_.held);
    emit hold_requested();
  });
  connect(back_, &QPushButton::clicked, this, [this] { emit step_requested(-1); });
  connect(forward_, &QPushButton::clicked, this, [this] { emit step_requested(+1); });
  // A drag shows each record it passes; a click, a key or the wheel on the
  // slider the one it lands on.
  const auto seek = [this](int value) {
    if (state_.span.empty()) return;
    // Slider positions count from the oldest record kept: with a span starting at 500, position 20
    // asks for record 520.
    emit seek_requested(state_.span.first + static_cast<std::uint64_t>(std::max(value, 0)));
  };
  connect(position_, &QSlider::sliderMoved, this, seek);
  // At this signal Qt has moved the slider's position but not yet its value, hence
  // sliderPosition(). SliderMove is left out because drags come through sliderMoved and a jump to
  // the clicked point through sliderPressed.
  connect(position_, &QSlider::actionTriggered, this, [this, seek](int action) {
    if (action != QAbstractSlider::SliderMove) seek(position_->sliderPosition());
  });
  connect(position_, &QSlider::sliderPressed, this, [this, seek] { seek(position_->sliderPosition()); });

  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(3);
  grid->setVerticalSpacing(2);
  auto* top = new QHBoxLayout;
  top->setSpacing(3);
  for (QPushButton* b : {live_, hold_}) top->addWidget(b);
  top->addSpacing(2);
  for (QPushButton* b : {back_, forward_}) top->addWidget(b);
  top->addSpacing(2);
  top->addWidget(time_, 1);
  grid->addLayout(top, 0, 0);
  grid->addWidget(position_, 1, 0);
  grid->addWidget(replay_, 1, 0);
  // Key events go to the widget with the focus, so the filter is needed on each control as well as
  // on the bar. The replay bar was given it when made.
  for (QWidget* w : {static_cast<QWidget*>(this), static_cast<QWidget*>(live_), static_cast<QWidget*>(hold_),
                     static_cast<QWidget*>(back_), static_cast<QWidget*>(forward_),
                     static_cast<QWidget*>(position_)})
    w->installEventFilter(&key_filter);
  // Must stay last: it touches all the widgets made above, the replay bar included.
  show_state(state_);
}

void HistoryBar::set_replay(ReplayControl* replay) {
  replaying_ = replay != nullptr;
  replay_->set_control(replay);  // shows or hides it
  // After set_control, whose own showing of the bar would be wrong while a record is held.
  place_rows();
}

void HistoryBar::refresh_replay() {
  if (replaying_) replay_->refresh();
}

void HistoryBar::place_rows() {
  // The capture's slider while live (or in review, where it is the file's
  // timeline), the history's while held.
  const bool replay_row = replaying_ && (state_.review || !state_.held);
  replay_->setVisible(replay_row);
  position_->setVisible(!replay_row && state_.history);
}

void HistoryBar::show_state(const State& state) {
  state_ = state;
  live_->setVisible(state.history && !state.review);
  hold_->setVisible(state.history && !state.review);
  for (QWidget* w : {static_cast<QWidget*>(back_), static_cast<QWidget*>(forward_), static_cast<QWidget*>(time_)})
    w->setVisible(state.history);
  live_->setChecked(!state.held && !state.review);
  hold_->setChecked(state.held && !state.review);
  const bool any = !state.span.empty();
  // `end` is one past the newest record. For a span of 100 to 150, Back goes off at 100 and
  // Forward at 149. While live, Back works and Forward does not, the screen being past the newest
  // already.
  back_->setEnabled(any && (!state.held || state.shown > state.span.first));
  forward_->setEnabled(any && state.held && state.shown + 1 < state.span.end);
  hold_->setEnabled(any || state.held);
  const int last = any ? static_cast<int>(std::min<std::uint64_t>(state.span.end - state.span.first - 1, 0x7FFFFFFF)) : 0;
  // While the user holds the handle, range and value stay as they are; new records would otherwise
  // pull it from under the pointer.
  if (!position_->isSliderDown()) {
    const QSignalBlocker quiet(position_);
    position_->setRange(0, last);
    position_->setPageStep(std::max(1, last / 10));
    // A held record that has since dropped out of the history is shown at the oldest end; while
    // live the handle rests on the newest.
    const std::uint64_t at = state.held ? std::clamp(state.shown, state.span.first, state.span.end - 1)
                                        : (any ? state.span.end - 1 : 0);
    position_->setValue(any ? static_cast<int>(std::min<std::uint64_t>(at - state.span.first, 0x7FFFFFFF)) : 0);
  }
  position_->setEnabled(any);
  if (time_->text() != state.text) time_->setText(state.text);
  place_rows();
}

void HistoryBar::wheelEvent(QWheelEvent* event) {
  // The slider forwards its wheel events here, so one remainder serves the whole bar. A turn short
  // of a notch is kept in it and asks for nothing yet.
  if (const int n = wheel_records(event->angleDelta().y(), wheel_rest_); n != 0) emit step_requested(n);
  event->accept();
}

}  // namespace vr
