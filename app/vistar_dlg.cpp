#include "app/vistar_dlg.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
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

#include "app/about_dlg.h"
#include "app/image_file.h"
#include "app/knob_controls.h"
#include "app/panel_keys.h"
#include "app/panel_threads.h"
#include "app/repaint_trigger.h"
#include "app/screen_capture.h"
#include "app/screen_print.h"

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

int knob_index_of(int control_id) {
  for (std::size_t k = 0; k < knobs.size(); ++k)
    if (knobs[k].up_down_id == control_id || knobs[k].dial_id == control_id) return static_cast<int>(k);
  return -1;
}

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
  // The template font is SimSun 9 pt, whose Latin glyphs are half of its
  // 12-pixel cell wide. This CJK font draws Latin text wider, so it is set
  // at 7.5 pt, where a label takes about the width it has in the template.
  QFont font(QStringLiteral("WenQuanYi Micro Hei"));
  font.setPointSizeF(7.5);
  setFont(font);
  const QScreen* where = QGuiApplication::primaryScreen();
  base_ = base_units_for_dpi(where != nullptr ? where->logicalDotsPerInch() : 96.0);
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

void CvistarDlg::on_knob_step(int k, int requested) {
  if (knob_step(link_, dial_angle_, k, requested) == 0) return;
  if (QWidget* dial = control(knobs[static_cast<std::size_t>(k)].dial_id)) dial->update();
}

void CvistarDlg::on_timer() {
  const std::int32_t state = link_.connection_state.load(std::memory_order_relaxed);
  connect_box_->setChecked(state != connection_offline);
  sync_box_->setChecked(state == connection_synchronised);
  if (repaint_due(screen_.screen_change_count.load(std::memory_order_relaxed), last_seen_change_count_))
    screen_view_->update();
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
}

void CvistarDlg::changeEvent(QEvent* event) {
  // A restored window shows the slots as they are now, without waiting for
  // the next publish.
  if (event->type() == QEvent::WindowStateChange && !isMinimized()) screen_view_->update();
  QDialog::changeEvent(event);
}

void CvistarDlg::contextMenuEvent(QContextMenuEvent* event) {
  // The About item lives here: window managers give a program no system menu.
  QMenu menu(this);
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
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;

  const std::string typed = QFile::encodeName(dialog.selectedFiles().front()).toStdString();
  const int filter_index = static_cast<int>(filters.indexOf(dialog.selectedNameFilter())) + 1;
  const std::string path = path_with_filter_extension(typed, filter_index);
  const QString shown = QFile::decodeName(path.c_str());
  if (QFileInfo::exists(shown)) {
    const auto answer = QMessageBox::question(
        this, windowTitle(), tr("%1 already exists.\nDo you want to replace it?").arg(shown));
    if (answer != QMessageBox::Yes) return;
  }

  // Composed now, after the dialog: the picture is the screen the user
  // confirmed.
  const std::uint32_t code = save_screen(screen_, path);
  if (code != save_ok) {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("vistar"), QString::fromStdString(save_failure_text(code)),
                    QMessageBox::Ok, this);
    box.exec();
  }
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
  link_.stop_requested.store(true);
  if (threads_started_) threads_->request_stop();
  QDialog::done(result);
}

void CvistarDlg::join_threads() {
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

}  // namespace vr
