// The channel, math, display, acquire, measure and storage panels.
#include <cstddef>
#include <cstdint>

#include "menus/menu_text.h"
#include "menus/panel_texts.h"
#include "menus/panels.h"
#include "screen/text.h"

namespace vr {
namespace {

using namespace panel_texts;

bool chinese(const InstrumentState& s) { return s.menu_language == 0; }

// The entry for index, or the last entry for every index past it.
template <typename T, std::size_t N>
const T& last_for_rest(const std::array<T, N>& table, unsigned index) {
  // An index past the end still draws something here, unlike with pick(), so this suits bytes
  // whose high values share one meaning. The table must have at least one entry, since N - 1 is
  // the fallback.
  return table[index < N ? index : N - 1];
}

// An item whose rows depend on the box: drawn at zh_row or en_row.
void draw_item_at(Plane& canvas, const Item& item, bool zh, int zh_row, int en_row) {
  // The items passed here are stored with row 0, so the row chosen at this point is what places
  // them in a box.
  draw_text(canvas, zh ? on_row(item.zh, zh_row) : on_row(item.en, en_row));
}

// A low level forces the 20 MHz reading whatever the limit byte says; an
// unknown limit byte shows nothing.
const Text* bandwidth_text(const ChannelFields<const InstrumentState>& f, std::uint8_t full_bandwidth) {
  // The level test comes first and wins: level 199 with limit byte 7 gives 20M, while level 200
  // with the same byte gives nullptr and the caller draws nothing.
  if (f.bw_level < 200 || f.bw_limit == 1) return &bandwidth_20m;
  if (f.bw_limit != 0) return nullptr;
  // A byte other than 40, 60 or 100 reads 25M, so a further bandwidth needs its own case as well
  // as its own text.
  switch (full_bandwidth) {
    case 40: return &bandwidth_40m;
    case 60: return &bandwidth_60m;
    case 100: return &bandwidth_100m;
    default: return &bandwidth_25m;
  }
}

// Box 1..5 of a storage menu carries " Doing " / "进行中" while busy; after
// the busy pass the cells an indicator may have left right of the normal
// value are cleared.
void draw_busy(Plane& canvas, bool zh, int busy_item) {
  // busy_item counts from 1 and the row helpers from 0. The early return keeps the clearing loop
  // below from wiping the third character of "进行中".
  if (busy_item >= 1 && busy_item <= 5) {
    const int k = busy_item - 1;
    draw_item_at(canvas, busy, zh, zh_value_row(k), en_value_row(k));
    return;
  }
  // A wide character takes two columns, so "进行中" covers columns 34 to 39 while a two-character
  // value such as "存储" covers only 34 to 37. Redrawing the value therefore leaves column 38 onward
  // stale. All five boxes are cleared because the box that was busy before is not known here.
  for (int k = 0; k < 5; ++k) draw_wide_glyph(canvas, 38, zh_value_row(k), wide_blank);
}

}  // namespace

void draw_channel_menu(Plane& canvas, const InstrumentState& s, int channel) {
  const bool zh = chinese(s);
  // Only 2 selects CH2; every other number falls back to CH1, which keeps the index within the
  // two-entry tables.
  const std::size_t ch = channel == 2 ? 1 : 0;
  const auto f = channel_fields(s, static_cast<int>(ch));
  draw_item(canvas, channel_titles[ch], zh);
  if (zh) draw_text(canvas, channel_title_digits[ch]);
  draw_items(canvas, channel_labels, zh);
  draw_choice(canvas, channel_coupling, f.coupling, zh);
  if (const Text* bw = bandwidth_text(f, s.full_bandwidth)) draw_text(canvas, *bw);
  draw_choice(canvas, channel_vdiv_fine, f.vdiv_fine, zh);
  if (const Text* probe = pick(channel_probe, f.probe)) draw_text(canvas, *probe);
  draw_choice(canvas, channel_invert, f.invert, zh);
}

void draw_math_menu(Plane& canvas, const InstrumentState& s, bool fft_active) {
  const bool zh = chinese(s);
  draw_item(canvas, math_title, zh);
  draw_item(canvas, math_operation_label, zh);
  // math_setting packs two fields: 0x83 has bit 7 set, which picks "Off", and low four bits of 3,
  // which pick "CH1-FFT".
  draw_item(canvas, math_on_off[(s.math_setting >> 7) & 1u], zh);
  draw_text(canvas, last_for_rest(math_operations, s.math_setting & 0x0Fu));
  draw_text(canvas, last_for_rest(math_db_scales, s.fft_db_scale_index));
  draw_text(canvas, math_db_unit);
  // The caller decides whether the spectrum boxes appear; it is not derived from math_setting.
  // Returning here leaves boxes 4 and 5 as the canvas had them.
  if (!fft_active) return;

  draw_item(canvas, math_window_label, zh);
  draw_text(canvas, last_for_rest(math_windows, s.fft_window_index));
  if (zh) {
    for (const Text& t : math_zoom_label_zh) draw_text(canvas, t);
  } else {
    draw_text(canvas, math_zoom_label_en);
  }
  draw_text(canvas, math_zoom_x);
  // fft_zoom holds the factor, not a table index, so it is mapped by hand; 0 or any unlisted value
  // reads "5".
  draw_text(canvas, math_zoom_digits[s.fft_zoom == 1 ? 0 : s.fft_zoom == 2 ? 1 : 2]);
}

void draw_display_menu(Plane& canvas, const InstrumentState& s) {
  const bool zh = chinese(s);
  draw_items(canvas, display_texts, zh);
  draw_text(canvas, display_formats[s.xy_mode != 0 ? 1 : 0]);
  draw_contrast(canvas, s.contrast);
}

void draw_contrast(Plane& canvas, unsigned percent) {
  // The percent sign moves with the digit count. After "100" it sits at columns 37 and 38; "99"
  // then puts it at 36 and 37 and would leave half of the old sign at 38. Both cells are blanked
  // before the number, because blanking afterwards would erase the sign of a three-digit value.
  draw_glyph(canvas, 37, contrast_row, glyph_blank);
  draw_glyph(canvas, 38, contrast_row, glyph_blank);
  const int after = draw_level_number(canvas, percent);
  draw_wide_glyph(canvas, after, contrast_percent_row, 2);  // "％"
}

void draw_acquire_menu(Plane& canvas, const InstrumentState& s) {
  const bool zh = chinese(s);
  // Mode 4 and above means sample, below 4 average, so exactly one of the two choices is inverted.
  // The average count comes from the low two bits in either case: mode 6 highlights sample and
  // still shows "64".
  const bool sample = s.acquire_mode >= 4;
  draw_items(canvas, acquire_fixed, zh);
  for (const Item& item : acquire_sample) draw_text(canvas, inverted(zh ? item.zh : item.en, sample));
  for (const Item& item : acquire_average) draw_text(canvas, inverted(zh ? item.zh : item.en, !sample));
  draw_text(canvas, acquire_averages[s.acquire_mode & 3u]);
}

void draw_measure_menu(Plane& canvas, const InstrumentState& s) {
  const bool zh = chinese(s);
  const bool kinds_highlighted = s.menu_page == 116;
  const bool sources_highlighted = s.menu_page == 216;
  draw_item(canvas, measure_title, zh);
  for (std::size_t k = 0; k < 5; ++k) {
    // Boxes repeat every 40 rows. For k = 2, b is 99: the Chinese kind goes to row 100, or 99 when
    // inverted, the English kind to 104, and the source line to 117, or 116 when inverted.
    const int b = 40 * static_cast<int>(k) + 19;
    if (const Item* kind = pick(measure_kinds, s.measure_box_kind[k])) {
      // The inverse Chinese form starts a row higher: its solid line is below.
      const Text t = zh ? on_row(kind->zh, kinds_highlighted ? b : b + 1) : on_row(kind->en, b + 5);
      draw_text(canvas, inverted(t, kinds_highlighted));
    }
    // The inverse form adds a solid line above, so it starts a row higher.
    const int row = sources_highlighted ? b + 17 : b + 18;
    draw_text(canvas, inverted(on_row(measure_source_ch, row), sources_highlighted));
    if (const Text* digit = pick(measure_source_digits, s.measure_box_source[k])) {
      draw_text(canvas, inverted(on_row(*digit, row), sources_highlighted));
    }
    draw_text(canvas, inverted(on_row(measure_source_colon, row), sources_highlighted));
  }
}

void draw_ref_menu(Plane& canvas, const InstrumentState& s, int busy_item) {
  const bool zh = chinese(s);
  // Any nonzero page shows the second five, F to J, so r stays within 0..9 for every page byte.
  const std::size_t first = s.ref_page == 0 ? 0 : 5;
  draw_item(canvas, ref_title, zh);
  for (std::size_t k = 0; k < 5; ++k) {
    const std::size_t r = first + k;
    const int box = static_cast<int>(k);
    if (zh) {
      draw_text(canvas, on_row(ref_label_zh, zh_label_row(box)));
      draw_text(canvas, on_row(ref_letters[r], 28 + 40 * box));
    } else {
      draw_text(canvas, on_row(ref_labels_en[r], en_label_row(box)));
    }
    // Save mode outranks the shown flags: while it is set, all five boxes read "Save" whether or
    // not their reference is on.
    const Item& v = s.ref_save_mode != 0 ? ref_save : s.ref_shown[r] != 0 ? ref_on : ref_off;
    draw_item_at(canvas, v, zh, zh_value_row(box), en_value_row(box));
  }
  // This must follow the loop, since the busy text replaces a value the loop has just drawn.
  draw_busy(canvas, zh, busy_item);
}

void draw_setups_menu(Plane& canvas, const InstrumentState& s, int busy_item) {
  const bool zh = chinese(s);
  const std::size_t first = s.setups_page == 0 ? 0 : 5;
  draw_item(canvas, setups_title, zh);
  for (std::size_t k = 0; k < 5; ++k) {
    const int box = static_cast<int>(k);
    draw_item_at(canvas, setups_label, zh, zh_label_row(box), en_label_row(box));
    // The number is separate from the label in both languages and has its own row: box 2 puts it
    // at row 108 in Chinese and 107 in English.
    draw_text(canvas, on_row(setup_numbers[first + k], (zh ? 28 : 27) + 40 * box));
    draw_item_at(canvas, s.setups_save != 0 ? setups_save : setups_recall, zh, zh_value_row(box),
                 en_value_row(box));
  }
  draw_busy(canvas, zh, busy_item);
}

}  // namespace vr
