#include "screen/screen_store.h"

#include <cstring>

namespace vr {

void publish_layer(ScreenStore& screen, std::uint8_t slot) {
  if (slot >= layer_count) return;
  // The canvas is this thread's alone: read outside the lock.
  std::uint8_t any = 0;
  for (const std::uint8_t byte : screen.canvas) any |= byte;
  {
    std::lock_guard<std::mutex> guard(screen.lock);
    Plane& target = screen.layer_slots[slot];
    bool differ = screen.layer_visible[slot] != 1;
    // Only the pieces that differ are written: a slot published again as it
    // was (a held trace redrawn every cycle) keeps its memory as it was, so
    // the window reading it finds it in a shared cache, not dirty in this
    // thread's.
    constexpr std::size_t piece = 64;
    static_assert(plane_bytes % piece == 0);
    for (std::size_t i = 0; i < plane_bytes; i += piece) {
      if (std::memcmp(target.data() + i, screen.canvas.data() + i, piece) == 0) continue;
      std::memcpy(target.data() + i, screen.canvas.data() + i, piece);
      differ = true;
    }
    screen.layer_visible[slot] = 1;
    if (differ) screen.slots_changed.store(1, std::memory_order_relaxed);
  }
  if (any != 0) screen.screen_change_count.fetch_add(1, std::memory_order_release);
}

void tell_cycle_end(ScreenStore& screen) {
  bool changed = false;
  const std::uint32_t count = screen.screen_change_count.load(std::memory_order_acquire);
  if (count != screen.told_change_count) {
    screen.told_change_count = count;
    changed = screen.slots_changed.exchange(0, std::memory_order_acq_rel) != 0;
  }
  screen.cycle_notice.tell(changed);
}

}  // namespace vr
