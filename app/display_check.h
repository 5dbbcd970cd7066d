// Whether the window has anywhere to open, checked before the toolkit
// starts: without a display and with no platform given, the toolkit would
// abort the program instead of saying what is missing.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace vr {

// The environment variables the toolkit picks its platform by.
struct DisplayEnvironment {
  std::string_view display;          // DISPLAY
  std::string_view wayland_display;  // WAYLAND_DISPLAY
  std::string_view qpa_platform;     // QT_QPA_PLATFORM
};

DisplayEnvironment current_display_environment();

// Empty when a platform is given (QT_QPA_PLATFORM, or -platform among
// `args`, the arguments after the program name) or a display is there;
// otherwise a one-line message saying so and how to run without one.
std::string no_display_reason(std::span<const std::string_view> args, const DisplayEnvironment& env);
std::string no_display_reason(int argc, const char* const* argv);

}  // namespace vr
