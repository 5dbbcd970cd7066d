/*
 * Shows live readings of two channels as a table of current values and statistics, and plots one
 * chosen reading over time. A timer drives refresh(), which takes new records into a history per
 * channel, repaints the trend and rewrites the changed cells. The trend window keeps no data of
 * its own: it cuts its points out of the table window's history, for the screen and for the PNG
 * and CSV files alike. The timer runs while either window is visible. Settings are checked when
 * read, and windows that were open are shown from the event loop, after apply() has returned.
 */
#include "app/measure_window.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStaticText>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/file_dialogs.h"
#include "app/panel_settings.h"
#include "app/qt_text.h"
#include "engine/engine_view.h"
#include "formats/image_file.h"
#include "formats/screen_capture.h"
#include "link/mirror.h"

namespace vr {
namespace {

const QString group = QStringLiteral("measurements");
constexpr int column_count = static_cast<int>(measure_columns.size());
// Records hold plain doubles, so a missing reading is stored as NaN. Code that takes values from
// the history has to test std::isfinite before it compares or draws them.
constexpr double no_value = std::numeric_limits<double>::quiet_NaN();

std::size_t index_of(Reading r) { return static_cast<std::size_t>(r); }
QString channel_name(int channel) { return channel == 1 ? QStringLiteral("CH2") : QStringLiteral("CH1"); }

// Only the exact texts "true" and "false" count. A missing or damaged entry leaves the caller's
// default standing.
bool read_flag(const PanelSettings& s, const QString& key, bool fallback) {
  const QString v = s.value(group, key).toString();
  if (v == QStringLiteral("true")) return true;
  if (v == QStringLiteral("false")) return false;
  return fallback;
}

int read_int(const PanelSettings& s, const QString& key, int fallback) {
  bool ok = false;
  const int v = s.value(group, key, fallback).toInt(&ok);
  return ok ? v : fallback;
}

// The trend's colours on white: the channels' colours of the screen,
// darkened enough to read.
QColor channel_colour(int channel) { return channel == 1 ? QColor(0x00, 0x8C, 0xB4) : QColor(0xC0, 0x8C, 0x00); }

// A step of 1, 2 or 5 times a power of ten that cuts `range` into about
// `parts`.
double nice_step(double range, int parts) {
  // Written as a negated comparison so that NaN is caught along with zero and negative ranges; the
  // logarithm below needs a positive number.
  if (!(range > 0)) return 1;
  const double raw = range / parts;
  const double decade = std::pow(10.0, std::floor(std::log10(raw)));
  // A range of 0.9 in 5 parts gives raw 0.18 and decade 0.1: 1 x 0.1 is too small, 2 x 0.1 fits,
  // so the step is 0.2. The factor 1.0001 keeps a raw step that rounding left a hair above 1, 2 or
  // 5 from jumping to the next size.
  for (const double m : {1.0, 2.0, 5.0})
    if (raw <= m * decade * 1.0001) return m * decade;
  // Reached when raw is above five decades: 0.7 has decade 0.1 and gets a step of 1.
  return 10 * decade;
}

// Draws a cell's text from a kept layout: the style's own drawing lays the
// text out afresh at every repaint, and the counts change on every row at
// every tick, which made the table the window's largest cost.
class CellDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  // Looks the text up among the layouts kept and prepares one only for a text not seen yet. The
  // key is the text alone, so cells that show the same text share one layout.
  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const bool selected = (option.state & QStyle::State_Selected) != 0;
    if (selected) p->fillRect(option.rect, option.palette.highlight());
    const QString text = index.data().toString();
    auto it = texts_.find(text);
    if (it == texts_.end()) {
      // The limit bounds the memory. Emptying the whole table is enough, as the texts in use are
      // laid out again at the next paint.
      if (texts_.size() > 4096) texts_.clear();  // a long run sees many values
      QStaticText laid(text);
      laid.setTextFormat(Qt::PlainText);
      laid.prepare(QTransform(), option.font);
      it = texts_.insert(text, laid);
    }
    p->setFont(option.font);
    p->setPen(option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
    const QSizeF size = it->size();
    // Aligned right with 5 pixels to spare and centred vertically by the size of the layout; the
    // alignment set on the table's items is not consulted here.
    p->drawStaticText(QPointF(option.rect.right() - 5 - size.width(), option.rect.top() + (option.rect.height() - size.height()) / 2),
                      *it);
  }

 private:
  // Mutable because paint() is const in Qt's interface and still has to fill the cache.
  mutable QHash<QString, QStaticText> texts_;
};

}  // namespace

// Each value is checked before it replaces the default, since the stored text may hold anything.
// The numbers for the reading, the channel and the span are used only when they name an existing
// one.
MeasureWindowSettings read_measure_settings(const PanelSettings& settings) {
  MeasureWindowSettings m;
  m.open = read_flag(settings, QStringLiteral("open"), m.open);
  const int rows = read_int(settings, QStringLiteral("rows"), static_cast<int>(m.rows));
  // A mask with a bit outside the known rows is refused as a whole, not trimmed, and so is zero or
  // a negative number; all rows are shown then.
  m.rows = rows > 0 && (static_cast<ReadingRows>(rows) & ~all_reading_rows) == 0 ? static_cast<ReadingRows>(rows)
                                                                                 : all_reading_rows;
  m.geometry = settings.value(group, QStringLiteral("geometry")).toString().toStdString();
  m.trend_open = read_flag(settings, QStringLiteral("trend_open"), m.trend_open);
  const int reading = read_int(settings, QStringLiteral("trend_reading"), 0);
  if (reading >= 0 && reading < static_cast<int>(reading_count)) m.trend_reading = static_cast<Reading>(reading);
  const int channel = read_int(settings, QStringLiteral("trend_channel"), 0);
  if (channel == 0 || channel == 1) m.trend_channel = channel;
  const int minutes = read_int(settings, QStringLiteral("trend_minutes"), m.trend_minutes);
  if (std::find(trend_spans.begin(), trend_spans.end(), minutes) != trend_spans.end()) m.trend_minutes = minutes;
  return m;
}

// The keys and the number form of the enums must match read_measure_settings(). Renumbering
// Reading would make a stored trend_reading or row mask point at other readings.
void write_measure_settings(PanelSettings& settings, const MeasureWindowSettings& m) {
  settings.set_value(group, QStringLiteral("open"), m.open);
  settings.set_value(group, QStringLiteral("rows"), static_cast<int>(m.rows));
  settings.set_value(group, QStringLiteral("geometry"), QString::fromStdString(m.geometry));
  settings.set_value(group, QStringLiteral("trend_open"), m.trend_open);
  settings.set_value(group, QStringLiteral("trend_reading"), static_cast<int>(m.trend_reading));
  settings.set_value(group, QStringLiteral("trend_channel"), m.trend_channel);
  settings.set_value(group, QStringLiteral("trend_minutes"), m.trend_minutes);
}

// ---- The trend -------------------------------------------------------------

// Drawn with the widget's own painter: a few hundred points and two axes
// need no chart library, and the picture saved is the one on screen.
class TrendPlot : public QWidget {
 public:
  explicit TrendPlot(TrendWindow& trend) : QWidget(&trend), trend_(trend) {
    setMinimumSize(480, 260);
    // Tells Qt not to clear the background first. This holds only as long as draw() fills the
    // whole area itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
  }
  // Takes the painter and the area from outside, so that paintEvent() and TrendWindow::picture()
  // run the same drawing code.
  void draw(QPainter& p, const QRect& area) const;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    draw(p, rect());
  }

 private:
  TrendWindow& trend_;
};

void TrendPlot::draw(QPainter& p, const QRect& area) const {
  p.fillRect(area, Qt::white);
  p.setRenderHint(QPainter::Antialiasing, true);
  const ReadingInfo& r = info(trend_.reading());
  const std::string unit(r.unit);
  const std::vector<TrendPoint> points = trend_.points();
  const QFontMetrics fm(p.font());
  const QRect plot = area.adjusted(fm.horizontalAdvance(QStringLiteral("-888.88 mV")) + 14, fm.height() + 10,
                                   -16, -2 * fm.height() - 10);

  // The time axis ends at the latest record (or the pause) and spans the
  // minutes chosen, in the seconds the CSV gives.
  const double end_s = static_cast<double>(trend_.end_ms() - trend_.source_.start_ms()) / 1000.0;
  const double span_s = trend_.minutes() * 60.0;
  // Can be negative while the history is shorter than the span: with 120 s recorded and a span of
  // 10 minutes the axis runs from -480 to 120, and the line fills its right-hand fifth.
  const double t0 = end_s - span_s;
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  for (const TrendPoint& pt : points)
    if (std::isfinite(pt.value)) lo = std::min(lo, pt.value), hi = std::max(hi, pt.value);
  // With no finite value lo is still infinite. The range 0 to 1 gives the axes something to draw.
  if (!std::isfinite(lo)) lo = 0, hi = 1;
  // A constant reading would make hi - lo zero and y_of divide by it. A flat 5 becomes 4.995 to
  // 5.005 here, and the margin below widens that to 4.9942 to 5.0058.
  if (hi - lo < std::max(std::fabs(hi), 1e-12) * 1e-6) {
    const double half = std::max(std::fabs(hi) * 1e-3, 1e-12);
    lo -= half, hi += half;
  }
  const double margin = (hi - lo) * 0.08;
  lo -= margin, hi += margin;
  const auto x_of = [&](double s) { return plot.left() + (s - t0) / span_s * plot.width(); };
  // Pixel rows count downwards, so the value is subtracted from the bottom edge: lo lies on the
  // bottom, hi at the top.
  const auto y_of = [&](double v) { return plot.bottom() - (v - lo) / (hi - lo) * plot.height(); };

  p.setPen(QColor(0x22, 0x22, 0x22));
  p.drawText(QRect(area.left(), area.top() + 4, area.width(), fm.height()), Qt::AlignHCenter,
             QStringLiteral("%1 %2%3").arg(channel_name(trend_.channel()), text_of(r.name),
                                           trend_.paused() ? QStringLiteral(" (paused)") : QString()));
  // Value lines and labels at steps the labels can show.
  const double vstep = nice_step(hi - lo, 5);
  QPen grid(QColor(0xDD, 0xDD, 0xDD));
  // Starts at the first multiple of the step at or above lo, so the lines fall on round values and
  // not on the edge of the range.
  for (double v = std::ceil(lo / vstep) * vstep; v <= hi; v += vstep) {
    const double y = y_of(v);
    p.setPen(grid);
    p.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
    p.setPen(QColor(0x44, 0x44, 0x44));
    // Adding up steps can leave a tiny remainder where zero is meant, so anything below a
    // millionth of a step is written as 0. The step serves as the resolution, which gives the
    // labels just the digits the grid needs.
    p.drawText(QRectF(area.left(), y - fm.height() / 2.0, plot.left() - area.left() - 6, fm.height()),
               Qt::AlignRight | Qt::AlignVCenter,
               text_of(measure_text(std::fabs(v) < vstep * 1e-6 ? 0.0 : v, unit, vstep)));
  }
  const double tstep = nice_step(span_s, 6);
  // The small allowance keeps the line at the right edge when the sum of the steps ends slightly
  // above end_s.
  for (double s = std::ceil(t0 / tstep) * tstep; s <= end_s + 1e-9; s += tstep) {
    const double x = x_of(s);
    p.setPen(grid);
    p.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
    p.setPen(QColor(0x44, 0x44, 0x44));
    p.drawText(QRectF(x - 50, plot.bottom() + 4, 100, fm.height()), Qt::AlignHCenter,
               QString::number(s, 'f', tstep < 1 ? 1 : 0));
  }
  p.drawText(QRect(plot.left(), plot.bottom() + 4 + fm.height(), plot.width(), fm.height()), Qt::AlignHCenter,
             QStringLiteral("time (s)"));
  p.setPen(QColor(0x88, 0x88, 0x88));
  p.setBrush(Qt::NoBrush);
  p.drawRect(plot);

  // The readings, a gap where one had no value.
  p.setClipRect(plot.adjusted(-3, -3, 3, 3));
  // One path holds the whole curve. After a missing value the next point begins with moveTo, so no
  // line is drawn across the gap.
  QPainterPath line;
  bool open = false;
  for (const TrendPoint& pt : points) {
    if (!std::isfinite(pt.value)) {
      open = false;
      continue;
    }
    const QPointF at(x_of(pt.seconds), y_of(pt.value));
    if (open) line.lineTo(at);
    else line.moveTo(at);
    open = true;
  }
  p.setPen(QPen(channel_colour(trend_.channel()), 1.5));
  p.drawPath(line);
  // Dots show single readings while they are sparse. They also make a reading visible that stands
  // alone between two gaps, for which the path has no segment.
  if (points.size() < 200) {
    p.setBrush(channel_colour(trend_.channel()));
    for (const TrendPoint& pt : points)
      if (std::isfinite(pt.value)) p.drawEllipse(QPointF(x_of(pt.seconds), y_of(pt.value)), 2, 2);
  }
  p.setClipping(false);
  if (points.empty()) {
    p.setPen(QColor(0x66, 0x66, 0x66));
    p.drawText(plot, Qt::AlignCenter, QStringLiteral("No readings in this span"));
  }
}

TrendWindow::TrendWindow(MeasureWindow& source, QWidget* parent)
    : QWidget(parent, Qt::Tool), source_(source), span_(new QComboBox(this)), pause_(new QCheckBox(tr("Pause"), this)) {
  plot_ = new TrendPlot(*this);
  for (const int m : trend_spans) span_->addItem(tr("%1 min").arg(m), m);
  // Done before the signal is connected below, so that choosing the first entry does not call
  // set_minutes() during construction. It counts on trend_spans having at least two entries.
  span_->setCurrentIndex(1);
  auto* save = new QPushButton(tr("Save PNG..."), this);
  auto* csv = new QPushButton(tr("Export CSV..."), this);
  auto* bar = new QHBoxLayout;
  bar->addWidget(new QLabel(tr("Span"), this));
  bar->addWidget(span_);
  bar->addWidget(pause_);
  bar->addStretch();
  bar->addWidget(save);
  bar->addWidget(csv);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(bar);
  layout->addWidget(plot_, 1);
  // The minutes travel as the item's data, so the translated label is never parsed.
  connect(span_, &QComboBox::currentIndexChanged, this, [this](int i) { set_minutes(span_->itemData(i).toInt()); });
  connect(pause_, &QCheckBox::toggled, this, &TrendWindow::set_paused);
  connect(save, &QPushButton::clicked, this, [this] {
    const QString path = QFileDialog::getSaveFileName(this, tr("Save the trend"), QString(), tr("PNG pictures (*.png)"));
    // An empty path means that the dialog was cancelled.
    if (path.isEmpty()) return;
    const std::string file = path_with_extension(QFile::encodeName(path).toStdString(), "png");
    if (const Status s = save_png(file); !s.ok()) show_failure(this, failure_text("Save the trend", s));
  });
  connect(csv, &QPushButton::clicked, this, [this] {
    const QString path = QFileDialog::getSaveFileName(this, tr("Export the trend"), QString(), tr("CSV files (*.csv)"));
    if (path.isEmpty()) return;
    const std::string file = path_with_extension(QFile::encodeName(path).toStdString(), "csv");
    if (const Status s = export_csv(file); !s.ok()) show_failure(this, failure_text("Export the trend", s));
  });
  resize(640, 360);
}

// Stores the choice and sets the title, but neither shows the window nor emits changed(). apply()
// uses it to prepare a trend that opens later, or that stays closed.
void TrendWindow::show_trend_later(Reading reading, int channel) {
  reading_ = reading;
  channel_ = channel == 1 ? 1 : 0;
  setWindowTitle(tr("Trend: %1 %2").arg(channel_name(channel_), text_of(info(reading).name)));
}

// show() has to come before refresh(), which does nothing for a hidden window, and before
// changed(), upon which the table window checks trend visibility to start its timer.
void TrendWindow::show_trend(Reading reading, int channel) {
  show_trend_later(reading, channel);
  show();
  raise();
  refresh();
  emit changed();
}

void TrendWindow::set_minutes(int minutes) {
  if (std::find(trend_spans.begin(), trend_spans.end(), minutes) == trend_spans.end()) return;
  minutes_ = minutes;
  // Without the blocker a new index in the box would call this function again, with a second
  // refresh and a second changed().
  const QSignalBlocker quiet(span_);
  span_->setCurrentIndex(span_->findData(minutes));
  refresh();
  emit changed();
}

void TrendWindow::set_paused(bool paused) {
  if (paused == this->paused()) return;
  // end_ms() is read while paused_end_ms_ is still empty, so it gives the time of the latest
  // record. That time then stays the end of the axis; records go on being collected and appear
  // once the pause ends.
  if (paused) paused_end_ms_ = end_ms();
  else paused_end_ms_.reset();
  const QSignalBlocker quiet(pause_);
  pause_->setChecked(paused);
  refresh();
}

// The end comes from the last record of the shown channel, not from the clock, so the plot stands
// still when no records arrive. With an empty history it is the start time, which is 0 on the
// axis.
std::int64_t TrendWindow::end_ms() const {
  if (paused_end_ms_) return *paused_end_ms_;
  const auto& h = source_.history(channel_);
  return h.empty() ? source_.start_ms() : h.back().ms;
}

// Picks the records from begin to end, both included: an end of 900000 ms and a span of 10 minutes
// give 300000 to 900000. The binary search needs the history in ascending time. Missing values
// stay in the result as NaN, because draw() needs them to see the gaps.
std::vector<TrendPoint> TrendWindow::points() const {
  const std::int64_t end = end_ms();
  const std::int64_t begin = end - static_cast<std::int64_t>(minutes_) * 60'000;
  std::vector<TrendPoint> out;
  const auto& h = source_.history(channel_);
  const auto first = std::lower_bound(h.begin(), h.end(), begin,
                                      [](const MeasureWindow::Record& r, std::int64_t ms) { return r.ms < ms; });
  for (auto it = first; it != h.end() && it->ms <= end; ++it)
    out.push_back({static_cast<double>(it->ms - source_.start_ms()) / 1000.0, it->values[index_of(reading_)]});
  return out;
}

QImage TrendWindow::picture() const {
  // The image has the screen's real pixels while the painter works in widget units: at a ratio of
  // 2, a plot of 600 x 300 gives 1200 x 600 pixels. Without setDevicePixelRatio the drawing would
  // fill only a quarter of it.
  QImage image(plot_->size() * plot_->devicePixelRatioF(), QImage::Format_RGB32);
  image.setDevicePixelRatio(plot_->devicePixelRatioF());
  QPainter p(&image);
  // A painter on an image does not start with the widget's font, and draw() derives its margins
  // from the font.
  p.setFont(plot_->font());
  static_cast<const TrendPlot*>(plot_)->draw(p, plot_->rect());
  return image;
}

Status TrendWindow::save_png(const std::string& path) const { return save_picture(picture(), path); }

// Writes what the plot covers and no more: the chosen span, up to the pause if there is one.
Status TrendWindow::export_csv(const std::string& path) const {
  std::vector<TrendPoint> rows;
  for (const TrendPoint& p : points())
    if (std::isfinite(p.value)) rows.push_back(p);  // a reading with no value is no row
  const ReadingInfo& r = info(reading_);
  const std::string text = trend_csv(r.name, r.unit, channel_, rows);
  return replace_file(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void TrendWindow::refresh() {
  if (isVisible()) plot_->update();
}

// ---- The table -------------------------------------------------------------

MeasureWindow::MeasureWindow(EngineView* engine, QWidget* parent)
    : QWidget(parent, Qt::Tool),
      engine_(engine),
      table_(new QTableWidget(static_cast<int>(reading_count), 2 * column_count, this)),
      note_(new QLabel(this)),
      trend_(new TrendWindow(*this, parent)) {
  setWindowTitle(tr("Measurements"));
  QStringList headers;
  // Column k of channel ch lies at ch * column_count + k. The double click, open_selected_trend(),
  // show_table() and cell() all rely on this, dividing a column by column_count to get its
  // channel.
  for (int ch = 0; ch < 2; ++ch)
    for (const char* c : measure_columns) headers << channel_name(ch) + '\n' + QString::fromLatin1(c);
  table_->setHorizontalHeaderLabels(headers);
  QStringList names;
  // Rows are named in the order of reading_infos, while show_table() finds a row by index_of().
  // The two agree only if each entry stands at the position of its own Reading number.
  for (const ReadingInfo& r : reading_infos) names << text_of(r.name);
  table_->setVerticalHeaderLabels(names);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // The table does not take ownership of a delegate; its parent does, hence the table as parent.
  table_->setItemDelegate(new CellDelegate(table_));
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->setSelectionBehavior(QAbstractItemView::SelectItems);
  // Widths set once for the widest text a column takes: sizing to the
  // contents would lay out every cell's text again at each change, four
  // times a second, many times the cost of the rest of the window.
  table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  const QFontMetrics cells = table_->fontMetrics();
  const int value_width = cells.horizontalAdvance(QStringLiteral("-888.8888 mHz")) + 12;
  const int count_width = cells.horizontalAdvance(QStringLiteral("88888888")) + 12;
  for (int r = 0; r < table_->rowCount(); ++r)
    for (int c = 0; c < table_->columnCount(); ++c) {
      // Every cell gets its item here, once. show_table() and cell() use item() without a test for
      // null.
      auto* item = new QTableWidgetItem(QStringLiteral("—"));
      item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
      table_->setItem(r, c, item);
    }
  const QFontMetrics heads = table_->horizontalHeader()->fontMetrics();
  for (int c = 0; c < table_->columnCount(); ++c) {
    // The first five columns hold readings with a unit, the others plain counts, in the order of
    // the texts built in show_table().
    const int text = c % column_count < 5 ? value_width : count_width;
    const int head = heads.horizontalAdvance(QString::fromLatin1(measure_columns[c % column_count])) + 16;
    table_->horizontalHeader()->resizeSection(c, std::max(text, head));
  }
  table_->verticalHeader()->setDefaultSectionSize(cells.height() + 6);
  table_->horizontalHeader()->setFixedHeight(2 * heads.height() + 8);
  table_->setContextMenuPolicy(Qt::CustomContextMenu);
  table_->verticalHeader()->setContextMenuPolicy(Qt::CustomContextMenu);
  // For a scrolling view the signal gives the position in the viewport's coordinates, so it is
  // mapped from there and not from the table.
  connect(table_, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { show_rows_menu(table_->viewport()->mapToGlobal(at)); });
  connect(table_->verticalHeader(), &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { show_rows_menu(table_->verticalHeader()->mapToGlobal(at)); });
  connect(table_, &QTableWidget::cellDoubleClicked, this, [this](int row, int column) {
    open_trend(reading_infos[static_cast<std::size_t>(row)].reading, column / column_count);
  });

  auto* reset_button = new QPushButton(tr("Reset"), this);
  reset_button->setToolTip(tr("Clear the statistics of both channels (Ctrl+R)"));
  auto* trend_button = new QPushButton(tr("Trend"), this);
  trend_button->setToolTip(tr("The trend of the selected cell's reading and channel (or double-click it)"));
  auto* rows_button = new QPushButton(tr("Rows..."), this);
  connect(reset_button, &QPushButton::clicked, this, &MeasureWindow::reset);
  connect(trend_button, &QPushButton::clicked, this, &MeasureWindow::open_selected_trend);
  connect(rows_button, &QPushButton::clicked, this,
          [this, rows_button] { show_rows_menu(rows_button->mapToGlobal(QPoint(0, rows_button->height()))); });
  auto* reset_key = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_R), this);
  reset_key->setContext(Qt::WindowShortcut);
  connect(reset_key, &QShortcut::activated, this, &MeasureWindow::reset);

  note_->setWordWrap(true);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(rows_button);
  buttons->addWidget(trend_button);
  buttons->addStretch();
  buttons->addWidget(reset_button);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(table_, 1);
  layout->addWidget(note_);
  layout->addLayout(buttons);

  timer_.setInterval(refresh_ms);
  connect(&timer_, &QTimer::timeout, this, &MeasureWindow::refresh);
  // The trend needs the records while it is shown, with this window or not.
  connect(trend_, &TrendWindow::changed, this, &MeasureWindow::update_timer);
  set_rows(all_reading_rows);
  resize(sizeHint().expandedTo(QSize(760, 420)));
}

// Another source numbers its records afresh, so last_record_ goes back to 0 and the histories are
// emptied. Null is allowed: refresh() then returns at once.
void MeasureWindow::set_measurements(LiveMeasurements* measurements) {
  measurements_ = measurements;
  last_record_ = 0;
  started_ = false;
  for (auto& h : history_) h.clear();
  refresh();
}

void MeasureWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  update_timer();
  // Fills the table right away, without waiting for the first tick.
  refresh();
}

void MeasureWindow::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  update_timer();
}

void MeasureWindow::update_timer() {
  // Each tick asks again: a trend closed by its close box says nothing.
  const bool needed = isVisible() || trend_->isVisible();
  // A running timer is left alone, because start() would begin its interval anew and put off the
  // next tick.
  if (needed && !timer_.isActive()) timer_.start();
  if (!needed && timer_.isActive()) timer_.stop();
}

// Places the window 8 pixels below the other one, or moves it up when it would leave the screen: a
// height of 420 and a screen bottom of 1079 give 659 as the top. A window already visible keeps
// its place and is only raised.
void MeasureWindow::show_beside(const QWidget& beside) {
  if (!isVisible()) {
    const QRect frame = beside.frameGeometry();
    QPoint place(frame.left(), frame.bottom() + 8);
    if (const QScreen* screen = beside.screen()) {
      const QRect room = screen->availableGeometry();
      if (place.y() + height() > room.bottom()) place.setY(std::max(room.top(), room.bottom() - height()));
    }
    move(place);
  }
  show();
  raise();
}

void MeasureWindow::apply(const MeasureWindowSettings& m, const QWidget& beside) {
  set_rows(m.rows);
  trend_->set_minutes(m.trend_minutes);
  // placed_ stays false when there is no stored geometry or Qt rejects it; the window then opens
  // beside the panel.
  placed_ = !m.geometry.empty() && restoreGeometry(QByteArray::fromBase64(QByteArray::fromStdString(m.geometry)));
  // Shown once the panel is up (beside which they open): until then they
  // count as open, should the panel remember them first.
  open_pending_ = m.open;
  trend_pending_ = m.trend_open;
  trend_->show_trend_later(m.trend_reading, m.trend_channel);
  // The lambda keeps a reference to `beside`, so that widget must live until the event loop has
  // run it. With `this` as context, the call is dropped if this window is destroyed first.
  QTimer::singleShot(0, this, [this, &beside] {
    if (open_pending_) {
      if (placed_) show();
      else show_beside(beside);
    }
    if (trend_pending_) open_trend(trend_->reading(), trend_->channel());
    open_pending_ = trend_pending_ = false;
  });
}

MeasureWindowSettings MeasureWindow::settings() const {
  MeasureWindowSettings m;
  m.open = isVisible() || open_pending_;
  m.rows = rows_;
  m.geometry = saveGeometry().toBase64().toStdString();
  m.trend_open = trend_->isVisible() || trend_pending_;
  m.trend_reading = trend_->reading();
  m.trend_channel = trend_->channel();
  m.trend_minutes = trend_->minutes();
  return m;
}

// Bits beyond the known rows are dropped, and an empty choice turns into all rows, so rows_ is
// never 0. A mask of binary 101 shows the first and the third row.
void MeasureWindow::set_rows(ReadingRows rows) {
  rows &= all_reading_rows;
  rows_ = rows != 0 ? rows : all_reading_rows;
  for (std::size_t i = 0; i < reading_count; ++i) table_->setRowHidden(static_cast<int>(i), (rows_ >> i & 1u) == 0);
}

void MeasureWindow::show_rows_menu(const QPoint& at) {
  QMenu menu(this);
  for (std::size_t i = 0; i < reading_count; ++i) {
    QAction* a = menu.addAction(text_of(reading_infos[i].name));
    a->setCheckable(true);
    a->setChecked((rows_ >> i & 1u) != 0);
    // The last row shown stays: a table of no rows would be no use.
    a->setEnabled(rows_ != (1u << i));
    // Reads rows_ when the box is toggled, not when the menu is built, so the change applies to
    // the current mask.
    connect(a, &QAction::toggled, this, [this, i](bool on) { set_rows(on ? rows_ | 1u << i : rows_ & ~(1u << i)); });
  }
  menu.addSeparator();
  menu.addAction(tr("Show every row"), this, [this] { set_rows(all_reading_rows); });
  menu.exec(at);
}

void MeasureWindow::open_selected_trend() {
  const int row = table_->currentRow(), column = table_->currentColumn();
  if (row < 0 || column < 0) {
    // No cell chosen: the first row shown, of the first channel shown.
    for (std::size_t i = 0; i < reading_count; ++i)
      if (rows_ >> i & 1u) {
        // The first column is hidden while CH1 is off, and CH2 is taken then.
        open_trend(reading_infos[i].reading, table_->isColumnHidden(0) ? 1 : 0);
        return;
      }
    return;
  }
  open_trend(reading_infos[static_cast<std::size_t>(row)].reading, column / column_count);
}

void MeasureWindow::open_trend(Reading reading, int channel) {
  trend_->show_trend(reading, channel);
  update_timer();
}

// The next record to arrive becomes the new zero of the time axis, as started_ is cleared.
// last_record_ is kept, unlike in set_measurements().
void MeasureWindow::reset() {
  if (measurements_ != nullptr) measurements_->reset();
  for (auto& h : history_) h.clear();
  started_ = false;
  refresh();
}

// The caller must have checked measurements_ for null. Moving last_record_ along with each entry
// makes the next call ask only for later ones.
void MeasureWindow::take_history() {
  const std::vector<HistoryEntry> fresh = measurements_->history_since(last_record_);
  for (const HistoryEntry& e : fresh) {
    last_record_ = e.number;
    // Both channels share one start: the first record of either sets it, so their trends use the
    // same time axis.
    if (!started_) {
      start_ms_ = e.arrival_ms;
      started_ = true;
    }
    Record r;
    r.ms = e.arrival_ms;
    for (std::size_t k = 0; k < reading_count; ++k) r.values[k] = e.values[k].value_or(no_value);
    auto& h = history_[e.channel == 1 ? 1 : 0];
    // After adding, old records are removed from the front until both the number and the age,
    // measured from the record just added, are within their limits.
    h.push_back(r);
    while (!h.empty() && (h.size() > history_records || h.front().ms < r.ms - history_ms)) h.pop_front();
  }
}

// The history is taken before the trend is repainted, so that the newest records are in it, and
// also when only the trend is visible. The table is worked out only while it can be seen.
void MeasureWindow::refresh() {
  if (measurements_ == nullptr) return;
  update_timer();
  take_history();
  if (trend_->isVisible()) trend_->refresh();
  if (isVisible()) show_table(measurements_->copy());
}

void MeasureWindow::show_held(const Mirror* held, const QString& when) {
  if (held == nullptr) {
    if (!held_) return;
    held_.reset();
  } else {
    // The held record's readings are computed once here, and the pointer is not kept. Only the
    // "current" column shows them; the statistics stay those of the live measurements.
    held_ = Held{held->state, {read_all(held->state, 0, held->ch1_trace), read_all(held->state, 1, held->ch2_trace)},
                 when};
  }
  if (isVisible() && measurements_ != nullptr) show_table(measurements_->copy());
}

void MeasureWindow::show_table(const MeasurementsCopy& copy) {
  // The settings the resolution follows, taken from the engine again only
  // when the channels' settings moved: a mirror copy a tick would cost
  // more than the table.
  const std::array<ChannelSettings, 2> now = {copy[0].settings, copy[1].settings};
  if (engine_ != nullptr && (!state_taken_ || now != state_settings_)) {
    auto mirror = std::make_unique<Mirror>();
    // If the snapshot fails, the settings are not noted as taken, so the next tick tries again and
    // the previous state serves until then.
    if (engine_->snapshot(*mirror)) {
      state_ = mirror->state;
      state_settings_ = now;
      state_taken_ = true;
    }
  }
  const InstrumentState& state = held_ ? held_->state : state_;
  QStringList notes;
  if (held_) notes << tr("current: the record held at %1").arg(held_->when);
  // Has to be worked out before the loop below hides or shows columns, as it compares their
  // present state with the new one.
  const bool widen = copy[0].on != !table_->isColumnHidden(0) || copy[1].on != !table_->isColumnHidden(column_count);
  for (int ch = 0; ch < 2; ++ch) {
    const ChannelMeasurements& c = copy[static_cast<std::size_t>(ch)];
    // Only when it moves: each call lays the header out again.
    for (int k = 0; k < column_count; ++k)
      if (table_->isColumnHidden(ch * column_count + k) == c.on) table_->setColumnHidden(ch * column_count + k, !c.on);
    if (!c.on) continue;
    if (c.restarted_by_settings) notes << tr("%1: statistics restarted: the settings changed").arg(channel_name(ch));
    const Statistics& period = c.of(Reading::period);
    // The mean period is steadier than a single one and is preferred as soon as there is one;
    // otherwise the current period is used, which may be missing too.
    const std::optional<double> period_s = period.count > 0 ? std::optional(period.mean) : period.current;
    for (const ReadingInfo& r : reading_infos) {
      const auto row = static_cast<int>(index_of(r.reading));
      if (table_->isRowHidden(row)) continue;
      const Statistics& s = c.of(r.reading);
      const double resolution = reading_resolution(r.reading, state, ch, period_s);
      // With no valid reading counted the statistics mean nothing, so an empty value is passed on
      // and the cell shows a dash.
      const auto some = [&](double v) { return s.count > 0 ? std::optional(v) : std::nullopt; };
      const std::optional<double> current =
          held_ ? held_->values[static_cast<std::size_t>(ch)][index_of(r.reading)] : s.current;
      const std::string texts[column_count] = {
          measure_text(current, r.unit, resolution),
          measure_text(some(s.mean), r.unit, resolution),
          measure_text(some(s.min), r.unit, resolution),
          measure_text(some(s.max), r.unit, resolution),
          measure_text(some(s.deviation()), r.unit, resolution),
          std::to_string(s.count),
          std::to_string(s.invalid),
      };
      for (int k = 0; k < column_count; ++k) {
        QTableWidgetItem* item = table_->item(row, ch * column_count + k);
        const QString text = QString::fromStdString(texts[k]);
        if (item->text() != text) item->setText(text);
      }
    }
  }
  if (!copy[0].on && !copy[1].on) notes << tr("No channel is on: switch CH1 or CH2 on to measure it.");
  const QString note = notes.join('\n');
  if (note_->text() != note) note_->setText(note);
  note_->setVisible(!note.isEmpty());
  if (widen) fit_columns();
}

void MeasureWindow::fit_columns() {
  // A channel switched on widens the window to show its columns, as far as
  // the screen allows; it never narrows what the user made wider.
  int need = table_->verticalHeader()->width() + 2 * table_->frameWidth() + 4;
  for (int c = 0; c < table_->columnCount(); ++c)
    if (!table_->isColumnHidden(c)) need += table_->horizontalHeader()->sectionSize(c);
  // Adds what surrounds the table: a window of 760 with a table of 738 needs 22 more than the
  // table itself.
  need += width() - table_->width();
  if (const QScreen* where = screen()) need = std::min(need, where->availableGeometry().width());
  if (need > width()) resize(need, height());
}

// Gives the text as displayed, and an empty string for a hidden row, a hidden column or an unknown
// column name. The names are compared by content, since equal literals need not share an address.
QString MeasureWindow::cell(Reading reading, int channel, const char* column) const {
  const auto row = static_cast<int>(index_of(reading));
  const auto at = std::find_if(measure_columns.begin(), measure_columns.end(),
                               [&](const char* c) { return std::string_view(c) == column; });
  if (at == measure_columns.end() || table_->isRowHidden(row)) return {};
  const int col = (channel == 1 ? column_count : 0) + static_cast<int>(at - measure_columns.begin());
  if (table_->isColumnHidden(col)) return {};
  return table_->item(row, col)->text();
}

// isHidden() asks about the label itself, so the note can be read even while the window is not on
// screen; isVisible() would be false then.
QString MeasureWindow::note() const { return note_->isHidden() ? QString() : note_->text(); }

}  // namespace vr
