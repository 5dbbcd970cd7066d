/*
 * Shows the cursor settings as check boxes and lists, and the readings as labels and a peak table.
 * Settings travel both ways through the CursorSettings reference: show_settings() copies them into
 * the widgets with signals blocked, and a user's change copies every widget back and emits
 * settings_changed. Readings travel one way, through show_all(), which finds each label by its
 * object name and shows either the waveform part or the spectrum part. The owner of the settings
 * must call show_settings() after changing them itself, as the panel does not watch them.
 */
#include "app/cursor_panel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QVBoxLayout>

namespace vr {
namespace {

// fromStdString reads the bytes as UTF-8, so units with signs outside ASCII must arrive in that
// encoding.
QString text_of(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

// Keeps a reference to the caller's settings, which must outlive the panel. The order of the steps
// matters: layouts before readings, and the widgets' first values before their signals are
// connected.
CursorPanel::CursorPanel(CursorSettings& settings, QWidget* parent)
    : QWidget(parent, Qt::Tool),
      settings_(settings),
      time_box_(new QCheckBox(tr("Time cursors"), this)),
      volts_box_(new QCheckBox(tr("Voltage cursors"), this)),
      channel_(new QComboBox(this)),
      snap_box_(new QCheckBox(tr("Snap to edges"), this)),
      snap_channel_(new QComboBox(this)),
      frequency_box_(new QCheckBox(tr("Frequency cursor"), this)),
      waveform_part_(new QWidget(this)),
      spectrum_part_(new QWidget(this)),
      peaks_(new QTableWidget(5, 2, this)) {
  setWindowTitle(tr("Cursors"));
  channel_->addItems({QStringLiteral("CH1"), QStringLiteral("CH2")});
  snap_channel_->addItems({QStringLiteral("CH1"), QStringLiteral("CH2")});
  snap_box_->setObjectName(QStringLiteral("snap"));
  snap_channel_->setObjectName(QStringLiteral("snap_channel"));
  snap_box_->setToolTip(
      tr("A time cursor that is moved lands on the nearest edge of the chosen channel within half a division: "
         "where its trace crosses the middle between its smallest and largest value, rising or falling."));

  // Installed on its part at once, because add_reading fetches the grid from the part and uses it
  // without a null check.
  auto* waveform = new QGridLayout(waveform_part_);
  waveform->addWidget(time_box_, 0, 0, 1, 2);
  int row = 1;
  // The first string of each pair becomes the label's object name and must match the name
  // show_all() sets; the second is the caption on screen. `row` runs on through the groups, so an
  // added reading shifts what follows.
  for (const auto& [name, caption] : {std::pair{"t1", "t1"}, {"t2", "t2"}, {"dt", "Δt"}, {"inverse_dt", "1/Δt"}})
    add_reading(name, caption, row++);
  for (const auto& [name, caption] : {std::pair{"ch1_t1", "CH1 at t1"},
                                      {"ch1_t2", "CH1 at t2"},
                                      {"ch2_t1", "CH2 at t1"},
                                      {"ch2_t2", "CH2 at t2"}})
    add_reading(name, caption, row++);
  waveform->addWidget(snap_box_, row, 0);
  waveform->addWidget(snap_channel_, row++, 1);
  waveform->addWidget(volts_box_, row, 0);
  waveform->addWidget(channel_, row++, 1);
  for (const auto& [name, caption] : {std::pair{"v1", "V1"}, {"v2", "V2"}, {"dv", "ΔV"}}) add_reading(name, caption, row++);

  auto* spectrum = new QGridLayout(spectrum_part_);
  spectrum->addWidget(frequency_box_, 0, 0, 1, 2);
  peaks_->setHorizontalHeaderLabels({tr("Frequency"), tr("dB re 1 sample step")});
  // What the levels are relative to, the screen's dB scale (cursors.h).
  const QString scale =
      tr("Levels on the screen's dB scale: 20 log10 of the magnitude in sample steps (25 steps a division). "
         "0 dB is a sine whose amplitude is one sample step, on a bin, through the rectangular window; "
         "the other windows read lower by their gain (Hann 6 dB). -40 dB is the floor the screen draws.\n"
         "Listed by frequency: peaks 15 dB above the noise floor and 6 dB above the ground between them "
         "and a higher one; the constant term (0 Hz) is no peak.");
  peaks_->horizontalHeaderItem(1)->setToolTip(scale);
  peaks_->setToolTip(scale);
  peaks_->verticalHeader()->setVisible(false);
  peaks_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  peaks_->setSelectionMode(QAbstractItemView::NoSelection);
  peaks_->setFocusPolicy(Qt::NoFocus);
  peaks_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  // Each cell gets its item here, since show_all() calls item()->setText() without testing for
  // null.
  for (int r = 0; r < peaks_->rowCount(); ++r)
    for (int c = 0; c < 2; ++c) {
      auto* item = new QTableWidgetItem(QStringLiteral("--"));
      item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
      peaks_->setItem(r, c, item);
    }

  auto* layout = new QVBoxLayout(this);
  // As large as what it shows, whichever part that is.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  layout->addWidget(waveform_part_);
  layout->addWidget(spectrum_part_);
  // Rows 1 and 2 lie between the check box in row 0 and the peak heading in row 3. These calls
  // need the spectrum grid, so they can't come before it is installed.
  add_reading("f", "f", 1);
  add_reading("level", tr("Level"), 2);
  spectrum->addWidget(new QLabel(tr("Peaks, by frequency"), spectrum_part_), 3, 0, 1, 2);
  spectrum->addWidget(peaks_, 4, 0, 1, 2);
  // Tall enough for the header and all five rows, so that the table needs no vertical scrolling.
  peaks_->setMinimumHeight(peaks_->horizontalHeader()->height() + 5 * peaks_->verticalHeader()->defaultSectionSize() + 4);

  // Done before the connections below, so filling in the initial values emits no settings_changed.
  show_settings();
  // Reads back all the widgets, whichever one changed. Any widget out of step with the settings
  // would therefore overwrite its field, which is why show_settings() has to cover every one read
  // here.
  const auto changed = [this] {
    settings_.time_shown = time_box_->isChecked();
    settings_.volts_shown = volts_box_->isChecked();
    // A combo box without a selection has index -1, which this maps to channel 0.
    settings_.channel = channel_->currentIndex() == 1 ? 1 : 0;
    settings_.frequency_shown = frequency_box_->isChecked();
    settings_.snap = snap_box_->isChecked();
    settings_.snap_channel = snap_channel_->currentIndex() == 1 ? 1 : 0;
    emit settings_changed();
  };
  for (QCheckBox* box : {time_box_, volts_box_, frequency_box_, snap_box_})
    connect(box, &QCheckBox::toggled, this, changed);
  for (QComboBox* box : {channel_, snap_channel_}) connect(box, &QComboBox::currentIndexChanged, this, changed);
  // The panel only reads; the keyboard stays with the front panel.
  for (QWidget* w : findChildren<QWidget*>()) w->setFocusPolicy(Qt::NoFocus);
  // The loop reaches just the widgets that exist by now, so one created later would need its own
  // focus policy. The panel itself isn't among its own children and is set here.
  setFocusPolicy(Qt::NoFocus);
  setAttribute(Qt::WA_ShowWithoutActivating);
}

// Picks the part by name: "f" and "level" go to the spectrum grid, any other name to the waveform
// grid. A new spectrum reading has to be added to this test.
QLabel* CursorPanel::add_reading(const QString& name, const QString& caption, int row) {
  const bool spectrum = name == QLatin1String("f") || name == QLatin1String("level");
  QWidget* part = spectrum ? spectrum_part_ : waveform_part_;
  auto* grid = static_cast<QGridLayout*>(part->layout());
  auto* value = new QLabel(QStringLiteral("--"), part);
  value->setObjectName(name);
  value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  // Reserves the width of a long reading, so the column keeps its width as the digits change.
  value->setMinimumWidth(value->fontMetrics().horizontalAdvance(QStringLiteral("-888.8 mV ")));
  grid->addWidget(new QLabel(caption, part), row, 0);
  grid->addWidget(value, row, 1);
  return value;
}

// Searches labels at any depth below the panel; an unknown name gives an empty string, whereas a
// reading that is switched off gives "--".
QString CursorPanel::reading(const QString& name) const {
  const auto* label = findChild<QLabel*>(name);
  return label != nullptr ? label->text() : QString();
}

void CursorPanel::show_settings() {
  // All six blockers hold until the function returns. Without them the first setChecked() would
  // run the `changed` handler, which would write the old state of the widgets not yet updated over
  // the settings.
  const QSignalBlocker a(time_box_), b(volts_box_), c(channel_), d(frequency_box_), e(snap_box_), f(snap_channel_);
  time_box_->setChecked(settings_.time_shown);
  volts_box_->setChecked(settings_.volts_shown);
  // Any channel other than 1 shows as CH1, the same rule the `changed` handler uses for the way
  // back.
  channel_->setCurrentIndex(settings_.channel == 1 ? 1 : 0);
  frequency_box_->setChecked(settings_.frequency_shown);
  snap_box_->setChecked(settings_.snap);
  snap_channel_->setCurrentIndex(settings_.snap_channel == 1 ? 1 : 0);
}

void CursorPanel::show_readings(const Mirror& mirror, const SpectrumCopy* shown) {
  show_all(mirror.state, &mirror, shown);
}

void CursorPanel::show_readings(const InstrumentState& state, const SpectrumCopy* shown) {
  show_all(state, nullptr, shown);
}

// Both show_readings() forms end here; a null `mirror` means there are no records to read channel
// values from.
void CursorPanel::show_all(const InstrumentState& state, const Mirror* mirror, const SpectrumCopy* shown) {
  const bool spectrum = spectrum_view(state);
  // Exactly one part is visible, and the fixed-size layout then fits the window to it.
  waveform_part_->setVisible(!spectrum);
  spectrum_part_->setVisible(spectrum);
  const auto set = [this](const char* name, const std::string& text) {
    // A name without a label is skipped silently, so a misspelt one shows up as a reading stuck at
    // "--".
    if (auto* label = findChild<QLabel*>(QLatin1String(name))) label->setText(text_of(text));
  };
  const CursorReadout r = mirror != nullptr ? read_cursors(*mirror, settings_) : read_cursors(state, settings_);
  // Readings of a cursor group that is switched off show "--", although read_cursors() has been
  // run for them as well.
  const bool t = settings_.time_shown, v = settings_.volts_shown;
  set("t1", t ? time_text(r.t1) : "--");
  set("t2", t ? time_text(r.t2) : "--");
  set("dt", t ? time_text(r.dt) : "--");
  set("inverse_dt", t ? hertz_text(r.inverse_dt_hz) : "--");
  // Indexed by channel, then by time cursor, in the same order as r.at: values[1][0] is CH2 at t1.
  constexpr const char* values[2][2] = {{"ch1_t1", "ch1_t2"}, {"ch2_t1", "ch2_t2"}};
  for (int ch = 0; ch < 2; ++ch)
    for (int i = 0; i < 2; ++i) set(values[ch][i], t ? value_text(r.at[ch][i]) : "--");
  set("v1", v ? volts_text(r.v1) : "--");
  set("v2", v ? volts_text(r.v2) : "--");
  set("dv", v ? volts_text(r.dv) : "--");

  // An empty spectrum stands in for a null pointer, so the calls below get a valid object in
  // either case.
  const SpectrumCopy none;
  const SpectrumCopy& drawn = shown != nullptr ? *shown : none;
  const FrequencyReading f = read_frequency(state, drawn, settings_.frequency_x);
  set("f", settings_.frequency_shown ? hertz_text(f.hz) : "--");
  set("level", settings_.frequency_shown ? db_text(f.db) : "--");
  // Peaks are looked for just in the spectrum view; in the waveform view the list is empty and the
  // hidden table is cleared.
  const std::vector<SpectrumPeak> peaks = spectrum ? spectrum_peaks(state, drawn) : std::vector<SpectrumPeak>{};
  // Runs over the table's rows, not the peaks: with three peaks, rows 3 and 4 return to "--" and
  // keep nothing from the last update, and peaks beyond the fifth would be left out.
  for (int i = 0; i < peaks_->rowCount(); ++i) {
    const bool has = static_cast<std::size_t>(i) < peaks.size();
    peaks_->item(i, 0)->setText(has ? text_of(hertz_text(peaks[static_cast<std::size_t>(i)].hz)) : QStringLiteral("--"));
    peaks_->item(i, 1)->setText(has ? text_of(db_text(peaks[static_cast<std::size_t>(i)].db)) : QStringLiteral("--"));
  }
}

}  // namespace vr
