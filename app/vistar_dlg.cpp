#include "app/vistar_dlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPaintEvent>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTimerEvent>

#include <cstdio>
#include <memory>

#include "app/about_dlg.h"
#include "app/cursor_overlay.h"
#include "app/image_file.h"
#include "app/keyboard_map.h"
#include "app/knob_controls.h"
#include "app/panel_font.h"
#include "app/panel_keys.h"
#include "app/panel_threads.h"
#include "app/repaint_trigger.h"
#include "app/screen_capture.h"
#include "app/screen_print.h"
#include "app/sigrok_session.h"
#include "app/waveform_export.h"

namespace vr {
namespace {

QRect to_qrect(const PixelRect& r) { return QRect(r.left, r.top, r.width(), r.height()); }

QString text_of(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// Words wrapped onto as many lines as the width needs, as a multi-line
// button shows them.
QString wrap_words(const QString& text, const QFontMetrics& metrics, int width) {
  QStringList lines;
  QString line;
  for (const QString& word : text.split(' ', Qt::SkipEmptyParts)) {
    const QString joined = line.isEmpty() ? word : line + ' ' + word;
    if (!line.isEmpty() && metrics.horizontalAdvance(joined) > width) {
      lines << line;
      line = word;
    } else {
      line = joined;
    }
  }
  if (!line.isEmpty()) lines << line;
  return lines.join('\n');
}

// The keyboard map is written in the toolkit's key numbers.
static_assert(keyboard_key::f1 == Qt::Key_F1 && keyboard_key::f1 + 4 == Qt::Key_F5);
static_assert(keyboard_key::left == Qt::Key_Left && keyboard_key::up == Qt::Key_Up &&
              keyboard_key::right == Qt::Key_Right && keyboard_key::down == Qt::Key_Down);
static_assert(keyboard_key::page_up == Qt::Key_PageUp && keyboard_key::page_down == Qt::Key_PageDown);
static_assert(Qt::Key_Plus == '+' && Qt::Key_Minus == '-' && Qt::Key_A == 'A' && Qt::Key_0 == '0');
static_assert(keyboard_key::first_special == Qt::Key_Escape);

unsigned modifiers_of(Qt::KeyboardModifiers m) {
  unsigned out = no_modifier;
  if (m & Qt::ShiftModifier) out |= shift_modifier;
  if (m & Qt::ControlModifier) out |= ctrl_modifier;
  if (m & Qt::AltModifier) out |= alt_modifier;
  if (m & Qt::MetaModifier) out |= meta_modifier;
  return out;
}

constexpr std::string_view export_menu_text = "Export data...";
constexpr std::string_view record_menu_text = "Record data...";
constexpr std::string_view stop_record_menu_text = "Stop recording";

constexpr int save_button_id = 1043;
constexpr int print_button_id = 1044;
constexpr int connect_box_id = 1000;
constexpr int sync_box_id = 1001;

}  // namespace

// The screen picture over panel_rect. It lies above the group box around
// it, whose frame style may shade what is below it; the window system
// paints everything else.
class ScreenView : public QWidget {
 public:
  explicit ScreenView(CvistarDlg& panel) : QWidget(&panel), panel_(panel) {
    setAttribute(Qt::WA_OpaquePaintEvent);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    panel_.paint_screen(painter, rect());
  }

 private:
  CvistarDlg& panel_;
};

CvistarDlg::CvistarDlg(ScreenStore& screen, LinkControl& link, PanelThreads* threads, QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      screen_(screen),
      link_(link),
      threads_(threads) {
  setWindowTitle(text_of(panel_caption));
  const QScreen* where = QGuiApplication::primaryScreen();
  base_ = base_units_for_dpi(where != nullptr ? where->logicalDotsPerInch() : 96.0);
  setFont(panel_font(QString::fromLatin1(panel_font_family), base_, label_room_of(*style(), this)));
  setFixedSize(to_qrect(map_dialog_rect(panel_size, base_)).size());
  move(0, 0);

  create_controls();

  icon_ = QIcon(QStringLiteral(":/vistar/icon.png"));
  setWindowIcon(icon_);

  // The picture's place was computed in screen coordinates of a window at
  // the top-left of the screen, so it lies lower and further right than the
  // group box by the window frame: the style's caption and border.
  const int border = style()->pixelMetric(QStyle::PM_MdiSubWindowFrameWidth, nullptr, this);
  const int caption = style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this);
  const QRect group = controls_.at(screen_group_id)->geometry();
  panel_rect_ = panel_rect_for(PixelRect{group.left(), group.top(), group.left() + group.width(),
                                         group.top() + group.height()},
                               border, caption + border);
  screen_view_ = new ScreenView(*this);
  screen_view_->setGeometry(to_qrect(panel_rect_));
  screen_view_->raise();
  cursors_ = new CursorTool(*this, *screen_view_, threads_);

  // Every widget of the window passes its key events through the map
  // first, so a mapped key acts the same wherever the focus is.
  installEventFilter(this);
  for (QWidget* w : findChildren<QWidget*>()) w->installEventFilter(this);
  key_timer_.setSingleShot(true);
  key_timer_.setTimerType(Qt::PreciseTimer);
  connect(&key_timer_, &QTimer::timeout, this, &CvistarDlg::key_repeat_tick);
  key_clock_.start();

  if (threads_ != nullptr) {
    threads_->start();
    threads_started_ = true;
  }
  timer_.start(timer_period_ms, Qt::PreciseTimer, this);
}

CvistarDlg::~CvistarDlg() {
  timer_.stop();
  link_.stop_requested.store(true);
  if (threads_started_) {
    threads_->request_stop();
    join_threads();
  }
}

void CvistarDlg::create_controls() {
  std::vector<QWidget*> frames;
  for (const ControlTemplate& c : panel_controls) {
    QWidget* w = create_control(c);
    if (w == nullptr) continue;
    w->setGeometry(to_qrect(map_dialog_rect(c.rect, base_)));
    if (c.id != no_id) controls_[c.id] = w;
    if (c.kind == ControlKind::group_box) frames.push_back(w);
  }
  // Group boxes only frame: clicks pass through them and every control lies
  // above them, the enclosing ones lowest.
  for (QWidget* f : frames) f->lower();

  // Multi-line buttons wrap their words to the width they have.
  for (const ControlTemplate& c : panel_controls) {
    if ((c.style & multi_line) == 0) continue;
    auto* b = static_cast<QPushButton*>(controls_.at(c.id));
    b->setText(wrap_words(text_of(c.text), b->fontMetrics(), b->width() - 6));
  }

  for (const auto& [id, w] : controls_)
    if (const std::string hint = keyboard_hint(id); !hint.empty()) w->setToolTip(QString::fromStdString(hint));
}

QWidget* CvistarDlg::create_control(const ControlTemplate& c) {
  const QString text = text_of(c.text);
  switch (c.kind) {
    case ControlKind::default_button: {
      auto* b = new QPushButton(text, this);
      b->setDefault(true);
      connect(b, &QPushButton::clicked, this, &QDialog::accept);
      return b;
    }
    case ControlKind::push_button: {
      if (c.id == plus_button_id || c.id == minus_button_id) {
        const bool plus = c.id == plus_button_id;
        return new HoldButton(text, static_cast<KeyCode>(key_code_for_control(c.id)),
                              plus ? plus_repeat_code : minus_repeat_code,
                              [this](KeyCode code) { send(code); }, this);
      }
      auto* b = new QPushButton(text, this);
      if (c.id == save_button_id) {
        connect(b, &QPushButton::clicked, this, &CvistarDlg::on_save);
      } else if (c.id == print_button_id) {
        connect(b, &QPushButton::clicked, this, &CvistarDlg::on_print);
      } else if (const int code = key_code_for_control(c.id); code >= 0) {
        connect(b, &QPushButton::clicked, this, [this, code] { send(static_cast<KeyCode>(code)); });
      }
      return b;
    }
    case ControlKind::check_box: {
      auto* box = new StatusBox(text, this);
      if (c.id == connect_box_id) connect_box_ = box;
      if (c.id == sync_box_id) sync_box_ = box;
      return box;
    }
    case ControlKind::static_text: {
      auto* label = new QLabel(text, this);
      label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
      return label;
    }
    case ControlKind::group_box: {
      auto* g = new QGroupBox(text, this);
      if (c.style & caption_centred) g->setAlignment(Qt::AlignHCenter);
      g->setAttribute(Qt::WA_TransparentForMouseEvents);
      return g;
    }
    case ControlKind::up_down: {
      const int k = knob_index_of(c.id);
      auto* u = new UpDownControl((c.style & horizontal) != 0, this);
      connect(u, &UpDownControl::step_requested, this, [this, k](int d) { on_knob_step(k, d); });
      return u;
    }
    case ControlKind::dial: {
      const int k = knob_index_of(c.id);
      auto* d = new DialButton(dial_angle_[static_cast<std::size_t>(k)], this);
      connect(d, &DialButton::step_requested, this, [this, k](int step) { on_knob_step(k, step); });
      return d;
    }
    case ControlKind::icon: return nullptr;
  }
  return nullptr;
}

QWidget* CvistarDlg::control(int id) const {
  const auto it = controls_.find(id);
  return it == controls_.end() ? nullptr : it->second;
}

void CvistarDlg::send(std::uint8_t code) { send_key(link_, code); }

void CvistarDlg::act(const PanelAction& action) {
  if (action.knob >= 0) on_knob_step(action.knob, action.step);
  else send(action.code);
}

bool CvistarDlg::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease)
    return key_event(*static_cast<QKeyEvent*>(event));
  return QDialog::eventFilter(watched, event);
}

bool CvistarDlg::key_event(const QKeyEvent& e) {
  const KeyBinding* b = find_key_binding(e.key(), modifiers_of(e.modifiers()));
  // The keyboard's own repeats are dropped: a held key repeats at the
  // panel's rate (keyboard_hold.h).
  if (e.isAutoRepeat()) return b != nullptr;
  if (e.type() == QEvent::KeyPress) {
    if (b == nullptr) return false;
    act(keyboard_hold_.press(*b, key_now_ms()));
    held_scan_code_ = e.nativeScanCode();
    schedule_key_repeat();
    return true;
  }
  // The release of the held key may carry another key value ("+" let go
  // after Shift reads "="); the physical key is the same.
  if (const KeyBinding* held = keyboard_hold_.held_binding()) {
    const bool same_key = e.nativeScanCode() != 0 ? e.nativeScanCode() == held_scan_code_ : e.key() == held->key;
    if (same_key) end_key_hold();
  }
  return b != nullptr;
}

void CvistarDlg::end_key_hold() {
  keyboard_hold_.release();
  key_timer_.stop();
}

void CvistarDlg::schedule_key_repeat() {
  if (keyboard_hold_.held()) key_timer_.start(static_cast<int>(keyboard_hold_.wait_ms(key_now_ms())));
  else key_timer_.stop();
}

void CvistarDlg::key_repeat_tick() {
  if (const auto action = keyboard_hold_.tick(key_now_ms())) act(*action);
  schedule_key_repeat();
}

void CvistarDlg::on_knob_step(int k, int requested) {
  if (knob_step(link_, dial_angle_, k, requested) == 0) return;
  if (QWidget* dial = control(knobs[static_cast<std::size_t>(k)].dial_id)) dial->update();
}

void CvistarDlg::on_timer() {
  const std::int32_t state = link_.connection_state.load(std::memory_order_relaxed);
  connect_box_->setChecked(state != connection_offline);
  sync_box_->setChecked(state == connection_synchronised);
  // Why no instrument is linked, where the eye goes when Connect is clear.
  if (const LinkStatusSnapshot status = link_.status.snapshot(); status.version != status_version_) {
    status_version_ = status.version;
    connect_box_->setToolTip(QString::fromStdString(status.text));
  }
  if (repaint_due(screen_.screen_change_count.load(std::memory_order_relaxed), last_seen_change_count_))
    screen_view_->update();
  show_recording_status();
}

void CvistarDlg::timerEvent(QTimerEvent* event) {
  if (event->timerId() == timer_.timerId()) {
    on_timer();
    return;
  }
  QDialog::timerEvent(event);
}

void CvistarDlg::paint_screen(QPainter& painter, const QRect& target) {
  if (isMinimized()) return;
  const QImage picture = compose_picture(screen_, ColourColumn::screen);
  // Enlarged by repeating pixels, never smoothed: the instrument's pixels
  // stay sharp.
  painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
  painter.drawImage(target, picture);
  // The PC's own cursors, over the picture's target rectangle.
  cursors_->paint(painter, target);
}

void CvistarDlg::changeEvent(QEvent* event) {
  // A restored window shows the slots as they are now, without waiting for
  // the next publish.
  if (event->type() == QEvent::WindowStateChange && !isMinimized()) screen_view_->update();
  // The release of a held key goes to whichever window has the keyboard.
  if (event->type() == QEvent::ActivationChange && !isActiveWindow()) end_key_hold();
  QDialog::changeEvent(event);
}

void CvistarDlg::contextMenuEvent(QContextMenuEvent* event) {
  // The About item lives here: window managers give a program no system menu.
  QMenu menu(this);
  QAction* export_data = menu.addAction(text_of(export_menu_text), this, &CvistarDlg::on_export);
  export_data->setEnabled(threads_ != nullptr);
  const bool recording = recording_ && recording_->status().running.load();
  QAction* record = menu.addAction(text_of(recording ? stop_record_menu_text : record_menu_text), this,
                                   recording ? &CvistarDlg::end_recording : &CvistarDlg::on_record);
  record->setEnabled(threads_ != nullptr);
  cursors_->add_menu_items(menu);
  menu.addSeparator();
  menu.addAction(text_of(about_menu_text), this, &CvistarDlg::on_about);
  menu.exec(event->globalPos());
}

void CvistarDlg::on_about() {
  CAboutDlg about(icon_, base_, this);
  about.setFont(font());
  about.exec();
}

void CvistarDlg::on_save() {
  QStringList filters;
  for (const SaveFilter& f : save_filters) filters << text_of(f.text) + " (" + text_of(f.pattern) + ")";
  QFileDialog dialog(this);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setNameFilters(filters);
  dialog.selectNameFilter(filters.front());
  // The question about overwriting is asked below, once the filter's
  // extension is on the name: it must be about the file that is written.
  dialog.setOption(QFileDialog::DontConfirmOverwrite);
  QCheckBox* with_cursors = cursors_->any_shown() ? add_cursor_save_option(dialog) : nullptr;
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;

  const std::string typed = QFile::encodeName(dialog.selectedFiles().front()).toStdString();
  const int filter_index = static_cast<int>(filters.indexOf(dialog.selectedNameFilter())) + 1;
  const std::string path = path_with_filter_extension(typed, filter_index);
  if (!confirm_replace(QFile::decodeName(path.c_str()))) return;

  // Composed now, after the dialog: the picture is the screen the user
  // confirmed.
  const std::uint32_t code =
      with_cursors != nullptr && with_cursors->isChecked()
          ? save_picture(cursors_->with_cursors(compose_picture(screen_, ColourColumn::screen)), path)
          : save_screen(screen_, path);
  if (code != save_ok) show_failure(save_failure_text(code));
}

void CvistarDlg::on_export() {
  if (threads_ == nullptr) return;
  // Taken first, to know the view: the spectrum is written as CSV only.
  auto mirror = std::make_unique<Mirror>();
  if (!threads_->snapshot(*mirror)) return;
  QStringList filters{text_of(export_csv_filter)};
  if (!spectrum_view(mirror->state)) filters << text_of(export_sr_filter);
  QFileDialog dialog(this);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setNameFilters(filters);
  dialog.setOption(QFileDialog::DontConfirmOverwrite);  // asked below, about the name with its extension
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;

  const std::string typed = QFile::encodeName(dialog.selectedFiles().front()).toStdString();
  const bool session = dialog.selectedNameFilter() == text_of(export_sr_filter) ||
                       QFileInfo(dialog.selectedFiles().front()).suffix().compare("sr", Qt::CaseInsensitive) == 0;
  const std::string path = path_with_extension(typed, session ? export_sr_extension : export_csv_extension);
  if (!confirm_replace(QFile::decodeName(path.c_str()))) return;

  // Taken again now, after the dialog, as "Save" composes its picture.
  if (!threads_->snapshot(*mirror)) return;
  if (session && exported_channels(mirror->state, mirror->ch1_trace, mirror->ch2_trace).empty()) {
    show_failure("Export data failed:\nno channel is on screen");
    return;
  }
  const std::uint32_t code = session ? export_sigrok_session(*mirror, path) : export_waveform(*mirror, path);
  if (code != save_ok) show_failure(export_failure_text(code));
}

bool CvistarDlg::confirm_replace(const QString& path) {
  if (!QFileInfo::exists(path)) return true;
  const auto answer =
      QMessageBox::question(this, windowTitle(), tr("%1 already exists.\nDo you want to replace it?").arg(path));
  return answer == QMessageBox::Yes;
}

void CvistarDlg::show_failure(const std::string& text) {
  QMessageBox box(QMessageBox::Warning, QStringLiteral("vistar"), QString::fromStdString(text), QMessageBox::Ok, this);
  box.exec();
}

void CvistarDlg::on_print() {
  QPrinter printer(QPrinter::HighResolution);
  QPrintDialog dialog(&printer, this);
  dialog.setMinMax(1, 65535);
  if (dialog.exec() != QDialog::Accepted) return;
  print_screen(screen_, printer);
}

void CvistarDlg::done(int result) {
  // The link thread ends after the step it is running; the owner waits for
  // both threads once the window has gone.
  timer_.stop();
  end_key_hold();
  if (recording_) recording_->request_stop();
  link_.stop_requested.store(true);
  if (threads_started_) threads_->request_stop();
  QDialog::done(result);
}

void CvistarDlg::join_threads() {
  if (recording_) recording_->join();
  if (!threads_started_) return;
  threads_->join();
  threads_started_ = false;
}

void CvistarDlg::close_from_outside() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w == this || !w->isVisible()) continue;
    if (auto* d = qobject_cast<QDialog*>(w)) d->reject();
    else if (auto* m = qobject_cast<QMenu*>(w)) m->close();
  }
  accept();
}

// ---- Recording ------------------------------------------------------------

void CvistarDlg::on_record() {
  if (threads_ == nullptr) return;
  QFileDialog dialog(this);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setNameFilters({text_of(export_csv_filter)});
  dialog.setOption(QFileDialog::DontConfirmOverwrite);  // asked below, about the name with ".csv"
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  const std::string typed = QFile::encodeName(dialog.selectedFiles().front()).toStdString();
  const std::string path = path_with_extension(typed, export_csv_extension);
  if (!confirm_replace(QFile::decodeName(path.c_str()))) return;

  end_recording();
  auto recording = std::make_unique<Recording>(*threads_, record_clock_, path, RecordLimits{});
  std::string error;
  if (!recording->start(error)) {
    show_failure("Record data failed:\n" + error);
    return;
  }
  adopt_recording(std::move(recording));
}

void CvistarDlg::adopt_recording(std::unique_ptr<Recording> recording) {
  end_recording();
  if (plain_title_.isEmpty()) plain_title_ = windowTitle();
  recording_ = std::move(recording);
  recording_end_told_ = false;
  show_recording_status();
}

void CvistarDlg::end_recording() {
  if (!recording_) return;
  recording_->request_stop();
  recording_->join();
  recording_end_told_ = true;  // asked for: nothing to tell
  show_recording_status();
}

void CvistarDlg::show_recording_status() {
  if (!recording_) return;
  const RecordingStatus& st = recording_->status();
  const QString counts = tr("%1 records, %2")
                             .arg(st.records.load())
                             .arg(QString::fromStdString(size_text(st.bytes.load())));
  const QString title = st.running.load() ? tr("%1 - recording: %2").arg(plain_title_, counts)
                                          : tr("%1 - recorded: %2").arg(plain_title_, counts);
  if (windowTitle() != title) setWindowTitle(title);
  if (!st.running.load() && !recording_end_told_) {
    recording_end_told_ = true;
    const std::string text = "Recording ended: " + st.end() + "\n" + recording_->path() + " holds " +
                             std::to_string(st.records.load()) + " whole records.";
    std::fprintf(stderr, "vr520-panel: %s\n", text.c_str());
    if (st.failed.load()) show_failure(text);
  }
}

}  // namespace vr
