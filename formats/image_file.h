// What "Save" needs below the toolkit: the save dialog's filters, the choice
// of encoder by file-name extension, the result codes and their texts, and
// writing a file so that a failure never damages what was there.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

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

// The encoder whose extension list holds the path's extension, compared
// without regard to case: bmp dib rle, jpg jpeg jpe jfif, gif, png.
ImageFormat image_format_for_path(std::string_view path);

// The path with "." and the extension of filter `filter_index` (1..4)
// appended when its file name has no extension; otherwise unchanged.
std::string path_with_filter_extension(std::string_view path, int filter_index);

// The path with "." and `extension` appended when its file name has no
// extension; otherwise unchanged.
std::string path_with_extension(std::string_view path, std::string_view extension);

// Result codes: 0 is success. A failure of an encoder, or an extension
// without one, is the general failure; an operating-system failure carries
// its errno in the low 16 bits of 0x8007xxxx.
inline constexpr std::uint32_t save_ok = 0;
inline constexpr std::uint32_t e_fail = 0x80004005;
constexpr std::uint32_t code_for_errno(int err) {
  return 0x80070000u | (static_cast<std::uint32_t>(err) & 0xFFFFu);
}

// The system's text for a code, without a trailing line break.
std::string error_message(std::uint32_t code);

// The text of a box telling that `what` failed: "<what>:\n<code in
// lower-case hex> - <its text>".
std::string failure_text(std::string_view what, std::uint32_t code);

// The text of the box shown when saving failed.
std::string save_failure_text(std::uint32_t code);

// What went wrong in plain words, naming the file: "Cannot write <path>:
// the folder does not exist". An extension without an encoder (e_fail)
// lists the ones "Save" writes.
std::string plain_failure(std::uint32_t code, std::string_view path);

// "<what>:\n<code in lower-case hex> - <plain_failure>".
std::string failure_text(std::string_view what, std::uint32_t code, std::string_view path);

// The box shown when saving `path` failed.
std::string save_failure_text(std::uint32_t code, std::string_view path);

// Writes `bytes` as the file at `path`: into a new file beside it that is
// then renamed over it, so an existing file is replaced whole or not at all.
// A symbolic link is followed and kept. An existing file that is not a
// regular file (a device, a pipe) is written in place. Returns 0 or errno.
int replace_file(const std::string& path, std::span<const std::uint8_t> bytes);

}  // namespace vr
