/*
 * Lets the user pause a replay, change its speed and jump within it, through a ReplayControl
 * shared with the replay. Handlers store the request in the control and then emit asked; without a
 * control they store nothing. In the other direction, refresh copies length, position and end
 * state to the slider and the time label, so it has to be called repeatedly for the bar to follow
 * the replay. set_control attaches a control and shows the bar, or hides it when given null.
 */
#include "app/replay_bar.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProxyStyle>
#include <QPushButton>
#include <QSlider>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "link/session/replay_control.h"

namespace vr {
namespace {

// "m:ss", or "h:mm:ss" from an hour on.
QString clock_text(std::int64_t ms) {
  // Negative times count as zero and part seconds are dropped: 3725000 ms is 3725 s, shown as
  // 1:02:05.
  const std::int64_t s = std::max<std::int64_t>(ms, 0) / 1000;
  if (s >= 3600)
    return QStringLiteral("%1:%2:%3").arg(s / 3600).arg(s / 60 % 60, 2, 10, QChar('0')).arg(s % 60, 2, 10, QChar('0'));
  return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QChar('0'));
}

constexpr std::array<double, 5> replay_speeds = {0.5, 1.0, 2.0, 4.0, 8.0};

QString speed_text(double v) { return v == 0.5 ? QStringLiteral("½ ×") : QStringLiteral("%1 ×").arg(v); }

// A left click on the groove puts the handle where it was clicked, and
// holds it there as a drag, rather than moving it by a page.
class JumpToClickStyle final : public QProxyStyle {
 public:
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returned) const override {
    if (hint == QStyle::SH_Slider_AbsoluteSetButtons) return Qt::LeftButton;
    return QProxyStyle::styleHint(hint, option, widget, returned);
  }
};

}  // namespace

ReplayBar::ReplayBar(QObject& key_filter, QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(4);
  pause_ = new QPushButton(tr("Pause"), this);
  pause_->setCheckable(true);
  pause_->setToolTip(tr("Pause or resume the replayed capture"));
  // toggled also fires when set_control changes the button's state, which keeps the caption right
  // but emits asked as well.
  connect(pause_, &QPushButton::toggled, this, [this](bool on) {
    if (replay_ == nullptr) return;
    replay_->paused.store(on);
    pause_->setText(on ? tr("Resume") : tr("Pause"));
    emit asked();
  });
  speed_ = new QComboBox(this);
  speed_->setObjectName(QStringLiteral("replay_speed"));
  for (double v : replay_speeds) speed_->addItem(speed_text(v), v);
  speed_->setToolTip(tr("Replay speed"));
  // activated comes only from the user's choice, so selecting an entry in set_control does not
  // write a rounded speed back.
  connect(speed_, &QComboBox::activated, this, [this](int index) {
    if (replay_ == nullptr) return;
    const double v = speed_->itemData(index).toDouble();
    replay_->speed.store(std::clamp(v, ReplayControl::min_speed, ReplayControl::max_speed));
    emit asked();
  });
  position_ = new QSlider(Qt::Horizontal, this);
  // setStyle does not take ownership; with the slider as parent, the style is deleted along with
  // it.
  auto* jump_style = new JumpToClickStyle;
  jump_style->setParent(position_);
  position_->setStyle(jump_style);
  position_->setToolTip(tr("Position in the capture: drag or click to jump"));
  // A jump is asked for once the user lets go of the handle or the click,
  // or on a key.
  connect(position_, &QSlider::sliderReleased, this, [this] {
    if (replay_ == nullptr) return;
    replay_->seek_to_ms.store(position_->value());
    emit asked();
  });
  // This signal arrives before the slider's value is updated, so the target is read from
  // sliderPosition. SliderMove is left out because a drag or click on the groove seeks on release.
  connect(position_, &QSlider::actionTriggered, this, [this](int action) {
    if (replay_ == nullptr || action == QAbstractSlider::SliderMove) return;
    replay_->seek_to_ms.store(position_->sliderPosition());
    emit asked();
  });
  connect(position_, &QSlider::sliderMoved, this, [this](int ms) {
    time_->setText(clock_text(ms) + QStringLiteral(" / ") + clock_text(position_->maximum()));
  });
  time_ = new QLabel(this);
  row->addWidget(pause_);
  row->addWidget(speed_);
  row->addWidget(position_, 1);
  row->addWidget(time_);
  // Has to come after the widgets are created, as only children that exist by now get the filter.
  for (QWidget* w : findChildren<QWidget*>()) w->installEventFilter(&key_filter);
}

void ReplayBar::set_control(ReplayControl* replay) {
  // Only the pointer is kept, so the control must stay alive until another one or null is set.
  replay_ = replay;
  if (replay_ == nullptr) {
    hide();
    return;
  }
  const double speed = replay_->speed.load();
  // A speed from the command line that the list lacks joins it in order.
  if (speed_->findData(speed) < 0 && speed >= ReplayControl::min_speed && speed <= ReplayControl::max_speed) {
    // A speed of 3 goes in at index 3, between 2 and 4. One outside the allowed range is not
    // added; the nearest entry is selected instead.
    int at = 0;
    while (at < speed_->count() && speed_->itemData(at).toDouble() < speed) ++at;
    speed_->insertItem(at, speed_text(speed), speed);
  }
  int nearest = 0;
  for (int i = 0; i < speed_->count(); ++i)
    if (std::abs(speed_->itemData(i).toDouble() - speed) < std::abs(speed_->itemData(nearest).toDouble() - speed))
      nearest = i;
  speed_->setCurrentIndex(nearest);
  pause_->setChecked(replay_->paused.load());
  show();
}

void ReplayBar::refresh() {
  if (replay_ == nullptr) return;
  const std::int64_t length = std::max<std::int64_t>(replay_->length_ms.load(), 0);
  const std::int64_t at = std::clamp<std::int64_t>(replay_->position_ms.load(), 0, length);
  // The slider counts in int milliseconds, which reach about 24.8 days; longer captures are capped
  // there, though the label still shows their full length.
  constexpr std::int64_t slider_limit = 0x7FFFFFFF;
  position_->setRange(0, static_cast<int>(std::min(length, slider_limit)));
  position_->setPageStep(std::max(1, position_->maximum() / 10));
  // While the handle is held, the user's position and the label set by sliderMoved are left alone.
  // Otherwise setValue moves the handle without causing a seek, since it emits neither
  // sliderReleased nor actionTriggered.
  if (!position_->isSliderDown()) {
    position_->setValue(static_cast<int>(std::min(at, slider_limit)));
    const bool ended = replay_->ended.load();
    time_->setText(ended ? tr("replay ended") : clock_text(at) + QStringLiteral(" / ") + clock_text(length));
  }
}

}  // namespace vr
