// What "Save" needs below the toolkit: the save dialog's filters, the choice
// of encoder by file-name extension, the failures in plain words, and
// writing a file so that a failure never damages what was there.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vr {

enum class ImageFormat { none, bmp, jpeg, gif, png };

struct SaveFilter {
  std::string_view text;
  std::string_view pattern;
  std::string_view extension;  // appended when the typed name has none
};

// Filter index 1 is the first entry.
inline constexpr std::array<SaveFilter, 4> save_filters = {{
    {"Bitmap image", "*.bmp", "bmp"},
    {"JPEG image", "*.jpg", "jpg"},
    {"GIF image", "*.gif", "gif"},
    {"PNG image", "*.png", "png"},
}};

// The filter of every picture type at once, listed first in the dialog so
// that the folder shows all the pictures saved there, whatever their type.
inline constexpr SaveFilter all_pictures_filter = {"Images", "*.bmp *.jpg *.jpeg *.gif *.png", ""};

// The extension of filter `filter_index` (1..4) of save_filters; empty for
// any other index.
std::string_view filter_extension(int filter_index);

// The filter extension ("bmp", "jpg", "gif", "png") of the encoder the
// path's extension chooses; empty when it chooses none.
std::string_view type_extension_for_path(std::string_view path);

// "vr520-YYYYMMDD-HHMMSS.<extension>" for the local time `when`; copy 2
// and up add "-2", "-3", ... before the extension, for pictures of the
// same second.
std::string dated_picture_name(const std::tm& when, std::string_view extension, int copy = 1);

// The encoder whose extension list holds the path's extension, compared
// without regard to case: bmp dib rle, jpg jpeg jpe jfif, gif, png.
ImageFormat image_format_for_path(std::string_view path);

// The path with "." and the extension of filter `filter_index` (1..4)
// appended when its file name has no extension; otherwise unchanged.
std::string path_with_filter_extension(std::string_view path, int filter_index);

// The path with "." and `extension` appended when its file name has no
// extension; otherwise unchanged.
std::string path_with_extension(std::string_view path, std::string_view extension);

// The numbers the Save box shows beside the cause: an extension without an
// encoder, or an encoder's failure, is the general failure; an
// operating-system failure carries its errno in the low 16 bits of
// 0x8007xxxx.
inline constexpr std::uint32_t e_fail = 0x80004005;
constexpr std::uint32_t code_for_errno(int err) {
  return 0x80070000u | (static_cast<std::uint32_t>(err) & 0xFFFFu);
}

// Saving `path` as a picture failed before any file was touched: its
// extension names no encoder (the cause lists the ones "Save" writes), or
// the encoder failed. Code e_fail.
Status picture_failure(std::string_view path);

// Ok for 0; otherwise "Cannot write <path>: <why>" in plain words ("the
// folder does not exist", the system's text where there are none), with
// the code code_for_errno(err).
Status write_failure(int err, std::string_view path);

// The text of a box telling that `what` failed: "<what>:\n<code in
// lower-case hex> - <cause>", or "<what>:\n<cause>" when it has no code.
std::string failure_text(std::string_view what, const Status& failed);

// The box shown when saving failed.
std::string save_failure_text(const Status& failed);

// Writes `bytes` as the file at `path`: into a new file beside it that is
// then renamed over it, so an existing file is replaced whole or not at all.
// A symbolic link the user may follow is followed and stays a link, now to
// the new file (one leading nowhere gets its file made where it leads).
// Links are followed as the kernel does with fs.protected_symlinks=1,
// whatever this machine's setting: in a sticky world-writable folder such
// as /tmp, one belonging to neither the user nor the folder's owner is
// refused (EACCES, "a link owned by another user in a shared folder"),
// and past 40 links the answer is ELOOP; nothing is touched then. A
// character device (/dev/null) is written in place, opened without
// blocking; a pipe, a socket or a disk device is refused (EINVAL, "it is a
// pipe, not a file"). A failure is write_failure's, naming `path`.
Status replace_file(const std::string& path, std::span<const std::uint8_t> bytes);

// Writes `bytes` as a new file at `path` and never over one: the bytes go
// into a file beside it that is then renamed to `path` only if no file has
// that name by then (RENAME_NOREPLACE; on a file system without it, the
// new file is made with O_EXCL and written in place). A name that is taken,
// even by a link leading nowhere, fails with EEXIST ("a file of that name
// is there"); other failures are write_failure's.
Status create_file(const std::string& path, std::span<const std::uint8_t> bytes);

// Whether `failed` is create_file's refusal of a name that is taken.
bool name_taken(const Status& failed);

}  // namespace vr
