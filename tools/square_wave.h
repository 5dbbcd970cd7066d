// Reading the emulated instrument's CH1 square wave back from its trace
// slot: the rows of its two levels and the columns where it rises. Used to
// place cursors on it, by the cursor tests and the documentation shots.
#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "app/cursors.h"
#include "screen/canvas.h"

namespace vr {

inline bool lit(const Plane& p, int x, int y) {
  return (p[static_cast<std::size_t>(y * 40 + x / 8)] & (0x80 >> (x % 8))) != 0;
}

// The two rows the square is drawn on, the high one first: the rows with
// the most lit pixels.
inline std::pair<int, int> square_rows(const Plane& p) {
  std::vector<std::pair<int, int>> counts;
  for (int y = cursor_top; y <= cursor_bottom; ++y) {
    int n = 0;
    for (int x = 16; x <= cursor_right; ++x) n += lit(p, x, y) ? 1 : 0;
    counts.push_back({n, y});
  }
  std::sort(counts.rbegin(), counts.rend());
  return {std::min(counts[0].second, counts[1].second), std::max(counts[0].second, counts[1].second)};
}

// Columns where the square rises: the first column lit on the high row
// only after columns lit on the low row only (time runs left to right).
inline std::vector<int> rising_edges(const Plane& p, int high, int low) {
  std::vector<int> edges;
  bool was_low = false;
  for (int x = 16; x <= cursor_right; ++x) {
    const bool h = lit(p, x, high), l = lit(p, x, low);
    if (l && !h) was_low = true;
    if (h && !l) {
      if (was_low) edges.push_back(x);
      was_low = false;
    }
  }
  return edges;
}

}  // namespace vr
