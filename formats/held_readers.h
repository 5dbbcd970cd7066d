// Opening a file for review, read-only: which kind of file it is, told by
// its content and never by its name, and the readers of the kinds that
// hold records (a recording, CSV or HDF5, or a sigrok session the panel
// wrote). A capture is not read here: it is replayed through the link.
//
// Every failure names the file and says why in words; a file damaged
// after its last whole record is read up to it, with a warning.
#pragma once

#include <string>

#include "base/result.h"
#include "formats/held_file.h"

namespace vr {

enum class FileKind { capture, hdf5, csv_recording, sigrok_session };

// Which kind `path` holds, from its first bytes: a pcap file (either byte
// order, micro- or nanoseconds), an HDF5 file (its signature, at 0 or at a
// user block's power of two), a zip archive with a sigrok session's
// members, or a CSV whose first line is the recording's header. Fails on
// anything else: a missing file, a directory or other non-regular file,
// an empty file, a zip that is no session, another CSV or another format.
Result<FileKind> what_file(const std::string& path);

// The long-form CSV recording (formats/recording_csv.h) back as records:
// each record's rows turned into the samples the instrument sent and the
// settings of its columns, checked by writing them again, which must give
// the same rows. Settings a record's columns do not carry (a channel's
// position, the other channel's scale) stay as the record before had
// them; a position is chosen, the one before where it fits, so that every
// value reads back. A record cut short (a kill, or a recording continued
// after one) is dropped with a warning; a row that is whole but not what
// the panel writes fails, naming its line.
Result<HeldFile> read_csv_recording(const std::string& path);

// A sigrok session exported by the panel: its one record, from the
// panel's member of the archive, checked against the session's own
// samples. A session from another writer holds volts without the settings
// the screen draws them with, and is refused saying so.
Result<HeldFile> read_sigrok_session(const std::string& path);

// The reader what_file's kind calls for; a capture is refused (it is
// replayed, not held).
Result<HeldFile> read_held_file(const std::string& path);

// One line for a script: kind, records, channels and span, e.g.
// "CSV recording: 120 records, CH1 CH2, 12.340 s".
std::string held_file_summary(const HeldFile& file);

// Fails, naming the file, unless `path` is a regular file that can be
// opened for reading: a FIFO or a device is refused before anything waits on it.
Status readable_regular_file(const std::string& path);

}  // namespace vr
