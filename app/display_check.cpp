/*
 * Gathers the three environment variables and the command line into one yes or no answer: can a
 * window open? The argc form turns argv into views and hands them on with the current environment.
 * The other form returns an empty reason at the first sign of a display or platform, so it can be
 * called with made-up values.
 */
#include "app/display_check.h"

#include <cstdlib>
#include <vector>

namespace vr {
namespace {

std::string_view variable(const char* name) {
  const char* value = std::getenv(name);
  // The view points into the environment's own storage, so it holds only until that variable is
  // changed. Unset and set to nothing look the same to the caller.
  return value != nullptr ? std::string_view(value) : std::string_view();
}

// -platform NAME, -platform=NAME, and the same with two dashes.
bool names_platform(std::string_view arg) {
  if (!arg.starts_with('-')) return false;
  arg.remove_prefix(arg.starts_with("--") ? 2 : 1);
  return arg == "platform" || arg.starts_with("platform=");
}

}  // namespace

DisplayEnvironment current_display_environment() {
  return {variable("DISPLAY"), variable("WAYLAND_DISPLAY"), variable("QT_QPA_PLATFORM")};
}

std::string no_display_reason(std::span<const std::string_view> args, const DisplayEnvironment& env) {
  if (!env.qpa_platform.empty() || !env.display.empty() || !env.wayland_display.empty()) return {};
  for (std::string_view arg : args)
    if (names_platform(arg)) return {};
  return "no display to open the window on (DISPLAY and WAYLAND_DISPLAY are not set); "
         "run it without a screen with QT_QPA_PLATFORM=offscreen, or under Xvfb (xvfb-run -a vr520-panel ...)";
}

std::string no_display_reason(int argc, const char* const* argv) {
  std::vector<std::string_view> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
  return no_display_reason(args, current_display_environment());
}

}  // namespace vr
