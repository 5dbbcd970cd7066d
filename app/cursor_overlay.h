// The cursors over the screen picture: drawn after the picture across the
// rectangle the picture was drawn into, dragged there with the mouse, moved
// from the keyboard, switched on from the context menu or the readout
// panel beside the window.
//
// Keys (none of them in the panel's keyboard map):
//   C                 select the next cursor, showing the cursors if none are
//   Shift+C           hide every cursor
//   Alt+Left/Right    move the selected time or frequency cursor a column
//   Alt+Up/Down       move the selected voltage cursor a row
//   with Shift        a division (25 pixels) at a time; also Alt+Home/End
//                     and Alt+Page Up/Down (cursor_key_map, keyboard_map.h)
//
// With "Snap to edges" on, a time cursor dragged lands on the nearest edge
// of the chosen channel within snap_reach_px of where it was put; one moved
// by a key takes only an edge ahead of it, so a press leaves the edge it
// is on.
#pragma once

#include <QColor>
#include <QImage>
#include <QObject>
#include <QRect>
#include <QTimer>

#include <optional>

#include "app/cursors.h"

class QCheckBox;
class QFileDialog;
class QMenu;
class QPainter;
class QWidget;

namespace vr {

class CursorPanel;
class PanelSettings;
class EngineView;

// A colour of their own, apart from every layer colour.
inline const QColor cursor_colour{0x3C, 0xFF, 0x6E};

// Draws the cursors of `c` for the view over `target`, the rectangle the
// 320 x 240 picture covers: each instrument pixel a target.width() / 320 by
// target.height() / 240 block.
void paint_cursors(QPainter& painter, const QRect& target, const CursorSettings& c, bool spectrum);

// The picture with the cursors drawn over it at one pixel per instrument
// pixel, for "Save" when asked for.
QImage picture_with_cursors(const QImage& picture, const CursorSettings& c, bool spectrum);

// Adds "Include the cursors" (unchecked) under the fields of a save dialog;
// the dialog is then Qt's own, which can take an extra widget.
QCheckBox* add_cursor_save_option(QFileDialog& dialog);

// The cursor settings kept between runs, under the group "cursors". What is
// missing, of the wrong type or off the waveform window reads as the default
// (positions are clamped into it).
CursorSettings read_cursor_settings(const PanelSettings& settings);
void write_cursor_settings(PanelSettings& settings, const CursorSettings& c);

class CursorTool : public QObject {
  Q_OBJECT
 public:
  // `view` shows the picture; `window` takes the keys; `engine` (may be
  // null) gives the settings on screen and the spectrum drawn.
  CursorTool(QWidget& window, QWidget& view, EngineView* engine);

  // Called by the view's painting after the picture, with its target.
  void paint(QPainter& painter, const QRect& target);
  // Adds the "Cursors" items to the window's context menu.
  void add_menu_items(QMenu& menu);
  // Whether any cursor is drawn in the current view (Save then offers to
  // include them).
  bool any_shown() const { return !visible_cursors(settings_, spectrum_).empty(); }
  QImage with_cursors(const QImage& picture) const { return picture_with_cursors(picture, settings_, spectrum_); }

  CursorSettings& settings() { return settings_; }
  // Takes `c` (read back from the settings, say) and shows it.
  void apply(const CursorSettings& c);
  CursorPanel& panel() { return *panel_; }
  // Shows the readout beside the window (on the screen the window is on).
  void show_panel();
  // Takes the settings on screen and the spectrum drawn now, and updates
  // the readout. The tool's timer does it every 100 ms while a cursor is
  // on or the readout is shown, and stops otherwise: the window thread
  // then wakes for nothing of the cursors'.
  void refresh();
  bool refreshing() const { return timer_.isActive(); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The instrument pixel under a point of the view; nothing off the picture.
  std::optional<QPoint> instrument_pixel(const QPoint& at) const;
  void changed();
  void select_next();
  void hide_all();
  void move_selected(bool rows, int pixels);
  // Snaps time cursor `id` to an edge of the records on screen now, when
  // the settings ask for it (snap_time_cursor).
  void snap(CursorId id, int direction);

  QWidget& window_;
  QWidget& view_;
  EngineView* engine_;
  CursorSettings settings_;
  CursorPanel* panel_;
  QTimer timer_;
  QRect target_;
  bool spectrum_ = false;
  bool force_refresh_ = false;
  std::optional<CursorId> dragging_;
};

}  // namespace vr
