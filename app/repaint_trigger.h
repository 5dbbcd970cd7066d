// The window's repaint rule: repaint when the publish counter moved since
// the last repaint request, at most once per timer tick however many
// publishes came in between. Publishing a blank canvas leaves the counter,
// so it never repaints by itself.
#pragma once

#include <cstdint>

namespace vr {

inline bool repaint_due(std::uint32_t screen_change_count, std::uint32_t& last_seen_change_count) {
  if (screen_change_count == last_seen_change_count) return false;
  last_seen_change_count = screen_change_count;
  return true;
}

}  // namespace vr
