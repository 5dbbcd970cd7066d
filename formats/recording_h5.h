// A long recording in HDF5: every record of the channels on screen, as the
// instrument sent its samples, with its arrival time and the settings in
// force, in a file that any HDF5 reader (h5py, MATLAB, HDFView) loads
// without knowing the instrument.
//
//   /                 attributes format = "VR-520 recording", version = 1,
//                     start_utc (ISO 8601 text), start_unix_ms (int64)
//   /CH1, /CH2        one group per channel, each with
//     samples         uint8 [records, 512], the samples earliest first
//                     (0 = no data); its attributes say how a sample
//                     converts to volts and an index to seconds:
//                       volts   = (position - sample) * volts_per_div / units_per_div
//                       seconds = (index - centre_index) * time_per_div / samples_per_div
//                                 + horizontal_position
//                     (seconds from the trigger point; units_per_div 25,
//                     samples_per_div 50, centre_index 261)
//     time            float64 [records], arrival in seconds since start_utc
//     settings        compound [records]: the settings the record was
//                     taken with, in units (volts_per_div at the probe tip
//                     and time_per_div NaN where the screen shows no
//                     scale), then the instrument's own codes, from which
//                     the panel reads its settings back
//
// Row i of samples, time and settings is one record. Records of both
// channels that arrived together carry the same time.
//
// What always holds on disk: the file is written with SWMR (single
// writer, many readers: the latest file format, H5F_ACC_SWMR_WRITE), whose
// flushes write the metadata in an order that keeps the file readable at
// every moment, and each record is flushed (H5Dflush of its three
// datasets, then fdatasync) before the next. A new file's layout is made
// aside and lands with one write. A kill -9 thus leaves a file that is
// empty or opens with every dataset at the last whole record or one past
// it; the reader takes a channel's records up to the shortest of its
// three datasets. Such a file is still marked as open for writing: h5py
// opens it with swmr=True (plain "r" refuses it until h5clear -s clears
// the mark), and this writer continues it, clearing the mark.
//
// The space of the next records is allocated on disk (posix_fallocate)
// before HDF5 writes into it, so a full disk ends the recording before a
// write fails inside HDF5, whose metadata could then promise more than the
// disk holds; the space left over is given back when the file closes.
//
// HDF5's own file locking is off: the caller's guard (output_guard.h)
// holds the lock, and the file HDF5 opens is checked to be the guarded one
// by device and inode.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "formats/held_file.h"
#include "link/instrument_state.h"
#include "link/mirror.h"

namespace vr {

inline constexpr std::string_view h5_format_name = "VR-520 recording";
inline constexpr int h5_format_version = 1;
// What a file dialog offers for it.
inline constexpr std::string_view record_h5_filter = "HDF5 file (*.h5 *.hdf5)";
inline constexpr std::string_view record_h5_extension = "h5";

// Whether `path` asks for an HDF5 recording: it ends in .h5 or .hdf5 (any case).
bool is_h5_path(std::string_view path);

// Whether the first bytes of a file are HDF5's signature at offset 0.
bool has_h5_signature(std::string_view head);

// Whether the existing file `path` is a recording of ours that a writer
// can continue; the failure says why not, in words to follow "PATH: "
// ("not an HDF5 file", "an HDF5 file that is not a recording of the
// panel", "a recording of the panel that lacks CH2/time"). Read-only: a
// file that is not ours is never opened for writing, which would mark it.
Status check_h5_recording(const std::string& path);

// A recording being written. Not thread-safe; one writer per file.
class H5RecordingWriter {
 public:
  // Opens `path` for recording; `guarded_fd` is the caller's open, locked
  // descriptor of it, which the file HDF5 opens must be, open for the
  // writer's life (it reserves the space of records ahead on it). A file of size 0
  // gets the layout, stamped with `start_unix_ms`; an earlier recording of
  // ours is continued (its own start kept, its records counted); anything
  // else is refused, unchanged, as check_h5_recording says. `max_bytes` (0: none) is the file's limit: an append that
  // could take it beyond ends the recording (Appended::limit).
  static Result<std::unique_ptr<H5RecordingWriter>> open(const std::string& path, int guarded_fd,
                                                         std::int64_t start_unix_ms, std::uint64_t max_bytes = 0);
  ~H5RecordingWriter();
  H5RecordingWriter(const H5RecordingWriter&) = delete;
  H5RecordingWriter& operator=(const H5RecordingWriter&) = delete;

  enum class Appended { written, limit, failed };
  // Appends one record of channel 0 or 1, seen at `arrival_ms` (wall-clock
  // ms since 1970), and flushes it. On `failed` (a full disk) `why` says
  // why and the writer is closed: the file keeps the records before.
  Appended append(const InstrumentState& state, const ChannelRecord& record, int channel, std::int64_t arrival_ms,
                  std::string& why);

  std::uint64_t records(int channel) const;  // in the file, this run's and before
  std::uint64_t size() const;                // the file's size in bytes
  std::int64_t start_unix_ms() const;

  struct Impl;

 private:
  explicit H5RecordingWriter(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Reads a recording written by H5RecordingWriter, read-only. A file that
// is not one (empty, not HDF5, a foreign HDF5 file, one of ours lacking a
// dataset, or one with no records) fails, naming the file and the reason;
// one cut by a kill reads up to its last whole record, with a warning.
// Each record carries the stored settings, the rest of its state as at
// power-up, and its channel shown; records of both channels with the same
// time are one record.
Result<HeldFile> read_h5_recording(const std::string& path);

}  // namespace vr
