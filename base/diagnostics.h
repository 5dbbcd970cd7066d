// The one way a program tells its user something on stderr: one line,
// "<program>: <text>", written whole in one call so that lines of two
// threads do not interleave.
#pragma once

#include <string_view>

namespace vr {

// The name that prefixes every line; set once by main before anything is
// said. Until then lines have no prefix.
void set_program_name(std::string_view name);

// Writes "<program>: <text>\n" to stderr. A write that fails (no reader
// on the pipe, the terminal gone) loses the line and nothing else; where
// the program ignores SIGPIPE, as the panel does, that is all it costs.
void say(std::string_view text) noexcept;

}  // namespace vr
