#include "app/file_dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include "app/cursor_overlay.h"
#include "app/dialog_layout.h"
#include "app/panel_settings.h"
#include "app/qt_text.h"
#include "formats/image_file.h"
#include "formats/recording_h5.h"
#include "formats/sigrok_session.h"
#include "formats/waveform_export.h"
#include "screen/canvas.h"

namespace vr {

bool confirm_replace(QWidget* parent, const QString& path) {
  if (!QFileInfo::exists(path)) return true;
  const auto answer = QMessageBox::question(parent, text_of(panel_caption),
                                            QObject::tr("%1 already exists.\nDo you want to replace it?").arg(path));
  return answer == QMessageBox::Yes;
}

void show_failure(QWidget* parent, const std::string& text) {
  QMessageBox box(QMessageBox::Warning, QStringLiteral("vistar"), QString::fromStdString(text), QMessageBox::Ok, parent);
  box.exec();
}

std::tm local_time_now() {
  const std::time_t now = std::time(nullptr);
  std::tm when{};
  localtime_r(&now, &when);
  return when;
}

QString save_folder(const PanelSettings* settings) {
  const QString remembered = settings != nullptr ? settings->folder(PanelSettings::Folder::save) : QString();
  return remembered.isEmpty() ? QDir::currentPath() : remembered;
}

namespace {

// The Save dialog's own check: a name whose extension has no encoder is
// refused while the dialog is still open, with the extensions that work,
// so that nothing typed is lost to a failure box after it closed.
class SaveDialog final : public QFileDialog {
 public:
  SaveDialog(QWidget* parent, QString bare_extension) : QFileDialog(parent), bare_extension_(std::move(bare_extension)) {}

  // The file the dialog names now, with the chosen filter's extension (the
  // remembered type's under "Images") when it has none.
  std::string chosen_path() const {
    const QStringList files = selectedFiles();
    if (files.isEmpty()) return {};
    return path_with_extension(QFile::encodeName(files.front()).toStdString(), filter_extension().toStdString());
  }

  QString filter_extension() const {
    const int index = static_cast<int>(nameFilters().indexOf(selectedNameFilter()));
    const std::string_view ext = vr::filter_extension(index);
    return ext.empty() ? bare_extension_ : QString::fromLatin1(ext.data(), static_cast<qsizetype>(ext.size()));
  }

  void set_refusal_label(QLabel* label) { refusal_ = label; }

  void accept() override {
    const QStringList files = selectedFiles();
    // A folder typed or chosen is opened by the dialog itself.
    if (!files.isEmpty() && !QFileInfo(files.front()).isDir()) {
      const std::string path = chosen_path();
      if (image_format_for_path(path) == ImageFormat::none) {
        if (refusal_ != nullptr) {
          refusal_->setText(QString::fromStdString(picture_failure(path).cause()));
          refusal_->show();
        }
        return;
      }
    }
    if (refusal_ != nullptr) refusal_->hide();
    QFileDialog::accept();
  }

 private:
  QString bare_extension_;
  QLabel* refusal_ = nullptr;
};

QString filter_text(const SaveFilter& f) { return text_of(f.text) + " (" + text_of(f.pattern) + ")"; }

// The typed name's picture extension replaced by `extension`, so that the
// proposed name follows a filter chosen after it; any other name as it is.
void follow_filter(QFileDialog& dialog, const QString& extension) {
  auto* edit = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  if (edit == nullptr || extension.isEmpty()) return;
  const QString text = edit->text();
  const qsizetype dot = text.lastIndexOf('.');
  if (dot <= text.lastIndexOf('/')) return;
  if (type_extension_for_path(QFile::encodeName(text).toStdString()).empty()) return;
  edit->setText(text.left(dot + 1) + extension);
}

}  // namespace

std::optional<SaveChoice> ask_save_file(QWidget* parent, PanelSettings* settings, bool offer_cursors,
                                        bool offer_persistence) {
  // Every picture in the folder is shown first; a bare name takes the type
  // saved last.
  QStringList filters{filter_text(all_pictures_filter)};
  for (const SaveFilter& f : save_filters) filters << filter_text(f);
  const QString type = settings != nullptr ? settings->save_type() : QStringLiteral("png");
  SaveDialog dialog(parent, type);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setNameFilters(filters);
  dialog.selectNameFilter(filters.front());
  // The question about overwriting is asked below, once the filter's
  // extension is on the name: it must be about the file that is written.
  dialog.setOption(QFileDialog::DontConfirmOverwrite);
  // Qt's own dialog, which has room for the picture's options below it.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  if (settings != nullptr && !settings->folder(PanelSettings::Folder::save).isEmpty())
    dialog.setDirectory(settings->folder(PanelSettings::Folder::save));
  // A name no file has yet, as the quick save takes: a second picture of
  // the same second is not offered the first one's name to replace (and an
  // existing name would be selected in the list, over what the user typed,
  // once the folder is read).
  const std::tm now = local_time_now();
  QString proposed;
  for (int copy = 1; copy < 1000; ++copy) {
    proposed = QString::fromStdString(dated_picture_name(now, type.toStdString(), copy));
    if (!QFileInfo::exists(dialog.directory().filePath(proposed))) break;
  }
  dialog.selectFile(proposed);
  QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog,
                   [&dialog] { follow_filter(dialog, dialog.filter_extension()); });
  auto* scale = new QComboBox(&dialog);
  scale->setObjectName(QStringLiteral("save_scale"));
  for (int z = 1; z <= 4; ++z)
    scale->addItem(QStringLiteral("%1 × (%2 × %3)").arg(z).arg(screen_width * z).arg(screen_height * z), z);
  auto* refusal = new QLabel(&dialog);
  refusal->setObjectName(QStringLiteral("save_refusal"));
  refusal->setWordWrap(true);
  refusal->hide();
  dialog.set_refusal_label(refusal);
  if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) {
    const int row = grid->rowCount();
    grid->addWidget(new QLabel(QObject::tr("Scale:"), &dialog), row, 0);
    grid->addWidget(scale, row, 1);
    grid->addWidget(refusal, row + 1, 0, 1, -1);
  }
  QCheckBox* with_cursors = offer_cursors ? add_cursor_save_option(dialog) : nullptr;
  // The persistence is the PC's, over the instrument's picture: left out
  // unless asked for.
  QCheckBox* with_persistence = nullptr;
  if (offer_persistence) {
    with_persistence = new QCheckBox(QObject::tr("Include the persistence"), &dialog);
    with_persistence->setObjectName(QStringLiteral("include_persistence"));
    if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout()))
      grid->addWidget(with_persistence, grid->rowCount(), 0, 1, -1);
  }
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  SaveChoice choice;
  choice.scale = scale->currentData().toInt();
  choice.path = dialog.chosen_path();
  if (!confirm_replace(parent, QFile::decodeName(choice.path.c_str()))) return std::nullopt;
  if (settings != nullptr) {
    settings->set_folder(PanelSettings::Folder::save, QFileInfo(QFile::decodeName(choice.path.c_str())).absolutePath());
    settings->set_save_type(QString::fromLatin1(type_extension_for_path(choice.path)));
  }
  choice.with_cursors = with_cursors != nullptr && with_cursors->isChecked();
  choice.with_persistence = with_persistence != nullptr && with_persistence->isChecked();
  return choice;
}

std::optional<ExportChoice> ask_export_file(QWidget* parent, PanelSettings* settings, const Mirror& mirror) {
  QStringList filters{text_of(export_csv_filter)};
  if (!spectrum_view(mirror.state)) filters << text_of(export_sr_filter);
  QFileDialog dialog(parent);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setNameFilters(filters);
  dialog.setOption(QFileDialog::DontConfirmOverwrite);  // asked below, about the name with its extension
  if (settings != nullptr && !settings->folder(PanelSettings::Folder::export_data).isEmpty())
    dialog.setDirectory(settings->folder(PanelSettings::Folder::export_data));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;

  ExportChoice choice;
  const std::string typed = QFile::encodeName(dialog.selectedFiles().front()).toStdString();
  choice.session = dialog.selectedNameFilter() == text_of(export_sr_filter) ||
                   QFileInfo(dialog.selectedFiles().front()).suffix().compare("sr", Qt::CaseInsensitive) == 0;
  choice.path = path_with_extension(typed, choice.session ? export_sr_extension : export_csv_extension);
  if (!confirm_replace(parent, QFile::decodeName(choice.path.c_str()))) return std::nullopt;
  if (settings != nullptr)
    settings->set_folder(PanelSettings::Folder::export_data,
                         QFileInfo(QFile::decodeName(choice.path.c_str())).absolutePath());
  return choice;
}

namespace {

// A CSV file (or with `offer_h5` an HDF5 one) to append to, and for one
// that is there and not empty, whether to add to it; `question` names what
// would be added.
std::optional<RecordChoice> ask_append_file(QWidget* parent, const QString& title, const QString& question,
                                            bool offer_h5 = false) {
  QFileDialog dialog(parent, title);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  QStringList filters{text_of(export_csv_filter)};
  if (offer_h5) filters << text_of(record_h5_filter);
  dialog.setNameFilters(filters);
  dialog.setOption(QFileDialog::DontConfirmOverwrite);  // asked below, about the name with its extension
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  const std::string typed = QFile::encodeName(dialog.selectedFiles().front()).toStdString();
  // A name of either kind keeps its extension; one without takes the chosen type's.
  const bool h5 = offer_h5 && (is_h5_path(typed) || dialog.selectedNameFilter() == text_of(record_h5_filter));
  RecordChoice choice{is_h5_path(typed) ? typed : path_with_extension(typed, h5 ? record_h5_extension : export_csv_extension),
                      false};
  const QString name = QFile::decodeName(choice.path.c_str());
  // An empty file is a new recording: nothing in it to lose.
  if (!QFileInfo::exists(name) || QFileInfo(name).size() == 0) return choice;
  QMessageBox box(QMessageBox::Question, text_of(panel_caption),
                  question.arg(name),
                  QMessageBox::Cancel, parent);
  QPushButton* append = box.addButton(QObject::tr("Append"), QMessageBox::AcceptRole);
  QPushButton* replace = box.addButton(QObject::tr("Replace"), QMessageBox::DestructiveRole);
  box.setDefaultButton(append);
  box.exec();
  if (box.clickedButton() != append && box.clickedButton() != replace) return std::nullopt;
  choice.replace = box.clickedButton() == replace;
  return choice;
}

}  // namespace

std::optional<RecordChoice> ask_record_file(QWidget* parent) {
  return ask_append_file(parent, QString(), QObject::tr("%1 already exists.\nAdd the new records to its end, or replace it?"),
                         true);
}

std::optional<RecordChoice> ask_log_file(QWidget* parent) {
  return ask_append_file(parent, QObject::tr("Log measurements"),
                         QObject::tr("%1 already exists.\nAdd the new rows of measurements to its end, or replace it?"));
}

}  // namespace vr
