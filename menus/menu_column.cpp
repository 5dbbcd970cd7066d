// The menu column dispatcher: the open menu and the status furniture,
// drawn from the state into a cleared canvas and published into slot 11.
#include "menus/menu_column.h"

#include "menus/horizontal_status.h"
#include "menus/panels.h"
#include "screen/text.h"

namespace vr {
namespace {

constexpr std::uint8_t menu_slot = 11;

void draw_panel(Plane& canvas, const InstrumentState& s, bool fft_active, int busy_item) {
  switch (s.menu_page) {
    case 5: draw_channel_menu(canvas, s, 1); return;
    case 6: draw_math_menu(canvas, s, fft_active); return;
    case 7: draw_channel_menu(canvas, s, 2); return;
    case 15: draw_display_menu(canvas, s); return;
    case 17: draw_acquire_menu(canvas, s); return;
    case 21: draw_ref_menu(canvas, s, busy_item); return;
    case 22: draw_setups_menu(canvas, s, busy_item); return;
    case 116:
    case 216: draw_measure_menu(canvas, s); return;
    default: draw_trigger_menu(canvas, s); return;
  }
}

}  // namespace

void draw_menu_column(ScreenStore& screen, InstrumentState& state, bool fft_active,
                      MenuScales& scales) {
  Plane& canvas = screen.canvas;
  clear_canvas(screen);
  draw_panel(canvas, state, fft_active, state.menu_busy_item);
  if (fft_active) draw_fft_scale_line(canvas, state, scales);
  draw_trigger_status(canvas, state);
  draw_horizontal_status(canvas, state, scales);
  if (state.timebase_index <= 21 && state.xy_mode == 0) {
    if (const auto marker = place_trigger_marker(state)) draw_trigger_marker(canvas, marker->col, marker->entry);
  }
  publish_layer(screen, menu_slot);

  // A busy indicator is shown for one publish only: the panel is drawn again
  // over the same canvas, keeping the status furniture.
  if (state.menu_busy_item != 0) {
    state.menu_busy_item = 0;
    draw_panel(canvas, state, fft_active, 0);
    publish_layer(screen, menu_slot);
  }
}

}  // namespace vr
