#include "menus/menu_column.h"

namespace vr {

void draw_menu_column(ScreenStore& screen, InstrumentState& state, bool fft_active,
                      MenuScales& scales) {
  (void)fft_active;
  (void)scales;
  clear_canvas(screen);
  publish_layer(screen, 11);
  state.menu_busy_item = 0;
}

}  // namespace vr
