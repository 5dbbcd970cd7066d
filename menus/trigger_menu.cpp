// The TRIGGER menu and the trigger status at the bottom right.
//
// Both show the source of the current trigger type: edge_source, pulse_source
// or video_source. Only the edge type has the AC line (source 4).
#include <cstddef>
#include <cstdint>

#include "menus/menu_text.h"
#include "menus/panel_texts.h"
#include "menus/panels.h"
#include "screen/text.h"

namespace vr {
namespace {

using namespace panel_texts;

enum TrigType : std::uint8_t { edge = 0, pulse = 1, video = 2 };
constexpr std::uint8_t ac_line_source = 4;

std::uint8_t current_source(const InstrumentState& s) {
  switch (s.trig_type) {
    case edge: return s.edge_source;
    case pulse: return s.pulse_source;
    default: return s.video_source;
  }
}

// Box 5 of the edge type: external and mains sources are always AC coupled;
// noise reject also replaces the box's label.
void draw_edge_coupling(Plane& canvas, const InstrumentState& s, bool zh) {
  if (s.edge_source >= 2) {
    draw_item(canvas, trigger_coupling_ac, zh);
    return;
  }
  if (s.edge_coupling == 1) draw_item(canvas, trigger_reject_label, zh);
  draw_choice(canvas, trigger_couplings, s.edge_coupling, zh);
}

void draw_pulse_width(Plane& canvas, const InstrumentState& s) {
  if (const Text* condition = pick(pulse_conditions, s.pulse_when)) draw_text(canvas, *condition);
  if (s.pulse_width_unit == 0) return;
  if (const WidthFormat* format = pick(pulse_width_formats, s.pulse_width_unit - 1u)) {
    draw_number(canvas, format->field, width_col, width_row, s.pulse_width_value);
    draw_text(canvas, format->unit);
  }
}

}  // namespace

void draw_trigger_menu(Plane& canvas, const InstrumentState& s) {
  const bool zh = s.menu_language == 0;
  draw_item(canvas, trigger_title, zh);
  draw_items(canvas, trigger_common_labels, zh);
  draw_choice(canvas, trigger_modes, s.trig_mode, zh);
  if (s.trig_type > video) return;
  const std::uint8_t type = s.trig_type;

  draw_item(canvas, trigger_types[type], zh);
  const std::uint8_t source = current_source(s);
  if (const Text* t = pick(trigger_sources, source)) {
    draw_text(canvas, *t);
  } else if (type == edge && source == ac_line_source) {
    draw_item(canvas, trigger_source_ac_line, zh);
  }

  draw_item(canvas, trigger_box3_labels[type], zh);
  switch (type) {
    case edge: draw_choice(canvas, trigger_slopes, s.edge_slope, zh); break;
    case pulse: draw_choice(canvas, trigger_polarities, s.pulse_polarity, zh); break;
    default: draw_item(canvas, trigger_video_polarity, zh); break;
  }

  draw_item(canvas, trigger_box5_labels[type], zh);
  switch (type) {
    case edge: draw_edge_coupling(canvas, s, zh); break;
    case pulse: draw_pulse_width(canvas, s); break;
    default: draw_choice(canvas, trigger_video_syncs, s.video_sync, zh); break;
  }
}

void draw_trigger_status(Plane& canvas, const InstrumentState& s) {
  // e: the column at which the source text ends. A type above video draws
  // no icon and no text; the acquisition icon then keeps the edge place.
  int e = 35;
  switch (s.trig_type) {
    case edge:
      draw_wide_glyph(canvas, 36, status_icon_row, s.edge_slope == 0 ? wide_rising_edge : wide_falling_edge);
      break;
    case pulse:
      draw_glyph(canvas, 37, status_text_row, s.pulse_polarity == 0 ? glyph_positive_pulse : glyph_negative_pulse);
      break;
    case video:
      draw_text(canvas, wide_pair(34, status_icon_row, s.video_sync == 0 ? wide_video_a : wide_video_b));
      e = 33;
      break;
    default: break;
  }

  int first = e;
  if (s.trig_type <= video) {
    const std::uint8_t source = current_source(s);
    const Text* text = nullptr;
    if (s.trig_type == edge && source == ac_line_source) {
      text = &status_ac_line;
    } else {
      text = pick(status_sources, source);
    }
    if (text != nullptr) {
      first = e - (text->count - 1);
      draw_text(canvas, placed(*text, first, status_text_row));
    }
  }
  draw_wide_glyph(canvas, first - 3, status_icon_row, s.acquire_mode >= 4 ? wide_sample_mode : wide_average_mode);
}

}  // namespace vr
