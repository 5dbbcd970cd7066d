// The window's "Set value..." dialog: the user picks a setting, types a
// value in its units and presses Set; the dialog reaches it by the presses
// a user would make (the instrument setter, stepped on this thread's timer
// and judged on the engine's mirrored state, as the remote set commands
// are) and says when it holds. A refusal or a failure is shown in a box
// naming it. One set runs at a time: a second Set replaces the one running,
// whose presses so far stay made. The dialog stays open for the next value.
#pragma once

#include <QDialog>
#include <QTimer>

#include <cstddef>
#include <optional>

#include "engine/instrument_setter.h"
#include "link/clock.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace vr {

class EngineView;
struct LinkControl;

class SetValueDialog final : public QDialog {
  Q_OBJECT

 public:
  // How often the running set looks at the mirror.
  static constexpr int tick_ms = 20;

  SetValueDialog(LinkControl& link, EngineView& engine, Clock& clock, QWidget* parent = nullptr);

  bool setting() const { return setter_.has_value(); }

 signals:
  // A set ended: held, or failed with what did not follow.
  void finished_set(bool held, const QString& text);

 private:
  void show_current();
  void on_set();
  void tick();
  void end(bool held, const QString& text);

  LinkControl& link_;
  EngineView& engine_;
  Clock& clock_;
  QComboBox* what_;
  QLineEdit* value_;
  QLabel* status_;
  QPushButton* set_;
  QTimer timer_;
  std::optional<InstrumentSetter> setter_;
  std::size_t running_ = 0;  // the choice being set
};

}  // namespace vr
