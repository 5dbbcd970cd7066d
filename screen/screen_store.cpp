#include "screen/screen_store.h"

namespace vr {

void publish_layer(ScreenStore& screen, std::uint8_t slot) {
  if (slot >= layer_count) return;
  std::uint8_t any = 0;
  {
    std::lock_guard<std::mutex> guard(screen.lock);
    Plane& target = screen.layer_slots[slot];
    std::uint8_t differ = screen.layer_visible[slot] != 1 ? 1 : 0;
    for (std::size_t i = 0; i < plane_bytes; ++i) {
      differ |= static_cast<std::uint8_t>(target[i] ^ screen.canvas[i]);
      target[i] = screen.canvas[i];
      any |= screen.canvas[i];
    }
    screen.layer_visible[slot] = 1;
    if (differ != 0) screen.slots_changed.store(1, std::memory_order_relaxed);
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
