#include "screen/screen_store.h"

namespace vr {

void publish_layer(ScreenStore& screen, std::uint8_t slot) {
  if (slot >= layer_count) return;
  std::uint8_t any = 0;
  {
    std::lock_guard<std::mutex> guard(screen.lock);
    Plane& target = screen.layer_slots[slot];
    for (std::size_t i = 0; i < plane_bytes; ++i) {
      target[i] = screen.canvas[i];
      any |= screen.canvas[i];
    }
    screen.layer_visible[slot] = 1;
  }
  if (any != 0) screen.screen_change_count.fetch_add(1, std::memory_order_release);
}

}  // namespace vr
