#include "app/vistar_dlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPaintEvent>
#include <QPaintEngine>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QRegion>
#include <QResizeEvent>
#include <QScreen>
#include <QShortcut>
#include <QStyle>
#include <QTimerEvent>
#include <QToolTip>
#include <QTransform>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "app/about_dlg.h"
#include "app/cursor_overlay.h"
#include "app/file_dialogs.h"
#include "app/history_bar.h"
#include "formats/image_file.h"
#include "app/keyboard_map.h"
#include "app/knob_controls.h"
#include "app/measure_window.h"
#include "app/panel_font.h"
#include "app/panel_keys.h"
#include "app/panel_settings.h"
#include "engine/engine_view.h"
#include "engine/measurement_log.h"
#include "app/repaint_trigger.h"
#include "app/replay_bar.h"
#include "app/window_layout.h"
#include "formats/picture_scale.h"
#include "formats/screen_capture.h"
#include "app/screen_print.h"
#include "app/set_value_dialog.h"
#include "app/qt_text.h"
#include "formats/sigrok_session.h"
#include "formats/waveform_export.h"
#include "base/diagnostics.h"

namespace vr {
namespace {

QRect to_qrect(const PixelRect& r) { return QRect(r.left, r.top, r.width(), r.height()); }
PixelRect pixel_rect_of(const QRect& r) { return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()}; }
QSize to_qsize(PixelSize s) { return QSize(s.width, s.height); }
PixelSize pixel_size_of(QSize s) { return {s.width(), s.height()}; }

// The keyboard map is written in the toolkit's key numbers.
static_assert(keyboard_key::f1 == Qt::Key_F1 && keyboard_key::f1 + 4 == Qt::Key_F5);
static_assert(keyboard_key::left == Qt::Key_Left && keyboard_key::up == Qt::Key_Up &&
              keyboard_key::right == Qt::Key_Right && keyboard_key::down == Qt::Key_Down);
static_assert(keyboard_key::page_up == Qt::Key_PageUp && keyboard_key::page_down == Qt::Key_PageDown);
static_assert(keyboard_key::home == Qt::Key_Home && keyboard_key::end == Qt::Key_End);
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

constexpr std::string_view open_menu_text = "Open...";
constexpr std::string_view export_menu_text = "Export data...";
constexpr std::string_view record_menu_text = "Record data...";
constexpr std::string_view stop_record_menu_text = "Stop recording";
constexpr std::string_view log_menu_text = "Log measurements...";
constexpr std::string_view stop_log_menu_text = "Stop logging";
constexpr std::string_view quick_save_menu_text = "Quick save";
constexpr std::string_view measurements_menu_text = "Measurements";

constexpr int save_button_id = 1043;
constexpr int first_soft_key_id = 1002;  // F1..F5 beside the screen's soft-key boxes
constexpr int last_soft_key_id = 1006;

// How a control of the template follows the panel as the window grows.
LayoutRole layout_role(int id, const QWidget& w) {
  if (id == screen_group_id) return LayoutRole::screen_frame;
  if (w.inherits("QGroupBox")) return LayoutRole::frame;
  if (id >= first_soft_key_id && id <= last_soft_key_id) return LayoutRole::soft_key;
  return LayoutRole::control;
}

// The window's template at `base` units, as the constructor builds it.
WindowTemplate template_for(DialogBaseUnits base, int border, int caption) {
  const PixelRect size = map_dialog_rect(panel_size, base);
  const auto group = std::find_if(panel_controls.begin(), panel_controls.end(),
                                  [](const ControlTemplate& c) { return c.id == screen_group_id; });
  return {{size.width(), size.height()}, panel_rect_for(map_dialog_rect(group->rect, base), border, caption + border)};
}

// The reason no instrument is linked, for the title.
QString offline_reason(const LinkStatusSnapshot& status) {
  if (!status.text.empty()) return QString::fromStdString(status.text);
  return QStringLiteral("waiting for the instrument");
}

// The key buttons, up-down controls and dials: what sends to the instrument.
bool is_instrument_control(int id) { return key_code_for_control(id) >= 0 || knob_index_of(id) >= 0; }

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
  void paintEvent(QPaintEvent* event) override {
    QPainter painter(this);
    panel_.paint_screen(painter, event->region());
  }

 private:
  CvistarDlg& panel_;
};

CvistarDlg::CvistarDlg(ScreenStore& screen, LinkControl& link, EngineView* engine, QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint),
      screen_(screen),
      link_(link),
      engine_(engine) {
  setWindowTitle(text_of(panel_caption));
  const QScreen* where = QGuiApplication::primaryScreen();
  base_ = base_units_for_dpi(where != nullptr ? where->logicalDotsPerInch() : 96.0);
  const int border = style()->pixelMetric(QStyle::PM_MdiSubWindowFrameWidth, nullptr, this);
  const int caption = style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this);
  // A screen of few device-independent pixels (a high scale factor) may
  // not hold even the narrowest window: then the units, and the controls
  // with them, shrink until it does (a few rounds for the rounding).
  const PixelSize room = screen_room();
  for (int round = 0; round < 4; ++round) {
    const double k = control_scale(template_for(base_, border, caption), room);
    if (k >= 1.0) break;
    base_ = {base_.x * k * 0.999, base_.y * k * 0.999};
  }
  setFont(panel_font(QString::fromLatin1(panel_font_family), base_, label_room_of(*style(), this)));
  default_size_ = to_qrect(map_dialog_rect(panel_size, base_)).size();
  // The template's size is the smallest: every control keeps its place.
  setMinimumSize(default_size_);
  resize(default_size_);
  move(0, 0);

  create_controls();

  icon_ = QIcon(QStringLiteral(":/vistar/icon.png"));
  setWindowIcon(icon_);

  // The picture's place was computed in screen coordinates of a window at
  // the top-left of the screen, so it lies lower and further right than the
  // group box by the window frame: the style's caption and border.
  const QRect group = controls_.at(screen_group_id)->geometry();
  panel_rect_ = panel_rect_for(PixelRect{group.left(), group.top(), group.left() + group.width(),
                                         group.top() + group.height()},
                               border, caption + border);
  default_panel_rect_ = panel_rect_;
  // Narrower than the template where the screen is: the panel gives way.
  setMinimumSize(to_qsize(minimum_window(at_template(), room)));
  resize(to_qsize(size_in_room(pixel_size_of(default_size_), room, pixel_size_of(minimumSize()))));
  screen_view_ = new ScreenView(*this);
  screen_view_->setGeometry(to_qrect(panel_rect_));
  screen_view_->raise();
  for (const auto& [id, w] : controls_) placed_.push_back({w, {pixel_rect_of(w->geometry()), layout_role(id, *w)}});
  for (QWidget* w : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    if (w != screen_view_ && std::none_of(placed_.begin(), placed_.end(), [w](const Placed& p) { return p.widget == w; }))
      placed_.push_back({w, {pixel_rect_of(w->geometry()), layout_role(no_id, *w)}});
  lay_out();
  update_link_notice();
  set_instrument_controls_active(link_.connection_state.load(std::memory_order_relaxed) != connection_offline);
  // The readout is a window of its own, so it is not among the placed controls.
  cursors_ = new CursorTool(*this, *screen_view_, &shown_view_);
  add_file_shortcuts();
  add_history_keys();

  // Every widget of the window passes its key events through the map
  // first, so a mapped key acts the same wherever the focus is.
  installEventFilter(this);
  for (QWidget* w : findChildren<QWidget*>()) w->installEventFilter(this);
  key_timer_.setSingleShot(true);
  key_timer_.setTimerType(Qt::PreciseTimer);
  connect(&key_timer_, &QTimer::timeout, this, &CvistarDlg::key_repeat_tick);
  key_clock_.start();

  // Made after the filter above: the arrows in its table move there and
  // send nothing to the instrument.
  measure_window_ = new MeasureWindow(&shown_view_, this);
  for (QWidget* keys : {static_cast<QWidget*>(this), static_cast<QWidget*>(measure_window_)}) {
    auto* s = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_M), keys);
    s->setContext(Qt::WindowShortcut);
    connect(s, &QShortcut::activated, this, &CvistarDlg::toggle_measurements);
  }

  clock_.setSingleShot(true);
  connect(&clock_, &QTimer::timeout, this, &CvistarDlg::react);
  wake_ = std::make_unique<WindowWake>(screen_, link_, *this, [this] { on_wake(); });
  // The screen the render thread drew before the window listened.
  wake_->wake();
}

CvistarDlg::~CvistarDlg() {
  wake_.reset();
  clock_.stop();
}

void CvistarDlg::set_settings(PanelSettings* settings) {
  settings_ = settings;
  if (settings_ == nullptr) return;
  const int zoom = settings_->zoom();
  fit_ = zoom == PanelSettings::fit_zoom;
  // A size saved on another screen, or at another scale factor, is cut to
  // this one.
  const QSize stored = settings_->window_size(minimumSize());
  const PixelSize want = stored.isValid() ? pixel_size_of(stored) : size_for_zoom(at_template(), std::max(zoom, 1));
  resize(to_qsize(size_in_room(want, screen_room(), pixel_size_of(minimumSize()))));
  if (settings_->maximised()) setWindowState(windowState() | Qt::WindowMaximized);
  fit_picture();  // "Fit" at an unchanged size
  cursors_->apply(read_cursor_settings(*settings_));
  measure_window_->apply(read_measure_settings(*settings_), *this);
}

void CvistarDlg::set_measurements(LiveMeasurements* measurements) { measure_window_->set_measurements(measurements); }

void CvistarDlg::toggle_measurements() {
  if (measure_window_->isVisible()) measure_window_->hide();
  else measure_window_->show_beside(*this);
  tell_measure_window();
}

void CvistarDlg::remember_window() {
  if (settings_ == nullptr) return;
  settings_->set_maximised(isMaximized());
  settings_->set_window_size(isMaximized() || isFullScreen() ? normalGeometry().size() : size());
  settings_->set_zoom(fit_ ? PanelSettings::fit_zoom : std::max(zoom(), 1));
  write_cursor_settings(*settings_, cursors_->settings());
  write_measure_settings(*settings_, measure_window_->settings());
  settings_->sync();
}

void CvistarDlg::set_replay_control(ReplayControl* replay, const QString& file) {
  if (replay != nullptr && review_) {
    // A capture opened after a file: its replay is live, the file's review over.
    review_ = false;
    held_ = false;
    update_picture(screen_);
  }
  replay_file_ = replay != nullptr ? file : QString();
  if (wake_) wake_->set_replay(replay);
  shown_state_ = -1;  // the title and the tooltips name the replay, or no more
  update_link_notice();
  if (replay == nullptr) {
    if (history_bar_ != nullptr) history_bar_->set_replay(review_ ? &review_control_ : nullptr);
    return;
  }
  if (history_bar_ == nullptr) set_held_view(nullptr);
  replay_bar_ = history_bar_->replay_bar();
  history_bar_->set_replay(replay);
  show_history_state();
  lay_out();
  replay_bar_->refresh();
}

void CvistarDlg::set_screen_overlay(ScreenOverlay overlay) {
  overlay_ = std::move(overlay);
  screen_view_->update();
}

QRectF CvistarDlg::picture_rect() const {
  const qreal dpr = screen_view_->devicePixelRatioF();
  const QRect& r = geometry_.rect;
  return QRectF(r.x() / dpr, r.y() / dpr, r.width() / dpr, r.height() / dpr);
}

int CvistarDlg::zoom() const { return shown_zoom(fit_, geometry_.scale, screen_view_->devicePixelRatioF()); }

WindowTemplate CvistarDlg::at_template() const { return {pixel_size_of(default_size_), default_panel_rect_}; }

PixelSize CvistarDlg::screen_room() const {
  const QScreen* where = screen();
  if (where == nullptr) return {1 << 14, 1 << 14};
  QSize frame = frameGeometry().size() - geometry().size();
  if (!isVisible()) {
    const int border = style()->pixelMetric(QStyle::PM_MdiSubWindowFrameWidth, nullptr, this);
    frame = QSize(2 * border, style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this) + 2 * border);
  }
  return pixel_size_of(where->availableGeometry().size() - frame);
}

void CvistarDlg::set_zoom(int zoom) {
  zoom = std::clamp(zoom, PanelSettings::fit_zoom, PanelSettings::max_zoom);
  fit_ = zoom == PanelSettings::fit_zoom;
  if (!fit_) {
    if (isMaximized() || isFullScreen()) showNormal();
    PixelSize want = size_for_zoom(at_template(), zoom);
    // A screen too small for the scale gets the largest window it holds;
    // the picture then shows at the largest scale that fits.
    resize(to_qsize(size_in_room(want, screen_room(), pixel_size_of(minimumSize()))));
  }
  fit_picture();
  remember_window();
}

void CvistarDlg::zoom_in() { set_zoom(std::min(std::max(zoom(), 1) + 1, PanelSettings::max_zoom)); }
void CvistarDlg::zoom_out() { set_zoom(std::max(zoom() - 1, 1)); }

void CvistarDlg::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  lay_out();
}

// The places for the present size (window_layout.h); the history bar, made
// later, is not among the placed controls.
void CvistarDlg::lay_out() {
  if (placed_.empty()) return;
  std::vector<LayoutItem> items;
  items.reserve(placed_.size() + 1);
  for (const Placed& p : placed_) items.push_back(p.item);
  if (history_bar_ != nullptr) items.push_back({map_dialog_rect(history_bar_rect, base_), LayoutRole::under_panel});
  const WindowLayout placed = lay_out_window(at_template(), pixel_size_of(size()), items);
  panel_rect_ = placed.panel;
  for (std::size_t i = 0; i < placed_.size(); ++i) placed_[i].widget->setGeometry(to_qrect(placed.items[i]));
  if (history_bar_ != nullptr) history_bar_->setGeometry(to_qrect(placed.items.back()));
  screen_view_->setGeometry(to_qrect(panel_rect_));
  screen_view_->raise();
  fit_picture();
}

void CvistarDlg::fit_picture() {
  const qreal dpr = screen_view_->devicePixelRatioF();
  const QSize device = to_qsize(device_size(pixel_size_of(screen_view_->size()), dpr));
  const PictureGeometry g = picture_geometry(device, fit_);
  if (g.scale != geometry_.scale || g.rect != geometry_.rect) {
    geometry_ = g;
    picture_.set_scale(g.scale, g.rect.size());
    rebuild_persisted();
  }
  screen_view_->update();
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
    b->setText(wrapped_lines(text_of(c.text), QFontMetricsF(b->font()), b->width() - 6).join('\n'));
  }

  for (const auto& [id, w] : controls_)
    if (const std::string hint = keyboard_hint(id); !hint.empty()) w->setToolTip(QString::fromStdString(hint));
}

QWidget* CvistarDlg::create_control(const ControlTemplate& c) {
  const QString text = text_of(c.text);
  switch (c.kind) {
    case ControlKind::default_button: {
      // "Exit" is no default button: Enter (keypad Enter lies beside the
      // keypad's "+" and "-") must not end the program, nor a recording.
      auto* b = new QPushButton(text, this);
      b->setAutoDefault(false);
      exit_button_ = b;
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
  if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
    const auto& key = *static_cast<QKeyEvent*>(event);
    if (key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter) return enter_key(watched, key);
    return key_event(key);
  }
  // The wheel over the screen steps through the records while one is held.
  if (event->type() == QEvent::Wheel && watched == screen_view_ && (held_ || review_)) {
    const int n = wheel_records(static_cast<QWheelEvent*>(event)->angleDelta().y(), wheel_rest_);
    if (n != 0) step_history(n);
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

// Enter clicks the focused button of this window, a key once, and does
// nothing else: the dialog would otherwise press its default button, and
// after a key button had the focus it keeps that key as its default.
bool CvistarDlg::enter_key(QObject* watched, const QKeyEvent& e) {
  auto* w = qobject_cast<QWidget*>(watched);
  if (w == nullptr || w->window() != this) return false;  // the readout is a window of its own
  const bool plain = (e.modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
  auto* b = qobject_cast<QPushButton*>(w);
  if (e.type() == QEvent::KeyPress && !e.isAutoRepeat() && plain && b != nullptr && b != exit_button_ &&
      b->isEnabled() && b->hasFocus())
    b->click();
  return true;
}

bool CvistarDlg::key_event(const QKeyEvent& e) {
  // Ctrl+Q ends the program as "Exit" does; Q alone is ACQUIRE.
  if (e.key() == Qt::Key_Q && (e.modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier) {
    if (e.type() == QEvent::KeyPress && !e.isAutoRepeat()) accept();
    return true;
  }
  // Ctrl with plus (or "=", its key unshifted), minus and 0 zooms the
  // picture; no instrument key uses them.
  if ((e.modifiers() & Qt::ControlModifier) && !(e.modifiers() & (Qt::AltModifier | Qt::MetaModifier))) {
    const int k = e.key();
    if (k == Qt::Key_Plus || k == Qt::Key_Equal || k == Qt::Key_Minus || k == Qt::Key_0) {
      if (e.type() == QEvent::KeyPress && !e.isAutoRepeat()) {
        if (k == Qt::Key_Minus) zoom_out();
        else if (k == Qt::Key_0) set_zoom(1);
        else zoom_in();
      }
      return true;
    }
  }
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

// While no instrument is linked the keys and knobs look inactive (the
// notice says why): nothing they do would be sent.
void CvistarDlg::set_instrument_controls_active(bool active) {
  instrument_controls_active_ = active;
  for (const auto& [id, w] : controls_)
    if (is_instrument_control(id)) w->setEnabled(active);
}

void CvistarDlg::on_knob_step(int k, int requested) {
  // A dial turns as the instrument's knob does: not while none is linked.
  if (link_.connection_state.load(std::memory_order_relaxed) == connection_offline) return;
  if (knob_step(link_, dial_angle_, k, requested) == 0) return;
  if (QWidget* dial = control(knobs[static_cast<std::size_t>(k)].dial_id)) dial->update();
}

void CvistarDlg::on_wake() {
  if (wake_) wake_->taken();
  ++wake_count_;
  bar_due_ = true;
  react();
}

void CvistarDlg::react() {
  const std::int32_t state = link_.connection_state.load(std::memory_order_relaxed);
  // Set only when they differ; a click on a box changes nothing (StatusBox).
  const bool linked = state != connection_offline;
  const bool synchronised = state == connection_synchronised;
  if (connect_box_->isChecked() != linked) connect_box_->setChecked(linked);
  if (sync_box_->isChecked() != synchronised) sync_box_->setChecked(synchronised);
  if (linked != instrument_controls_active_) set_instrument_controls_active(linked);
  update_link_notice();
  const std::uint32_t now = key_now_ms();
  if (history_bar_ != nullptr) {
    history_bar_->refresh_replay();
    if (review_) review_tick();
    // The bar's slider and text move with each record: live, a few times a
    // second is enough (each change repaints them); held, its age in tenths.
    if (held_ || review_) bar_due_ = true;
    if (bar_due_ && now - bar_shown_ms_ >= bar_period_ms())
      show_history_state();
  }
  if (now - title_shown_ms_ >= title_period_ms) show_recording_status();
  // While a record is held the live publishes go on behind it; its
  // picture was taken when it was shown.
  const bool moved = repaint_due(screen_.screen_change_count.load(std::memory_order_relaxed), last_seen_change_count_);
  if (moved && !held_) update_picture(screen_);
  schedule_clock();
}

bool CvistarDlg::title_moves() const {
  const auto moves = [](const RecordingStatus& st, bool end_told) { return st.running.load() || !end_told; };
  return (recording_ && moves(recording_->status(), recording_end_told_)) || (log_ && moves(log_->status(), log_end_told_));
}

void CvistarDlg::schedule_clock() {
  const std::uint32_t now = key_now_ms();
  std::int64_t wait = -1;
  const auto need = [&](std::int64_t ms) {
    ms = std::max<std::int64_t>(ms, 0);
    if (wait < 0 || ms < wait) wait = ms;
  };
  if (review_ && !review_control_.paused.load()) need(review_step_ms);
  if (history_bar_ != nullptr && (held_ || review_ || bar_due_))
    need(static_cast<std::int64_t>(bar_period_ms()) -
         static_cast<std::int64_t>(now - bar_shown_ms_));
  if (title_moves()) need(static_cast<std::int64_t>(title_period_ms) - static_cast<std::int64_t>(now - title_shown_ms_));
  if (wait < 0) {
    clock_.stop();
    return;
  }
  // Only the review's steps need the precise clock.
  clock_.setTimerType(wait <= review_step_ms ? Qt::PreciseTimer : Qt::CoarseTimer);
  clock_.start(static_cast<int>(wait));
}

void CvistarDlg::update_picture(ScreenStore& from) {
  // Only the rows whose pixels changed are repainted; none, when a publish
  // left the picture as it was.
  ++repaint_stats_.counter_moves;
  const RowBand band = picture_.update(from);
  if (persistence_.on()) {
    // The persistence moves wherever a trace was: the whole picture again.
    if (persistence_.add_if_changed(picture_.shown_slots(), picture_.shown_visible()) || !band.empty()) {
      rebuild_persisted();
      screen_view_->update(picture_rect().toAlignedRect());
    }
    return;
  }
  if (band.empty()) return;
  ++repaint_stats_.repaints;
  repaint_stats_.rows += static_cast<std::uint64_t>(band.end - band.first);
  // At a whole-number scale only the changed tiles; "Fit" smooths across
  // them, so there the changed area.
  // The view's logical rectangle that shows `screen_area`; its device
  // pixels are counted as invalidated.
  const qreal dpr = screen_view_->devicePixelRatioF();
  const auto logical = [&](const QRect& screen_area) {
    const QRect device = picture_.scaled_area(screen_area);
    repaint_stats_.pixels += static_cast<std::uint64_t>(device.width()) * static_cast<std::uint64_t>(device.height());
    const QRect r = device.translated(geometry_.rect.topLeft());
    return QRectF(r.x() / dpr, r.y() / dpr, r.width() / dpr, r.height() / dpr).toAlignedRect();
  };
  if (picture_.scale() < 1) {
    screen_view_->update(logical(picture_.changed_area()));
    return;
  }
  QRegion dirty;
  for (const QRect& tiles : picture_.changed_tiles()) dirty += logical(tiles);
  screen_view_->update(dirty);
}

void CvistarDlg::update_link_notice() {
  const std::int32_t state = link_.connection_state.load(std::memory_order_relaxed);
  // Every tick asks; the text is copied only when something moved.
  if (state == shown_state_ && link_.status.version() == status_version_) return;
  const LinkStatusSnapshot status = link_.status.snapshot();
  shown_state_ = state;
  status_version_ = status.version;
  const bool offline = state == connection_offline || status.cause == LinkCause::replay_ended;
  const QString reason = offline ? offline_reason(status) : QString();
  notice_ = offline && !status.text.empty() ? QString::fromStdString(notice_text(status)) : reason;
  const QString caption = text_of(panel_caption);
  // A recording adds its counts to this title (show_recording_status).
  if (replay_file_.isEmpty()) {
    connect_box_->setToolTip(QString::fromStdString(status.text));
    sync_box_->setToolTip(QString());
    plain_title_ = offline ? caption + QStringLiteral(" - no instrument: ") + reason : caption;
  } else {
    // The boxes show the capture's link as it was recorded, no instrument's.
    const QString replay = tr("The replay of %1, not an instrument").arg(replay_file_);
    connect_box_->setToolTip(status.text.empty() ? replay : replay + '\n' + QString::fromStdString(status.text));
    sync_box_->setToolTip(replay);
    plain_title_ = caption + tr(" - replay of %1").arg(QFileInfo(replay_file_).fileName());
    if (offline) plain_title_ += QStringLiteral(" - ") + reason;
  }
  // A file under review is no instrument's: its records show unhidden.
  if (review_) {
    notice_.clear();
    plain_title_ = caption + tr(" - review of %1").arg(QFileInfo(review_name_).fileName());
  }
  // A capture that stopped is said while the instrument stays linked too.
  if (!offline && status.cause == LinkCause::capture_failed)
    plain_title_ += QStringLiteral(" - ") + QString::fromStdString(status.text);
  setWindowTitle(plain_title_);
  show_recording_status();
  screen_view_->update();
}

// The one place the screen view is drawn: the kept picture, copied pixel
// for pixel in device pixels (it was scaled when it changed), then what
// the window itself says over it.
void CvistarDlg::paint_screen(QPainter& painter, const QRegion& exposed) {
  if (isMinimized()) return;
  const QRectF target = picture_rect();
  const QRegion around = exposed.subtracted(QRegion(target.toAlignedRect()));
  for (const QRect& r : around) painter.fillRect(r, Qt::black);
  const bool persisted = persistence_.on() && !persisted_.isNull();
  static const QImage enlarged_already;
  const QImage& scaled = persisted                                   ? persisted_
                         : paint_enlarged(painter, exposed, target) ? enlarged_already
                                                                     : picture_.scaled();
  if (!scaled.isNull()) {
    const qreal dpr = screen_view_->devicePixelRatioF();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    // Each exposed rectangle on its own: a repaint of a few changed tiles
    // copies just those. Qt's raster engine hands a copy of 96 or more
    // rows to its thread pool; for what a repaint copies, waking those
    // threads costs more than the copy, so strips of at most 64 device
    // rows keep it on this thread.
    const qreal strip = std::max<qreal>(1.0, std::floor(64.0 / dpr));
    for (const QRect& r : exposed) {
      const QRectF shown = QRectF(r).intersected(target);
      for (qreal top = shown.top(); top < shown.bottom(); top += strip) {
        const QRectF part(shown.left(), top, shown.width(), std::min(strip, shown.bottom() - top));
        const QRectF source((part.x() - target.x()) * dpr, (part.y() - target.y()) * dpr, part.width() * dpr,
                            part.height() * dpr);
        painter.drawImage(part, scaled, source.toAlignedRect());
      }
    }
  }
  if (!notice_.isEmpty()) paint_notice(painter, target);
  if (overlay_) overlay_(painter, target);
  // The PC's own cursors, over the picture.
  cursors_->paint(painter, target.toAlignedRect());
}

bool CvistarDlg::paint_enlarged(QPainter& painter, const QRegion& exposed, const QRectF& target) {
  // Only where the painter draws straight into an image, whole pixel on
  // whole pixel: the window's backing store under Qt's raster engine.
  const int scale = picture_.scale();
  if (scale < 2 || screen_view_->devicePixelRatioF() != 1.0) return false;
  QPaintEngine* engine = painter.paintEngine();
  if (engine == nullptr || engine->type() != QPaintEngine::Raster) return false;
  QPaintDevice* device = engine->paintDevice();
  if (device == nullptr || device->devType() != QInternal::Image) return false;
  auto& image = *static_cast<QImage*>(device);
  const QImage::Format format = image.format();
  // A shared image would be copied on the first write, away from the
  // buffer the engine paints into.
  if (!image.isDetached() || image.devicePixelRatio() != 1.0 ||
      (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32_Premultiplied && format != QImage::Format_ARGB32))
    return false;
  const QTransform to_device = painter.deviceTransform();
  if (to_device.type() > QTransform::TxTranslate || to_device.dx() != std::round(to_device.dx()) ||
      to_device.dy() != std::round(to_device.dy()))
    return false;
  const QPoint offset(static_cast<int>(to_device.dx()), static_cast<int>(to_device.dy()));
  const QRect picture = target.toAlignedRect();
  for (const QRect& r : exposed)
    enlarge_into(picture_.composed(), scale, image, picture.topLeft() + offset, r.intersected(picture).translated(offset));
  return true;
}

void CvistarDlg::paint_notice(QPainter& painter, const QRectF& picture) {
  QFont font = painter.font();
  font.setPixelSize(std::max(11, static_cast<int>(picture.height() / 22)));
  font.setBold(true);
  painter.setFont(font);
  const QString text = QStringLiteral("No instrument linked\n") + notice_;
  const QRectF room = picture.adjusted(picture.width() * 0.1, 0, -picture.width() * 0.1, 0);
  const int flags = Qt::AlignCenter | Qt::TextWordWrap;
  QRectF box = painter.boundingRect(room, flags, text).adjusted(-12, -8, 12, 8);
  box.moveCenter(picture.center());
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setPen(QPen(QColor(0xCE, 0x2E, 0x1C), 1.5));
  painter.setBrush(QColor(0, 0, 0, 200));
  painter.drawRoundedRect(box, 6, 6);
  painter.setPen(Qt::white);
  painter.drawText(box, flags, text);
}

void CvistarDlg::changeEvent(QEvent* event) {
  // A restored window shows the slots as they are now, without waiting for
  // the next publish.
  if (event->type() == QEvent::WindowStateChange && !isMinimized()) {
    if (!held_) update_picture(screen_);
    screen_view_->update();
  }
  // The release of a held key goes to whichever window has the keyboard.
  if (event->type() == QEvent::ActivationChange && !isActiveWindow()) end_key_hold();
  QDialog::changeEvent(event);
}

void CvistarDlg::contextMenuEvent(QContextMenuEvent* event) {
  // The About item lives here: window managers give a program no system menu.
  QMenu menu(this);
  QMenu* zoom_menu = menu.addMenu(tr("Zoom"));
  const int now = zoom();
  for (int z = 1; z <= PanelSettings::max_zoom; ++z) {
    QAction* a = zoom_menu->addAction(QStringLiteral("%1 ×").arg(z), this, [this, z] { set_zoom(z); });
    a->setCheckable(true);
    a->setChecked(!fit_ && now == z);
  }
  QAction* fit = zoom_menu->addAction(tr("Fit"), this, [this] { set_zoom(PanelSettings::fit_zoom); });
  fit->setCheckable(true);
  fit->setChecked(fit_);
  menu.addAction(text_of(open_menu_text), this, &CvistarDlg::on_open);
  QAction* export_data = menu.addAction(text_of(export_menu_text), this, &CvistarDlg::on_export);
  export_data->setEnabled(engine_ != nullptr || held_);
  const bool recording = recording_ && recording_->status().running.load();
  QAction* record = menu.addAction(text_of(recording ? stop_record_menu_text : record_menu_text), this,
                                   recording ? &CvistarDlg::end_recording : &CvistarDlg::on_record);
  record->setEnabled(engine_ != nullptr);
  const bool logging = log_ && log_->status().running.load();
  QAction* log = menu.addAction(text_of(logging ? stop_log_menu_text : log_menu_text), this,
                                logging ? &CvistarDlg::end_measurement_log : &CvistarDlg::on_log_measurements);
  log->setEnabled(engine_ != nullptr && log_source_ != nullptr);
  // The key is said after a tab, in the menu's key column; the window's
  // own shortcut does the work, so none is bound twice.
  menu.addAction(text_of(quick_save_menu_text) + '\t' + quick_save_keys().toString(QKeySequence::NativeText), this,
                 &CvistarDlg::on_quick_save);
  cursors_->add_menu_items(menu);
  add_history_menu_items(menu);
  QAction* measurements = menu.addAction(text_of(measurements_menu_text) + QStringLiteral("\tCtrl+M"), this,
                                         &CvistarDlg::toggle_measurements);
  measurements->setCheckable(true);
  measurements->setChecked(measure_window_->isVisible());
  QAction* set_value = menu.addAction(tr("Set value..."), this, &CvistarDlg::on_set_value);
  set_value->setEnabled(engine_ != nullptr && link_.connection_state.load() != connection_offline);
  menu.addSeparator();
  menu.addAction(text_of(about_menu_text), this, &CvistarDlg::on_about);
  menu.exec(event->globalPos());
}

void CvistarDlg::on_set_value() {
  if (engine_ == nullptr) return;
  SetValueDialog dialog(link_, *engine_, set_clock_, this);
  dialog.exec();
}

void CvistarDlg::on_open() {
  QFileDialog dialog(this, tr("Open"), open_folder_);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setOption(QFileDialog::ReadOnly);
  // The kind is told by the content, so "All files" opens any of them.
  dialog.setNameFilters({tr("Captures, recordings and sessions (*.pcap *.csv *.h5 *.hdf5 *.sr)"),
                         tr("Captures (*.pcap)"), tr("Recordings (*.csv *.h5 *.hdf5)"),
                         tr("sigrok sessions (*.sr)"), tr("All files (*)")});
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  const QString path = dialog.selectedFiles().front();
  open_folder_ = QFileInfo(path).absolutePath();
  emit open_requested(path);
}

void CvistarDlg::on_about() {
  CAboutDlg about(icon_, base_, this);
  about.setFont(font());
  about.exec();
}

void CvistarDlg::on_save() {
  const std::optional<SaveChoice> choice = ask_save_file(this, settings_, cursors_->any_shown(), persistence_.on());
  if (!choice) return;
  // Composed now, after the dialog: the picture is the screen the user
  // confirmed.
  const Status saved =
      save_picture(picture_to_save(choice->with_cursors, choice->scale, choice->with_persistence), choice->path);
  if (!saved.ok()) show_failure(this, save_failure_text(saved));
}

QImage CvistarDlg::picture_to_save(bool with_cursors, int scale, bool with_persistence) {
  QImage picture = compose_picture(shown_screen(), ColourColumn::screen);
  if (with_persistence)
    persistence_.paint(reinterpret_cast<std::uint32_t*>(picture.bits()), static_cast<int>(picture.bytesPerLine() / 4));
  if (with_cursors) {
    picture = cursors_->with_cursors(picture);
    // The readings too, as the readout shows them: the lines alone do not
    // say what they measure.
    auto mirror = std::make_unique<Mirror>();
    if (shown_view_.snapshot(*mirror)) {
      SpectrumCopy shown;
      if (!shown_view_.spectrum(shown)) shown = SpectrumCopy{};
      draw_legend(picture, cursor_legend(*mirror, shown, cursors_->settings()), cursor_colour);
    }
  }
  return scale >= 2 && scale <= 4 ? replicated(picture, scale) : picture;
}

std::string CvistarDlg::on_quick_save() {
  const QString type = settings_ != nullptr ? settings_->save_type() : QStringLiteral("png");
  const Result<std::string> saved =
      save_new_picture(picture_to_save(false, 1), QFile::encodeName(save_folder(settings_)).toStdString(),
                       type.toStdString(), local_time_now());
  if (!saved) {
    show_failure(this, save_failure_text(saved.status()));
    return {};
  }
  say("Saved " + *saved);
  QToolTip::showText(screen_view_->mapToGlobal(screen_view_->rect().center()),
                     tr("Saved %1").arg(QFile::decodeName(saved->c_str())), screen_view_);
  return *saved;
}

QKeySequence CvistarDlg::quick_save_keys() { return QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S); }

void CvistarDlg::add_file_shortcuts() {
  // Keys with Ctrl, which no key of the panel's map uses; the map sees
  // them only after the shortcuts had their turn.
  const auto key = [this](const QKeySequence& keys, auto act) {
    auto* s = new QShortcut(keys, this);
    s->setContext(Qt::WindowShortcut);
    connect(s, &QShortcut::activated, this, act);
  };
  key(QKeySequence(Qt::CTRL | Qt::Key_S), [this] { on_save(); });
  key(QKeySequence(Qt::CTRL | Qt::Key_P), [this] { on_print(); });
  key(quick_save_keys(), [this] { on_quick_save(); });
}

bool CvistarDlg::has_instrument_data(Mirror& mirror) {
  return shown_view_.snapshot(mirror) && mirror.versions.state != 0;
}

void CvistarDlg::say_no_instrument(const QString& what) {
  QMessageBox box(QMessageBox::Information, QStringLiteral("vistar"),
                  tr("No instrument is linked: there is no data %1.\n\n"
                     "To try the panel without one, start it with the emulated instrument:\n"
                     "vr520-panel --simulate")
                      .arg(what),
                  QMessageBox::Ok, this);
  box.exec();
}

void CvistarDlg::on_export() {
  if (engine_ == nullptr && !held_) return;
  // Taken first, to know the view (the spectrum is written as CSV only) and
  // whether anything has arrived: the defaults would make a header of
  // settings no instrument has over empty rows.
  auto mirror = std::make_unique<Mirror>();
  if (!has_instrument_data(*mirror)) {
    say_no_instrument(tr("to export"));
    return;
  }
  const std::optional<ExportChoice> choice = ask_export_file(this, settings_, *mirror);
  if (!choice) return;

  // Taken again now, after the dialog, as "Save" composes its picture.
  if (!shown_view_.snapshot(*mirror)) return;
  const Status exported =
      choice->session ? export_sigrok_session(*mirror, choice->path) : export_waveform(*mirror, choice->path);
  if (!exported.ok()) show_failure(this, export_failure_text(exported));
}

void CvistarDlg::on_print() {
  QPrinter printer(QPrinter::HighResolution);
  // Named before the dialog, which offers the name for a PDF file too.
  printer.setDocName(print_document_name(local_time_now()));
  QPrintDialog dialog(&printer, this);
  dialog.setMinMax(1, 65535);
  auto* options = new QWidget;
  options->setWindowTitle(tr("Picture"));
  auto* paper = new QCheckBox(tr("Printer colours (white background, dark traces)"), options);
  paper->setObjectName(QStringLiteral("printer_colours"));
  auto* column = new QHBoxLayout(options);
  column->addWidget(paper);
  column->addStretch();
  dialog.setOptionTabs({options});
  if (dialog.exec() != QDialog::Accepted) return;
  print_screen(shown_screen(), printer, paper->isChecked() ? PrintColours::printer : PrintColours::print);
}

void CvistarDlg::done(int result) {
  // The link thread ends after the step it is running; the owner asks the
  // render thread too (closing) and waits for both once the window has
  // gone. The recording's thread ends within its poll and is joined with
  // the window.
  wake_.reset();
  clock_.stop();
  end_key_hold();
  if (recording_) recording_->request_stop();
  if (log_ && log_->status().running.load()) {
    log_->stop();
    say("measurement log ended: stopped; " + log_->summary());
  }
  remember_window();
  link_.stop_requested.store(true);
  emit closing();
  QDialog::done(result);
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
  if (engine_ == nullptr) return;
  // Records follow what has arrived; with nothing yet there is no
  // instrument (nor replay) to follow.
  if (auto mirror = std::make_unique<Mirror>(); !engine_->snapshot(*mirror) || mirror->versions.state == 0) {
    say_no_instrument(tr("to record"));
    return;
  }
  const std::optional<RecordChoice> choice = ask_record_file(this);
  if (!choice) return;

  // Ended first, so that its lock does not refuse the same file again.
  end_recording();
  std::vector<ProtectedFile> keep = record_keep_;
  if (log_) keep.push_back({log_->path(), "the measurement log"});
  RecordTarget target{choice->path, choice->replace, std::move(keep), "choose Replace to replace it"};
  auto recording = std::make_unique<Recording>(*engine_, link_.records, record_clock_, std::move(target),
                                               RecordLimits{});
  if (const Status started = recording->start(); !started.ok()) {
    show_failure(this, "Record data failed:\n" + started.cause());
    return;
  }
  adopt_recording(std::move(recording));
}

void CvistarDlg::adopt_recording(std::unique_ptr<Recording> recording) {
  end_recording();
  recording_ = std::move(recording);
  recording_end_told_ = false;
  show_recording_status();
  schedule_clock();
}

void CvistarDlg::end_recording() {
  if (!recording_) return;
  recording_->request_stop();
  recording_->join();
  recording_end_told_ = true;  // asked for: nothing to tell
  show_recording_status();
  schedule_clock();
}

void CvistarDlg::show_recording_status() {
  if (!recording_ && !log_) return;
  title_shown_ms_ = key_now_ms();
  QString title = plain_title_;
  if (log_) {
    const RecordingStatus& st = log_->status();
    const QString counts =
        tr("%1 rows, %2").arg(st.records.load()).arg(QString::fromStdString(size_text(st.bytes.load())));
    title += st.running.load() ? tr(" - logging: %1").arg(counts) : tr(" - logged: %1").arg(counts);
    if (!st.running.load() && !log_end_told_) {
      log_end_told_ = true;
      const std::string text = "Measurement log ended: " + st.end() + "\n" + log_->summary() + ".";
      say(text);
      if (st.failed.load()) show_failure(this, text);
    }
  }
  if (!recording_) {
    if (windowTitle() != title) setWindowTitle(title);
    return;
  }
  const RecordingStatus& st = recording_->status();
  const QString counts = tr("%1 records, %2")
                             .arg(st.records.load())
                             .arg(QString::fromStdString(size_text(st.bytes.load())));
  title = st.running.load() ? tr("%1 - recording: %2").arg(title, counts) : tr("%1 - recorded: %2").arg(title, counts);
  if (windowTitle() != title) setWindowTitle(title);
  if (!st.running.load() && !recording_end_told_) {
    recording_end_told_ = true;
    const std::string text = "Recording ended: " + st.end() + "\n" + recording_->summary() + ".";
    say(text);
    if (st.failed.load()) show_failure(this, text);
  }
}

// ---- Measurement log -------------------------------------------------------

void CvistarDlg::on_log_measurements() {
  if (engine_ == nullptr || log_source_ == nullptr) return;
  // Rows follow the records that arrive; with nothing yet there is no
  // instrument (nor replay) to measure.
  if (auto mirror = std::make_unique<Mirror>(); !engine_->snapshot(*mirror) || mirror->versions.state == 0) {
    say_no_instrument(tr("to log"));
    return;
  }
  const std::optional<RecordChoice> choice = ask_log_file(this);
  if (!choice) return;
  // Ended first, so that its lock does not refuse the same file again.
  end_measurement_log();
  std::vector<ProtectedFile> keep = log_keep_;
  if (recording_) keep.push_back({recording_->path(), "the recording"});
  RecordTarget target{choice->path, choice->replace, std::move(keep), "choose Replace to replace it"};
  Result<std::shared_ptr<MeasurementLog>> started = MeasurementLog::start(target, RecordLimits{}, record_clock_.now_ms());
  if (!started) {
    show_failure(this, "Log measurements failed:\n" + started.cause());
    return;
  }
  log_source_->attach(*started);
  adopt_measurement_log(std::move(*started));
}

void CvistarDlg::adopt_measurement_log(std::shared_ptr<MeasurementLog> log) {
  if (log_ != log) end_measurement_log();
  log_ = std::move(log);
  log_end_told_ = false;
  show_recording_status();
  schedule_clock();
}

void CvistarDlg::end_measurement_log() {
  if (!log_) return;
  log_->stop();
  if (log_source_ != nullptr) log_source_->detach();
  log_end_told_ = true;  // asked for: nothing to tell
  show_recording_status();
  schedule_clock();
}

// ---- History, review and persistence ---------------------------------------

bool ShownEngineView::snapshot(Mirror& out) {
  if (const Mirror* held = panel_.shown_mirror()) {
    out = *held;
    return true;
  }
  return panel_.engine() != nullptr && panel_.engine()->snapshot(out);
}

bool ShownEngineView::spectrum(SpectrumCopy& out) {
  if (panel_.shown_mirror() != nullptr) return panel_.held_spectrum(out);
  return panel_.engine() != nullptr && panel_.engine()->spectrum(out);
}

bool CvistarDlg::held_spectrum(SpectrumCopy& out) const { return held_ && held_view_ && held_view_->spectrum(out); }

void CvistarDlg::set_history(SessionHistory* history) {
  set_held_view(history != nullptr ? history_view(*history) : nullptr);
}

void CvistarDlg::set_held_view(std::unique_ptr<HeldView> view) {
  if (held_) go_live();
  held_view_ = std::move(view);
  if (history_bar_ == nullptr) {
    history_bar_ = new HistoryBar(*this, this);
    connect(history_bar_, &HistoryBar::live_requested, this, &CvistarDlg::go_live);
    connect(history_bar_, &HistoryBar::hold_requested, this, [this] {
      if (held_) go_live();
      else hold();
    });
    connect(history_bar_, &HistoryBar::step_requested, this, &CvistarDlg::step_history);
    connect(history_bar_, &HistoryBar::seek_requested, this, &CvistarDlg::seek_history);
    // A pause, a speed or a jump asked of a replay shows at once (and a
    // review's clock starts or stops with it).
    connect(history_bar_->replay_bar(), &ReplayBar::asked, this, [this] {
      if (wake_) wake_->wake();
    });
    history_bar_->show();
    lay_out();
  }
  show_history_state();
}

ScreenStore& CvistarDlg::shown_screen() { return held_ && held_view_ ? held_view_->screen() : screen_; }

const Mirror* CvistarDlg::shown_mirror() const { return held_ && held_view_ ? &held_view_->mirror() : nullptr; }

bool CvistarDlg::show_held(std::uint64_t index) {
  if (!held_view_ || !held_view_->show(index)) return false;
  held_ = true;
  held_index_ = index;
  update_picture(held_view_->screen());
  tell_measure_window();
  return true;
}

void CvistarDlg::tell_measure_window() {
  if (!measure_window_->isVisible()) return;
  HistoryEntryInfo info;
  if (!held_ || !held_view_ || !held_view_->info(held_index_, info)) {
    measure_window_->show_held(nullptr, {});
    return;
  }
  const QString when = info.wall_ms > 0 ? QString::fromStdString(clock_text(info.wall_ms))
                                        : tr("record %1").arg(held_index_);
  measure_window_->show_held(&held_view_->mirror(), when);
}

void CvistarDlg::hold() {
  if (held_ || !held_view_) return;
  const HistorySpan span = held_view_->span();
  if (span.empty()) return;
  show_held(span.end - 1);
  show_history_state();
}

void CvistarDlg::go_live() {
  if (!held_ || review_) return;
  held_ = false;
  // The live slots as they are now, without waiting for the next publish.
  update_picture(screen_);
  measure_window_->show_held(nullptr, {});
  show_history_state();
}

void CvistarDlg::step_history(int records) {
  if (!held_view_ || records == 0) return;
  const HistorySpan span = held_view_->span();
  if (span.empty()) return;
  if (!held_) {
    // A step back from the live screen holds on the record before the newest.
    if (records > 0 || review_) return;
    held_index_ = span.end - 1;
  }
  const std::int64_t at = static_cast<std::int64_t>(std::clamp(held_index_, span.first, span.end - 1));
  const std::int64_t to = std::clamp<std::int64_t>(at + records, static_cast<std::int64_t>(span.first),
                                                   static_cast<std::int64_t>(span.end - 1));
  seek_history(static_cast<std::uint64_t>(to));
}

void CvistarDlg::seek_history(std::uint64_t index) {
  if (!held_view_) return;
  const HistorySpan span = held_view_->span();
  if (span.empty()) return;
  const std::uint64_t to = std::clamp(index, span.first, span.end - 1);
  // Shown again only when it moved: a drag over the same record costs nothing.
  if (!(held_ && to == held_index_)) show_held(to);
  if (review_) {
    review_played_ms_ = review_ms(held_index_);
    review_clock_at_ = review_clock_.isValid() ? review_clock_.elapsed() : 0;
  }
  show_history_state();
}

void CvistarDlg::show_review(const QString& name) {
  review_ = true;
  review_name_ = name;
  held_ = false;
  if (history_bar_ == nullptr) set_held_view(std::move(held_view_));
  if (replay_bar_ == nullptr) replay_bar_ = history_bar_->replay_bar();
  shown_state_ = -1;  // the title names the file
  update_link_notice();
  // Without a history (--history off) there are no records to show: the
  // title says what was opened, the screen stays as it is.
  if (!held_view_) {
    show_history_state();
    return;
  }
  // The file plays from its first record when asked; paused until then.
  review_control_.paused.store(true);
  review_control_.seek_to_ms.store(-1);
  review_control_.ended.store(false);
  const HistorySpan span = held_view_->span();
  review_control_.length_ms.store(span.empty() ? 0 : review_ms(span.end - 1));
  review_control_.position_ms.store(0);
  history_bar_->set_replay(&review_control_);
  review_clock_.start();
  review_played_ms_ = 0;
  review_clock_at_ = 0;
  if (!span.empty()) show_held(span.first);
  lay_out();
  show_history_state();
}

std::int64_t CvistarDlg::review_ms(std::uint64_t index) const {
  HistoryEntryInfo first, at;
  if (!held_view_) return 0;
  const HistorySpan span = held_view_->span();
  if (span.empty() || !held_view_->info(span.first, first) || !held_view_->info(index, at)) return 0;
  return static_cast<std::int64_t>(at.clock_ms) - static_cast<std::int64_t>(first.clock_ms);
}

// The last record taken at or before `ms` into the file; the records'
// times only grow, so a halving search finds it.
std::uint64_t CvistarDlg::review_record_at(std::int64_t ms) const {
  if (!held_view_) return 0;
  const HistorySpan span = held_view_->span();
  std::uint64_t lo = span.first, hi = span.end;  // the answer lies in [lo, hi)
  while (hi - lo > 1) {
    const std::uint64_t mid = lo + (hi - lo) / 2;
    if (review_ms(mid) <= ms) lo = mid;
    else hi = mid;
  }
  return lo;
}

void CvistarDlg::review_tick() {
  if (!held_view_ || held_view_->span().empty()) return;
  const std::int64_t now = review_clock_.elapsed();
  if (const std::int64_t seek = review_control_.seek_to_ms.exchange(-1); seek >= 0) {
    seek_history(review_record_at(seek));
    review_played_ms_ = seek;
  } else if (!review_control_.paused.load()) {
    // The clock stands while paused: the pause does not count as played.
    if (review_was_paused_) review_clock_at_ = now;
    const HistorySpan span = held_view_->span();
    const std::int64_t length = review_ms(span.end - 1);
    // Resumed at the end: from the start again.
    if (held_index_ + 1 >= span.end && review_played_ms_ >= length) {
      review_played_ms_ = 0;
      show_held(span.first);
    }
    review_played_ms_ += static_cast<std::int64_t>(static_cast<double>(now - review_clock_at_) * review_control_.speed.load());
    const std::uint64_t to = review_record_at(review_played_ms_);
    if (to != held_index_) show_held(to);
    if (review_played_ms_ >= length) {
      review_played_ms_ = length;
      review_control_.paused.store(true);
      if (replay_bar_ != nullptr) replay_bar_->set_control(&review_control_);  // shows "Resume"
    }
  }
  review_clock_at_ = now;
  review_was_paused_ = review_control_.paused.load();
  review_control_.position_ms.store(review_played_ms_);
}

void CvistarDlg::show_history_state() {
  if (history_bar_ == nullptr) return;
  bar_shown_ms_ = key_now_ms();
  bar_due_ = false;
  HistoryBar::State st;
  st.history = held_view_ != nullptr;
  st.review = review_;
  st.held = held_;
  st.shown = held_index_;
  if (held_view_) st.span = held_view_->span();
  HistoryEntryInfo shown, edge;
  if (st.span.empty()) {
    st.text = review_ ? tr("no records") : tr("Live: no records kept yet");
  } else if (review_) {
    HistoryEntryInfo last;
    if (held_view_->info(held_index_, shown) && held_view_->info(st.span.first, edge) &&
        held_view_->info(st.span.end - 1, last))
      st.text = QString::fromStdString(review_time_text(shown, edge, last));
  } else if (!held_) {
    HistoryEntryInfo newest;
    if (held_view_->info(st.span.first, edge) && held_view_->info(st.span.end - 1, newest))
    {
      // In whole seconds: the label then changes once a second, not at every tick.
      const std::int64_t kept = static_cast<std::int64_t>(newest.clock_ms) - static_cast<std::int64_t>(edge.clock_ms);
      st.text = tr("Live: the last %1 kept")
                    .arg(kept < 60'000 ? tr("%1 s").arg(kept / 1000) : QString::fromStdString(span_text(kept)));
    }
  } else if (held_view_->info(held_index_, shown) && held_view_->info(st.span.end - 1, edge)) {
    st.text = QString::fromStdString(held_time_text(shown, edge, QDateTime::currentMSecsSinceEpoch()));
  } else {
    st.text = tr("record no longer kept");
  }
  history_bar_->show_state(st);
  schedule_clock();
}

void CvistarDlg::add_history_keys() {
  // Keys the panel's map and the cursors leave free (history_key_map); they
  // send nothing.
  for (const HistoryKeyBinding& b : history_key_map) {
    Qt::KeyboardModifiers mods;
    if (b.modifiers & shift_modifier) mods |= Qt::ShiftModifier;
    auto* s = new QShortcut(QKeySequence(QKeyCombination(mods, static_cast<Qt::Key>(b.key))), this);
    s->setContext(Qt::WindowShortcut);
    connect(s, &QShortcut::activated, this, [this, action = b.action] { history_key(action); });
  }
}

void CvistarDlg::history_key(HistoryAction action) {
  const bool looking_back = (held_ || review_) && held_view_ && !held_view_->span().empty();
  switch (action) {
    case HistoryAction::hold_or_live:
      if (review_) {
        review_control_.paused.store(!review_control_.paused.load());
        if (replay_bar_ != nullptr) replay_bar_->set_control(&review_control_);
        if (wake_) wake_->wake();
      } else if (held_) {
        go_live();
      } else {
        hold();
      }
      break;
    case HistoryAction::step_back: step_history(-1); break;
    case HistoryAction::step_on: step_history(+1); break;
    case HistoryAction::oldest:
      if (looking_back) seek_history(held_view_->span().first);
      break;
    case HistoryAction::newest:
      if (looking_back) seek_history(held_view_->span().end - 1);
      break;
    case HistoryAction::persistence_next: {
      const auto at = std::find(persistence_depths.begin(), persistence_depths.end(), persistence_.depth());
      set_persistence(at == persistence_depths.end() ? persistence_depths.front()
                      : at + 1 == persistence_depths.end() ? persistence_off
                                                            : *(at + 1));
      break;
    }
    case HistoryAction::persistence_clear: clear_persistence(); break;
  }
}

void CvistarDlg::add_history_menu_items(QMenu& menu) {
  if (history_bar_ != nullptr && !review_) {
    QAction* hold_item = menu.addAction(held_ ? tr("Live\tL") : tr("Hold\tL"), this, [this] {
      if (held_) go_live();
      else hold();
    });
    hold_item->setEnabled(held_ || (held_view_ && !held_view_->span().empty()));
  }
  QMenu* persist = menu.addMenu(tr("Persistence"));
  const auto depth_item = [&](const QString& text, int depth) {
    QAction* a = persist->addAction(text, this, [this, depth] { set_persistence(depth); });
    a->setCheckable(true);
    a->setChecked(persistence_.depth() == depth);
  };
  depth_item(tr("Off"), persistence_off);
  for (int d : persistence_depths)
    depth_item(d == persistence_infinite ? tr("Infinite") : tr("%1 records").arg(d), d);
  persist->addSeparator();
  persist->addAction(tr("Clear\tShift+P"), this, &CvistarDlg::clear_persistence)->setEnabled(persistence_.on());
  persist->setToolTip(tr("P: the next depth; Shift+P: clear"));
}

void CvistarDlg::set_persistence(int depth) {
  persistence_.set_depth(depth);
  // The record shown now is the first the persistence keeps.
  if (persistence_.on()) persistence_.add_if_changed(picture_.shown_slots(), picture_.shown_visible());
  rebuild_persisted();
  screen_view_->update();
}

void CvistarDlg::clear_persistence() {
  persistence_.clear();
  if (persistence_.on()) persistence_.add_if_changed(picture_.shown_slots(), picture_.shown_visible());
  rebuild_persisted();
  screen_view_->update();
}

void CvistarDlg::rebuild_persisted() {
  if (!persistence_.on()) {
    persisted_ = QImage();
    return;
  }
  QImage picture = painted_picture();
  const int scale = picture_.scale();
  if (scale >= 2) persisted_ = replicated(picture, scale);
  else if (scale == 1) persisted_ = picture;
  else if (!geometry_.rect.isEmpty())
    persisted_ = picture.scaled(geometry_.rect.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                     .convertToFormat(QImage::Format_RGB32);
}

QImage CvistarDlg::painted_picture() const {
  QImage picture = picture_.composed().copy();
  persistence_.paint(reinterpret_cast<std::uint32_t*>(picture.bits()), static_cast<int>(picture.bytesPerLine() / 4));
  return picture;
}

}  // namespace vr
