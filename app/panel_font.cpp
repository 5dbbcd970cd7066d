/*
 * Chooses a point size at which the panel's labels fit their controls. panel_font keeps the
 * nominal size when the requested family is found, and otherwise hands the font to fitted_font,
 * which shrinks it in steps and asks panel_labels_fit about each size. That check measures the
 * labels in panel_controls against the width label_room leaves, breaking multi-line ones with
 * wrapped_lines first. No state is kept between calls.
 */
#include "app/panel_font.h"

#include <QFontInfo>
#include <QFontMetricsF>
#include <QStringList>
#include <QStyle>

#include <algorithm>

#include "app/qt_text.h"

namespace vr {
namespace {

constexpr double smallest_points = 5.0;
constexpr double step_points = 0.25;

// The width one line of the label may take, or a negative value for a
// control without a label.
int label_room(const ControlTemplate& c, DialogBaseUnits base, const LabelRoom& room) {
  if (c.text.empty()) return -1;
  const int width = map_dialog_rect(c.rect, base).width();
  switch (c.kind) {
    case ControlKind::default_button:
    case ControlKind::push_button:
      return width - ((c.style & multi_line) != 0 ? room.multi_line_button : room.button);
    case ControlKind::check_box: return width - room.check_box;
    case ControlKind::group_box: return width - room.group_box;
    case ControlKind::static_text: return width;
    case ControlKind::up_down:
    case ControlKind::dial:
    case ControlKind::icon: return -1;
  }
  return -1;
}

}  // namespace

QStringList wrapped_lines(const QString& text, const QFontMetricsF& metrics, double width) {
  QStringList lines;
  QString line;
  for (const QString& word : text.split(' ', Qt::SkipEmptyParts)) {
    const QString joined = line.isEmpty() ? word : line + ' ' + word;
    // A single word wider than `width` is not broken: it gets a line of its own, and the width
    // test in panel_labels_fit then rejects the font.
    if (!line.isEmpty() && metrics.horizontalAdvance(joined) > width) {
      lines << line;
      line = word;
    } else {
      line = joined;
    }
  }
  if (!line.isEmpty()) lines << line;
  return lines;
}

LabelRoom label_room_of(const QStyle& style, const QWidget* widget) {
  LabelRoom room;
  room.button = 2 * style.pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, widget);
  room.check_box = style.pixelMetric(QStyle::PM_IndicatorWidth, nullptr, widget) +
                   style.pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, widget);
  return room;
}

bool panel_labels_fit(const QFont& font, DialogBaseUnits base, const LabelRoom& room, QString* which) {
  const QFontMetricsF metrics(font);
  for (const ControlTemplate& c : panel_controls) {
    const int width = label_room(c, base, room);
    if (width < 0) continue;
    const QString text = text_of(c.text);
    const QStringList lines = (c.style & multi_line) != 0 ? wrapped_lines(text, metrics, width) : QStringList{text};
    // All lines together must fit the control's full height; no frame is taken off here, unlike
    // the width.
    bool fits = metrics.height() * static_cast<double>(lines.size()) <= map_dialog_rect(c.rect, base).height();
    for (const QString& line : lines) fits = fits && metrics.horizontalAdvance(line) <= width;
    if (!fits) {
      if (which != nullptr) *which = text;
      return false;
    }
  }
  return true;
}

QFont panel_font(const QString& family, DialogBaseUnits base, const LabelRoom& room) {
  QFont font(family);
  font.setPointSizeF(panel_font_points);
  // QFontInfo reports the family actually matched, while QFont would only repeat the one asked
  // for.
  if (QFontInfo(font).family().compare(family, Qt::CaseInsensitive) == 0) return font;
  // Another family stands in: its own metrics decide the size.
  return fitted_font(font, base, room);
}

QFont fitted_font(QFont font, DialogBaseUnits base, const LabelRoom& room) {
  double points = panel_font_points;
  font.setPointSizeF(points);
  // Sizes run 7.5, 7.25 and so on down to 5.0. Quarter points are exact in binary, so the loop
  // ends after at most ten steps; 5.0 is returned untested, even if a label is still too wide.
  while (points > smallest_points && !panel_labels_fit(font, base, room)) {
    points = std::max(smallest_points, points - step_points);
    font.setPointSizeF(points);
  }
  return font;
}

}  // namespace vr
