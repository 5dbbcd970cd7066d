/*
 * Draws measurement cursors over a scaled instrument picture and turns mouse drags, shortcuts and
 * menu choices into edits of one CursorSettings, which the readout panel shares by reference.
 * Painting stores the rectangle the picture covers, and the event filter needs that rectangle to
 * turn a mouse position back into an instrument pixel, so no cursor can be grabbed before the
 * first paint. Edits end in changed(), which updates the panel, repaints the view and calls
 * refresh(). That step asks the engine whether the screen shows a spectrum, which decides the set
 * of cursors in play, and feeds the panel. The free functions below load, store and paint settings
 * without needing a CursorTool.
 */
#include "app/cursor_overlay.h"

#include <QAction>
#include <QActionGroup>
#include <QCheckBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QKeySequence>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QShortcut>
#include <QWidget>

#include <algorithm>
#include <memory>

#include "app/cursor_panel.h"
#include "app/keyboard_map.h"
#include "app/panel_settings.h"
#include "engine/engine_view.h"
#include "link/mirror.h"
#include "screen/canvas.h"

namespace vr {
namespace {

constexpr int refresh_ms = 100;
// How near a press must come to a cursor's line to take it, in pixels of
// the instrument screen.
constexpr int grab_reach = 3;

const char* label_of(CursorId id) {
  switch (id) {
    case CursorId::t1: return "t1";
    case CursorId::t2: return "t2";
    case CursorId::v1: return "V1";
    case CursorId::v2: return "V2";
    case CursorId::f: return "f";
  }
  // Reached just for a value that is no enumerator, so the caller still gets a valid string to
  // draw.
  return "";
}

}  // namespace

namespace {

const QString cursor_group = QStringLiteral("cursors");

// Compares text, so a stored bool and the word "true" or "false" read alike. Anything else, such
// as "1" or a missing key, gives the fallback.
bool read_flag(const PanelSettings& s, const QString& key, bool fallback) {
  const QString v = s.value(cursor_group, key).toString();
  if (v == QStringLiteral("true")) return true;
  if (v == QStringLiteral("false")) return false;
  return fallback;
}

// A missing key yields the fallback through value(), and a value that doesn't convert, such as
// "abc", yields it through `ok`.
int read_int(const PanelSettings& s, const QString& key, int fallback) {
  bool ok = false;
  const int v = s.value(cursor_group, key, fallback).toInt(&ok);
  return ok ? v : fallback;
}

}  // namespace

// Starts from a default-constructed CursorSettings and passes each field's present value as the
// fallback, so the defaults are stated in one place, the struct itself.
CursorSettings read_cursor_settings(const PanelSettings& settings) {
  CursorSettings c;
  c.time_shown = read_flag(settings, QStringLiteral("time_shown"), c.time_shown);
  c.volts_shown = read_flag(settings, QStringLiteral("volts_shown"), c.volts_shown);
  c.frequency_shown = read_flag(settings, QStringLiteral("frequency_shown"), c.frequency_shown);
  const int channel = read_int(settings, QStringLiteral("channel"), c.channel);
  // Out-of-range numbers are dropped, not clamped: a stored 3 leaves the default channel.
  if (channel == 0 || channel == 1) c.channel = channel;
  // place_cursor keeps each position inside the waveform window.
  place_cursor(c, CursorId::t1, read_int(settings, QStringLiteral("t1"), c.x[0]), 0);
  place_cursor(c, CursorId::t2, read_int(settings, QStringLiteral("t2"), c.x[1]), 0);
  place_cursor(c, CursorId::v1, 0, read_int(settings, QStringLiteral("v1"), c.y[0]));
  place_cursor(c, CursorId::v2, 0, read_int(settings, QStringLiteral("v2"), c.y[1]));
  place_cursor(c, CursorId::f, read_int(settings, QStringLiteral("f"), c.frequency_x), 0);
  c.snap = read_flag(settings, QStringLiteral("snap"), c.snap);
  const int snap_channel = read_int(settings, QStringLiteral("snap_channel"), c.snap_channel);
  if (snap_channel == 0 || snap_channel == 1) c.snap_channel = snap_channel;
  const int selected = read_int(settings, QStringLiteral("selected"), static_cast<int>(c.selected));
  // The range test takes t1 as the first enumerator and f as the last. A number outside it would
  // become a CursorId that no switch here handles, so the default stays.
  if (selected >= static_cast<int>(CursorId::t1) && selected <= static_cast<int>(CursorId::f))
    c.selected = static_cast<CursorId>(selected);
  return c;
}

// The keys must match those in read_cursor_settings, or a setting silently returns to its default.
// `selected` is stored as its number, so reordering CursorId would change what saved settings
// mean.
void write_cursor_settings(PanelSettings& settings, const CursorSettings& c) {
  settings.set_value(cursor_group, QStringLiteral("time_shown"), c.time_shown);
  settings.set_value(cursor_group, QStringLiteral("volts_shown"), c.volts_shown);
  settings.set_value(cursor_group, QStringLiteral("frequency_shown"), c.frequency_shown);
  settings.set_value(cursor_group, QStringLiteral("channel"), c.channel);
  settings.set_value(cursor_group, QStringLiteral("t1"), c.x[0]);
  settings.set_value(cursor_group, QStringLiteral("t2"), c.x[1]);
  settings.set_value(cursor_group, QStringLiteral("v1"), c.y[0]);
  settings.set_value(cursor_group, QStringLiteral("v2"), c.y[1]);
  settings.set_value(cursor_group, QStringLiteral("f"), c.frequency_x);
  settings.set_value(cursor_group, QStringLiteral("selected"), static_cast<int>(c.selected));
  settings.set_value(cursor_group, QStringLiteral("snap"), c.snap);
  settings.set_value(cursor_group, QStringLiteral("snap_channel"), c.snap_channel);
}

// Maps instrument coordinates to the target with two scale factors, then draws one line and one
// label for each visible cursor.
void paint_cursors(QPainter& painter, const QRect& target, const CursorSettings& c, bool spectrum) {
  const auto shown = visible_cursors(c, spectrum);
  // Every repaint of the picture comes here: with no cursor, not even the
  // painter's state and font are touched.
  if (target.isEmpty() || shown.empty()) return;
  // Floating point keeps uneven scales exact: an 800 pixel wide target gives 2.5, where integer
  // division would give 2 and pull the lines to the left. With a scale of 3 and the target at 0,
  // column 10 covers 30 to 33 and its line runs at 31.5.
  const double sx = static_cast<double>(target.width()) / screen_width;
  const double sy = static_cast<double>(target.height()) / screen_height;
  // Pixel x of the instrument covers [left + x * sx, left + (x + 1) * sx):
  // the line runs through its middle, a device pixel wide at least.
  const auto column = [&](int x) { return target.left() + (x + 0.5) * sx; };
  const auto row = [&](int y) { return target.top() + (y + 0.5) * sy; };
  const double top = row(cursor_top), bottom = row(cursor_bottom);
  const double left = column(cursor_left), right = column(cursor_right);

  // The painter belongs to the caller, so its hints, font and pen are put back by the restore() at
  // the end.
  painter.save();
  // Hard edges only, like the instrument's pixels; it also keeps the
  // colours few for the exact palette of a saved GIF.
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.setRenderHint(QPainter::TextAntialiasing, false);
  QFont font = painter.font();
  font.setStyleStrategy(QFont::NoAntialias);
  // Text is seven instrument pixels high but at least eight device pixels: a scale of 1 gives 8, a
  // scale of 3 gives 21.
  font.setPixelSize(std::max(8, static_cast<int>(7 * sy)));
  painter.setFont(font);
  for (const CursorId id : shown) {
    // Three quarters of the smaller scale, so a line stays inside its instrument pixel once
    // enlarged: 3 wide at a scale of 4, and the minimum of 1 at a scale of 1.
    QPen pen(cursor_colour, std::max(1.0, std::min(sx, sy) * 0.75));
    pen.setCosmetic(false);
    // The selected cursor, the one the keys move, is the solid line; the others are dashed.
    if (id != c.selected) pen.setStyle(Qt::DashLine);
    painter.setPen(pen);
    // Index into the x or y pair. The frequency cursor also gets 0 here but doesn't use it, as its
    // position is a field of its own.
    const int i = id == CursorId::t2 || id == CursorId::v2 ? 1 : 0;
    if (is_row_cursor(id)) {
      const double y = row(c.y[static_cast<std::size_t>(i)]);
      painter.drawLine(QPointF(left, y), QPointF(right, y));
      painter.drawText(QPointF(left + 2 * sx, y - 2 * sy), QString::fromLatin1(label_of(id)));
    } else {
      const double x = column(id == CursorId::f ? c.frequency_x : c.x[static_cast<std::size_t>(i)]);
      painter.drawLine(QPointF(x, top), QPointF(x, bottom));
      painter.drawText(QPointF(x + 2 * sx, top + 9 * sy), QString::fromLatin1(label_of(id)));
    }
  }
  painter.restore();
}

// Works on a converted copy: QPainter can't draw on an indexed image, and the caller's picture
// stays without cursors.
QImage picture_with_cursors(const QImage& picture, const CursorSettings& c, bool spectrum) {
  QImage out = picture.convertToFormat(QImage::Format_RGB32);
  QPainter painter(&out);
  paint_cursors(painter, out.rect(), c, spectrum);
  return out;
}

// Must turn the native dialog off before asking for the layout, since a native dialog has no Qt
// layout to extend. The dialog owns the box; the caller reads its state after the dialog closes.
QCheckBox* add_cursor_save_option(QFileDialog& dialog) {
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  auto* box = new QCheckBox(QObject::tr("Include the cursors"), &dialog);
  box->setObjectName(QStringLiteral("include_cursors"));
  // rowCount() is the first row below the existing ones, and a column span of -1 stretches the box
  // to the right edge. If the layout is no grid, the box is still returned but not laid out.
  if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) grid->addWidget(box, grid->rowCount(), 0, 1, -1);
  return box;
}

// The panel is built with a reference to settings_, so settings_ has to stay declared before
// panel_. Tool and panel are both children of the window and are deleted with it.
CursorTool::CursorTool(QWidget& window, QWidget& view, EngineView* engine)
    : QObject(&window), window_(window), view_(view), engine_(engine), panel_(new CursorPanel(settings_, &window)) {
  view_.installEventFilter(this);
  // Without tracking, moves arrive only while a button is held, and the pointer could not change
  // shape over a cursor.
  view_.setMouseTracking(true);
  connect(panel_, &CursorPanel::settings_changed, this, &CursorTool::changed);

  const auto key = [this](const QKeySequence& keys, auto act) {
    auto* s = new QShortcut(keys, &window_);
    s->setContext(Qt::WindowShortcut);
    connect(s, &QShortcut::activated, this, act);
  };
  key(QKeySequence(Qt::Key_C), [this] { select_next(); });
  key(QKeySequence(Qt::SHIFT | Qt::Key_C), [this] { hide_all(); });
  for (const CursorKeyBinding& b : cursor_key_map) {
    Qt::KeyboardModifiers mods;
    if (b.modifiers & shift_modifier) mods |= Qt::ShiftModifier;
    if (b.modifiers & ctrl_modifier) mods |= Qt::ControlModifier;
    if (b.modifiers & alt_modifier) mods |= Qt::AltModifier;
    if (b.modifiers & meta_modifier) mods |= Qt::MetaModifier;
    // A direction of -1 gives -1 for a plain key and, with a division of 25 pixels, -25 for a
    // division key.
    const int pixels = b.direction * (b.division ? grid_division_px : 1);
    key(QKeySequence(QKeyCombination(mods, static_cast<Qt::Key>(b.key))),
        [this, rows = b.rows, pixels] { move_selected(rows, pixels); });
  }

  timer_.setInterval(refresh_ms);
  connect(&timer_, &QTimer::timeout, this, &CursorTool::refresh);
  // Started unconditionally; the first tick stops it again if no cursor is on and the panel is
  // hidden.
  timer_.start();
}

void CursorTool::refresh() {
  // With nothing switched on and no readout, nothing depends on the
  // settings; C refreshes before it acts, and whatever switches a cursor on
  // or shows the readout calls this, which starts the timer again.
  const bool any_on = settings_.time_shown || settings_.volts_shown || settings_.frequency_shown;
  const bool needed = any_on || panel_->isVisible();
  if (needed && !timer_.isActive()) timer_.start();
  if (!needed && timer_.isActive()) timer_.stop();
  // force_refresh_ lets one call through while everything is off. The timer is stopped then, so
  // spectrum_ may be out of date.
  if (!needed && !force_refresh_) return;
  force_refresh_ = false;
  auto mirror = std::make_unique<Mirror>();
  const bool linked = engine_ != nullptr && engine_->snapshot(*mirror);
  // With no engine or no copy the view counts as the waveform view.
  const bool spectrum = linked && spectrum_view(mirror->state);
  // A change of view changes which cursors can be drawn, so a drag in progress is dropped and the
  // picture repainted.
  if (spectrum != spectrum_) {
    spectrum_ = spectrum;
    dragging_.reset();
    view_.update();
  }
  if (!panel_->isVisible()) return;
  SpectrumCopy shown;
  const bool drawn = engine_ != nullptr && engine_->spectrum(shown);
  // Null tells the panel that no spectrum is available, as opposed to handing it an unfilled copy.
  panel_->show_readings(*mirror, drawn ? &shown : nullptr);
}

// Keeps the target for instrument_pixel, so that mouse positions follow the picture after a
// resize.
void CursorTool::paint(QPainter& painter, const QRect& target) {
  target_ = target;
  paint_cursors(painter, target, settings_, spectrum_);
}

// The inverse of the scaling in paint_cursors. Multiplying before dividing keeps the precision:
// with a target 960 wide at 0, x = 32 gives 32 * 320 / 960 = 10, and the last x, 959, gives 319.
std::optional<QPoint> CursorTool::instrument_pixel(const QPoint& at) const {
  if (target_.isEmpty() || !target_.contains(at)) return std::nullopt;
  return QPoint((at.x() - target_.left()) * screen_width / target_.width(),
                (at.y() - target_.top()) * screen_height / target_.height());
}

// Returns true just for events that a cursor takes; the rest go on to the view, including a press
// that hits no cursor.
bool CursorTool::eventFilter(QObject* watched, QEvent* event) {
  if (watched != &view_) return false;
  const auto type = event->type();
  if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonRelease)
    return false;
  const auto* e = static_cast<QMouseEvent*>(event);
  const std::optional<QPoint> p = instrument_pixel(e->position().toPoint());
  if (type == QEvent::MouseButtonPress && e->button() == Qt::LeftButton && p) {
    dragging_ = cursor_near(settings_, spectrum_, p->x(), p->y(), grab_reach);
    if (!dragging_) return false;
    settings_.selected = *dragging_;
    changed();
    return true;
  }
  if (type == QEvent::MouseMove) {
    // While the pointer is off the picture there is no pixel to place at, so the cursor waits at
    // its last position and the drag goes on when the pointer returns.
    if (dragging_ && p) {
      place_cursor(settings_, *dragging_, p->x(), p->y());
      // Direction 0 accepts an edge on either side, unlike the keys, which pass 1 or -1.
      snap(*dragging_, 0);
      changed();
      return true;
    }
    // The pointer shows where a cursor can be taken.
    const std::optional<CursorId> near = p ? cursor_near(settings_, spectrum_, p->x(), p->y(), grab_reach) : std::nullopt;
    if (near) view_.setCursor(is_row_cursor(*near) ? Qt::SplitVCursor : Qt::SplitHCursor);
    else view_.unsetCursor();
    return false;
  }
  // The position isn't tested, so letting go outside the picture ends the drag too.
  if (type == QEvent::MouseButtonRelease && dragging_ && e->button() == Qt::LeftButton) {
    dragging_.reset();
    return true;
  }
  return false;
}

// Copies into the existing object because the panel refers to it. An unfinished drag is dropped,
// as its cursor may no longer be shown.
void CursorTool::apply(const CursorSettings& c) {
  settings_ = c;
  dragging_.reset();
  changed();
}

// The common end of every edit, also run when the panel signals one. The panel blocks its widgets'
// signals in show_settings, so this does not call itself again; refresh() restarts the timer if a
// cursor was just switched on.
void CursorTool::changed() {
  panel_->show_settings();
  view_.update();
  refresh();
}

// With nothing visible, the press switches on the cursors of the current view and selects its
// first; otherwise it moves the selection on.
void CursorTool::select_next() {
  force_refresh_ = true;
  refresh();  // which view the screen shows now
  if (visible_cursors(settings_, spectrum_).empty()) {
    if (spectrum_) {
      settings_.frequency_shown = true;
      settings_.selected = CursorId::f;
    } else {
      settings_.time_shown = settings_.volts_shown = true;
      settings_.selected = CursorId::t1;
    }
  } else {
    settings_.selected = next_cursor(settings_, spectrum_);
  }
  changed();
}

void CursorTool::hide_all() {
  settings_.time_shown = settings_.volts_shown = settings_.frequency_shown = false;
  dragging_.reset();
  changed();
}

// Ignores a key when the selected cursor isn't visible in this view or moves along the other axis:
// Alt+Up does nothing while t1 is selected.
void CursorTool::move_selected(bool rows, int pixels) {
  const std::vector<CursorId> shown = visible_cursors(settings_, spectrum_);
  if (std::find(shown.begin(), shown.end(), settings_.selected) == shown.end()) return;
  if (is_row_cursor(settings_.selected) != rows) return;
  move_cursor(settings_, settings_.selected, pixels);
  snap(settings_.selected, pixels > 0 ? 1 : -1);
  changed();
}

// Takes a fresh copy of the records for each move. If none can be had, the cursor stays where it
// was placed.
void CursorTool::snap(CursorId id, int direction) {
  if (!settings_.snap || is_row_cursor(id) || id == CursorId::f || engine_ == nullptr) return;
  auto mirror = std::make_unique<Mirror>();
  if (engine_->snapshot(*mirror)) snap_time_cursor(settings_, id, *mirror, direction);
}

// Places the panel just when it is hidden, so one that the user has moved stays put while open.
void CursorTool::show_panel() {
  if (!panel_->isVisible()) {
    panel_->adjustSize();
    const QRect frame = window_.frameGeometry();
    QPoint place(frame.right() + 8, frame.top());
    if (const QScreen* screen = window_.screen()) {
      const QRect room = screen->availableGeometry();
      // Pulls the panel back onto the screen: at x = 1808 and 300 wide with the room ending at
      // 1919, it moves to 1619, though not past the left edge.
      if (place.x() + panel_->width() > room.right()) place.setX(std::max(room.left(), room.right() - panel_->width()));
    }
    panel_->move(place);
  }
  // Shown before refresh(), which skips the readings of a hidden panel.
  panel_->show();
  refresh();
}

void CursorTool::add_menu_items(QMenu& menu) {
  QMenu* cursors = menu.addMenu(tr("Cursors"));
  // `flag` refers to a member of settings_, so the action writes the setting directly. The check
  // mark is set before connecting, so building the menu changes nothing.
  const auto toggle = [&](const QString& text, bool& flag) {
    QAction* a = cursors->addAction(text);
    a->setCheckable(true);
    a->setChecked(flag);
    connect(a, &QAction::toggled, this, [this, &flag](bool on) {
      flag = on;
      if (on) show_panel();
      changed();
    });
  };
  toggle(tr("Time cursors"), settings_.time_shown);
  toggle(tr("Voltage cursors"), settings_.volts_shown);
  auto* channels = new QActionGroup(cursors);
  for (int ch = 0; ch < 2; ++ch) {
    QAction* a = cursors->addAction(ch == 0 ? tr("Voltage cursors on CH1") : tr("Voltage cursors on CH2"));
    a->setCheckable(true);
    a->setChecked(settings_.channel == ch);
    channels->addAction(a);
    // Uses triggered, which comes from the user's choice, because toggled would also fire for the
    // channel the exclusive group unchecks.
    connect(a, &QAction::triggered, this, [this, ch] {
      settings_.channel = ch;
      changed();
    });
  }
  cursors->addSeparator();
  toggle(tr("Frequency cursor and peaks"), settings_.frequency_shown);
  cursors->addSeparator();
  cursors->addAction(tr("Show readout"), this, &CursorTool::show_panel);
}

}  // namespace vr
