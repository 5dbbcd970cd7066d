// The window's questions about files: where "Save" writes the picture and
// at which scale, where "Export data..." writes the channels and in which
// format, whether to replace a file that is there, and the box that tells
// a failure. The callers write the files themselves, from what they take
// once the questions are answered, so that the file holds the screen the
// user confirmed.
#pragma once

#include <QString>

#include <ctime>
#include <optional>
#include <string>

class QWidget;

namespace vr {

class PanelSettings;
struct Mirror;

// Asks before replacing an existing file; true to go on (and at once when
// there is none).
bool confirm_replace(QWidget* parent, const QString& path);

// A warning box with `text`; returns once it is closed.
void show_failure(QWidget* parent, const std::string& text);

struct SaveChoice {
  std::string path;  // with the chosen filter's extension when it had none
  int scale = 1;     // 1..4
  bool with_cursors = false;
  bool with_persistence = false;
};

// The local time now, for the dated names of pictures and printouts.
std::tm local_time_now();

// Where Save opens and the quick save writes: the folder last saved to
// (`settings` may be null), else the current folder.
QString save_folder(const PanelSettings* settings);

// The Save dialog: "Images" (every picture type, so the folder shows all
// the pictures saved there) then each type, the scale below the fields
// and, with `offer_cursors`, "Include the cursors", with
// `offer_persistence`, "Include the persistence" (both unchecked). Opens in the folder
// last saved to with a dated name of the type saved last (PNG at first);
// a name without extension takes the chosen type's (the type saved last
// under "Images"). A name whose extension has no encoder is refused in the
// dialog, which stays open and says the extensions that work. Remembers
// the folder and type in `settings` (either may be null). Nothing when
// cancelled or when an existing file is not to be replaced.
std::optional<SaveChoice> ask_save_file(QWidget* parent, PanelSettings* settings, bool offer_cursors,
                                        bool offer_persistence = false);

struct ExportChoice {
  std::string path;  // with ".csv" or ".sr" when it had no extension
  bool session = false;  // a sigrok session rather than CSV
};

// The dialog of "Export data...": CSV, and a sigrok session unless
// `mirror` (taken before) shows the spectrum, which is written as CSV only.
// Folders and refusals as ask_save_file.
std::optional<ExportChoice> ask_export_file(QWidget* parent, PanelSettings* settings, const Mirror& mirror);

struct RecordChoice {
  std::string path;      // with ".csv" (".h5" for the HDF5 type) when it had no extension
  bool replace = false;  // start the file afresh rather than add to it
};

// The dialog of "Record data...": a CSV or an HDF5 file, ".csv" or ".h5"
// added when the name has no extension. A file that is there and not empty brings a question:
// Append (the recording continues it, as --record does, or refuses a file
// that is not a recording), Replace, or Cancel. Nothing when cancelled.
std::optional<RecordChoice> ask_record_file(QWidget* parent);

// The dialog of "Log measurements...", as ask_record_file's: Append (the
// log continues a log with the same columns, as --log-measurements does,
// or refuses another file), Replace, or Cancel.
std::optional<RecordChoice> ask_log_file(QWidget* parent);

}  // namespace vr
