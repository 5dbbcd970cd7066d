// The front panel's font. The layout was made for one font and size; when
// that font is missing, the size of the one standing in is chosen from its
// metrics so that no label is cut off.
#pragma once

#include <QFont>
#include <QFontMetricsF>
#include <QString>
#include <QStringList>

class QStyle;
class QWidget;

#include "app/dialog_layout.h"

namespace vr {

inline constexpr const char* panel_font_family = "WenQuanYi Micro Hei";
// The template font is SimSun 9 pt, whose Latin glyphs are half of its
// 12-pixel cell wide. This CJK font draws Latin text wider, so it is set
// at 7.5 pt, where a label takes about the width it has in the template.
inline constexpr double panel_font_points = 7.5;

// Pixels of a control's width that are not the label's: frames, margins and
// a check box's indicator (the defaults are those of Qt's Fusion style).
struct LabelRoom {
  int button = 2;
  int multi_line_button = 6;  // the window wraps their words to the width less this
  int check_box = 20;
  int group_box = 8;
};

// The lines of a multi-line label, its words wrapped greedily to `width`:
// how the window sets them and how the fit is checked.
QStringList wrapped_lines(const QString& text, const QFontMetricsF& metrics, double width);

// The room that `style` leaves around the labels of `widget`'s controls.
LabelRoom label_room_of(const QStyle& style, const QWidget* widget);

// `family` at `panel_font_points` when the font database has it; otherwise
// the family that stands in, sized by `fitted_font`.
QFont panel_font(const QString& family, DialogBaseUnits base, const LabelRoom& room);

// `font` at the largest quarter point up to `panel_font_points` at which
// every label of the panel fits (a multi-line label wrapped as the window
// wraps it, in the control's height), but never below 5 pt.
QFont fitted_font(QFont font, DialogBaseUnits base, const LabelRoom& room);

// Whether every label of the panel fits its control in `font`; the first
// one that does not is named in `*which`.
bool panel_labels_fit(const QFont& font, DialogBaseUnits base, const LabelRoom& room, QString* which = nullptr);

}  // namespace vr
