/*
 * Lets the user type a value and then drives the instrument towards it with key presses, one timer
 * tick at a time. on_set reads the text, resolves it against a fresh snapshot and, if that gives a
 * goal, puts a setter for it in setter_ and starts the timer. Each tick hands the setter the
 * latest state and sends the keys it asks for, until it reports done or failed and end clears up.
 * setter_ holds a value only during a run, so it also serves as the running flag.
 */
#include "app/set_value_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/set_value.h"
#include "engine/engine_view.h"
#include "link/link_control.h"
#include "link/mirror.h"

namespace vr {

SetValueDialog::SetValueDialog(LinkControl& link, EngineView& engine, Clock& clock, QWidget* parent)
    : QDialog(parent), link_(link), engine_(engine), clock_(clock) {
  setWindowTitle(tr("Set value"));
  what_ = new QComboBox(this);
  what_->setObjectName("what");
  // Added in table order, so an index in the box is also an index into set_value_choices.
  for (const SetValueChoice& c : set_value_choices) what_->addItem(QString::fromUtf8(c.label.data(), static_cast<int>(c.label.size())));
  value_ = new QLineEdit(this);
  value_->setObjectName("value");
  value_->setToolTip(tr("A number with an optional prefix and unit: 500mV, 0.2, 1ms, 20us"));
  status_ = new QLabel(this);
  status_->setObjectName("status");
  status_->setWordWrap(true);
  auto* form = new QFormLayout;
  form->addRow(tr("Setting:"), what_);
  form->addRow(tr("Value:"), value_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  set_ = buttons->addButton(tr("Set"), QDialogButtonBox::ApplyRole);
  set_->setObjectName("set");
  set_->setDefault(true);
  connect(set_, &QPushButton::clicked, this, &SetValueDialog::on_set);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(status_);
  layout->addWidget(buttons);
  // Connected once the list is filled: the first addItem already changes the index, at a point
  // where value_ does not exist yet.
  connect(what_, &QComboBox::currentIndexChanged, this, &SetValueDialog::show_current);
  timer_.setInterval(tick_ms);
  connect(&timer_, &QTimer::timeout, this, &SetValueDialog::tick);
  show_current();
}

void SetValueDialog::show_current() {
  Mirror m;
  if (!engine_.snapshot(m)) return;
  const auto i = static_cast<std::size_t>(std::max(0, what_->currentIndex()));
  value_->setText(QString::fromStdString(current_value_text(set_value_choices[i], m.state)));
}

// The refusals return before setter_ is touched, so a run already under way carries on after a bad
// entry.
void SetValueDialog::on_set() {
  const SetValueChoice& choice = set_value_choices[static_cast<std::size_t>(std::max(0, what_->currentIndex()))];
  const std::string text = value_->text().trimmed().toStdString();
  const auto request = read_set_value(choice, text);
  const QString label = QString::fromUtf8(choice.label.data(), static_cast<int>(choice.label.size()));
  if (!request) {
    const QString unit = choice.unit.empty() ? tr("divisions") : QString::fromUtf8(choice.unit.data(), static_cast<int>(choice.unit.size()));
    QMessageBox::warning(this, tr("Set value"),
                         tr("%1: \"%2\" is not a value in %3 (for example 500m%4 or 0.2).")
                             .arg(label, value_->text(), unit, choice.unit.empty() ? QString() : unit));
    return;
  }
  Mirror m;
  if (link_.connection_state.load() == connection_offline || !engine_.snapshot(m)) {
    QMessageBox::warning(this, tr("Set value"), tr("%1 cannot be set: no instrument linked.").arg(label));
    return;
  }
  Resolved r = resolve_setting(*request, m.state);
  if (!r.goal) {
    // For an out-of-range value this text is the subject of the message; otherwise it is the
    // reason, after the label.
    const QString why = QString::fromStdString(r.why);
    QMessageBox::warning(this, tr("Set value"),
                         r.refusal == Refusal::out_of_range
                             ? tr("%1 is out of range: %2 is beyond what the instrument can be set to.").arg(why, value_->text())
                             : tr("%1 cannot be set now: %2.").arg(label, why));
    return;
  }
  // Read before emplace destroys the old setter along with its goal.
  const QString replaced =
      setter_ ? tr(" (in place of %1, left where it stands)").arg(QString::fromStdString(setter_->goal().what)) : QString();
  setter_.emplace(std::move(*r.goal), clock_.now_ms());
  // Kept apart from the box, which the user may turn to another setting during the run.
  running_ = static_cast<std::size_t>(std::max(0, what_->currentIndex()));
  status_->setText(tr("Setting %1 to %2%3...").arg(QString::fromStdString(setter_->goal().what), value_->text(), replaced));
  // Started before the first tick, which may end the run at once and has to be able to stop the
  // timer.
  timer_.start();
  tick();  // the first press at once, not a tick later
}

void SetValueDialog::tick() {
  if (!setter_) return timer_.stop();
  Mirror m;
  if (!engine_.snapshot(m)) return end(false, tr("%1 did not follow: no instrument state to read").arg(QString::fromStdString(setter_->goal().what)));
  SetStep step = setter_->step(m.state, clock_.now_ms());
  if (step.kind == SetStep::press) {
    for (int k = 0; k < step.count; ++k) {
      const KeyPress p = press_key(link_, step.codes[static_cast<std::size_t>(k)]);
      if (p.cause == KeyPress::offline) {
        // Rewritten as a failure so that the branch below ends the run with this text.
        step.kind = SetStep::failed;
        step.failure = setter_->goal().what + " did not follow: no instrument linked";
        break;
      }
      if (p.cause == KeyPress::queue_full) {
        // The rest of this step's codes are not sent, but the run stays on: the setter is told,
        // and the next tick asks it again.
        setter_->press_refused();
        break;
      }
    }
  }
  if (step.kind == SetStep::done) {
    // Said as the screen shows it: the nearest step to what was typed.
    const QString shown = QString::fromStdString(current_value_text(set_value_choices[running_], m.state));
    // Skipped when the box has moved to another setting, whose text this would overwrite.
    if (static_cast<std::size_t>(what_->currentIndex()) == running_) value_->setText(shown);
    end(true, tr("%1 holds at %2.").arg(QString::fromStdString(setter_->goal().what), shown));
  } else if (step.kind == SetStep::failed) {
    end(false, QString::fromStdString(step.failure));
  }
}

void SetValueDialog::end(bool held, const QString& text) {
  // The warning below runs its own event loop, so timer and setter are cleared first; otherwise
  // ticks would go on behind the open box.
  timer_.stop();
  setter_.reset();
  status_->setText(text);
  emit finished_set(held, text);
  if (!held) QMessageBox::warning(this, tr("Set value"), text);
}

}  // namespace vr
