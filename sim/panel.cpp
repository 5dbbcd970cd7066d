/*
 * Models the front panel: a key code changes the settings, and the bytes the instrument reports
 * are then derived from them. Volts per division, trigger levels in volts and the horizontal
 * position in tenths of a nanosecond are the master values; refresh_state turns them into state
 * fields and has to run after they change. apply_key does so after every key and hands any storage
 * request back to the caller, since the records are not kept here. Soft keys act according to the
 * open menu, knobs according to whether a spectrum is shown.
 */
#include "sim/panel.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace vr::sim {
namespace {

constexpr std::int64_t tenth_ns_per_coarse = 40;  // the coarse part counts 4 ns
// The coarse part is sent as a 32-bit count, so the position may not exceed what that count can
// hold.
constexpr std::int64_t largest_hpos =
    static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max()) * tenth_ns_per_coarse;
constexpr int hpos_left_divisions = 25;   // delay after the trigger
constexpr int hpos_right_divisions = 5;   // trigger at the right edge

// A value outside the list starts from 0. The second % is needed because C++ keeps the sign: from
// 0 one step back in a list of 3 gives -1, then 2.
std::uint8_t cycle(std::uint8_t value, int count, int dir) {
  const int v = value < count ? value : 0;
  return static_cast<std::uint8_t>(((v + dir) % count + count) % count);
}

std::uint8_t toggle(std::uint8_t v) { return v ? 0 : 1; }

// Gives -1 on other pages, which matches neither channel.
int channel_menu(const Panel& p) {
  return p.state.menu_page == page::ch1 ? 0 : p.state.menu_page == page::ch2 ? 1 : -1;
}

// The source byte of the current trigger type: CH1, CH2, EXT, EXT/5 and,
// for the edge type only, the AC line.
std::uint8_t* trigger_source_byte(InstrumentState& s) {
  switch (s.trig_type) {
    case 0: return &s.edge_source;
    case 1: return &s.pulse_source;
    case 2: return &s.video_source;
    default: return nullptr;
  }
}

std::int64_t point_tenth_ns(int timebase) {
  return static_cast<std::int64_t>(timebase_nanoseconds(timebase)) * 10 / points_per_division;
}

// The limits scale with the time base, so this has to run again after the time base changes. At
// 500 ns/div the position may lie between -2.5 us and 12.5 us.
void clamp_hpos(Panel& p) {
  const std::int64_t div = static_cast<std::int64_t>(timebase_nanoseconds(p.state.timebase_index)) * 10;
  const std::int64_t hi = std::min(largest_hpos, hpos_left_divisions * div);
  const std::int64_t lo = -std::min(largest_hpos, hpos_right_divisions * div);
  p.hpos_tenth_ns = std::clamp(p.hpos_tenth_ns, lo, hi);
}

// Zoom 1 leaves no room to move, zoom 2 gives 128 to either side and zoom 5 gives 205. The max
// guards the division against a zoom of 0.
int fft_hpos_limit(const InstrumentState& s) {
  const int zoom = std::max<int>(s.fft_zoom, 1);
  return 256 - 256 / zoom;
}

void clamp_fft_hpos(InstrumentState& s) {
  const int limit = fft_hpos_limit(s);
  s.fft_hpos = static_cast<std::int16_t>(std::clamp<int>(s.fft_hpos, -limit, limit));
}

// A pulse width is three digits times a power of ten nanoseconds: unit u
// shows value * 10^(u-1) ns. Steps of about 1 %, carried across units.
void step_pulse_width(InstrumentState& s, int steps) {
  int unit = std::clamp<int>(s.pulse_width_unit, 1, 8);
  int value = std::clamp<int>(s.pulse_width_value, 0, 999);
  for (; steps > 0; --steps) {
    // The top of the last unit: there is no unit to carry into, so the value stops at 999.
    if (unit == 8 && value >= 995) { value = 999; break; }
    value += value < 200 ? 1 : value < 500 ? 2 : 5;
    // From 995 in unit 1 the next step is 100 in unit 2, that is from 995 ns to 1000 ns.
    if (value > 999) { ++unit; value = 100; }
  }
  for (; steps < 0; ++steps) {
    // The shortest width is 20 ns.
    if (unit == 1 && value <= 20) break;
    // The borrow undoes the carry above: 100 in unit 2 steps down to 995 in unit 1.
    if (value <= 100 && unit > 1) { --unit; value = 995; continue; }
    // The bounds are inclusive here and exclusive on the way up, so that steps retrace: 200 goes
    // up to 202 and 202 comes back to 200.
    value -= value <= 200 ? 1 : value <= 500 ? 2 : 5;
  }
  s.pulse_width_unit = static_cast<std::uint8_t>(unit);
  s.pulse_width_value = static_cast<std::uint16_t>(value);
}

// Screen units count downward, so a higher voltage gives a smaller number; zero volts lies at the
// channel's position.
int units_of(const Panel& p, int ch, double volts) {
  const double vd = vdiv_volts(p.vdiv[static_cast<std::size_t>(ch)]);
  const int pos = channel_fields(p.state, ch).position;
  return pos - static_cast<int>(std::lround(volts / vd * points_per_division));
}

// The inverse of units_of, apart from the rounding to whole units there.
double volts_of(const Panel& p, int ch, int units) {
  const double vd = vdiv_volts(p.vdiv[static_cast<std::size_t>(ch)]);
  const int pos = channel_fields(p.state, ch).position;
  return static_cast<double>(pos - units) * vd / points_per_division;
}

// ---- soft keys ----------------------------------------------------------

KeyAction press_channel_box(Panel& p, int ch, int box, int dir) {
  // The members refer into p.state, so assigning through this constant object changes the panel.
  const ChannelFields<InstrumentState> c = channel_fields(p.state, ch);
  switch (box) {
    case 0: c.coupling = cycle(c.coupling, 3, dir); break;
    case 1: c.bw_limit = toggle(c.bw_limit); break;
    case 2: c.vdiv_fine = toggle(c.vdiv_fine); break;
    case 3: {
      static constexpr double factors[] = {1.0, 10.0, 100.0, 1000.0};
      // Held to 3 because it indexes factors.
      const std::uint8_t before = std::min<std::uint8_t>(c.probe, 3);
      c.probe = cycle(before, 4, dir);
      // The input sees the tip through the new factor: keep the trigger on it.
      p.trigger_volts[static_cast<std::size_t>(ch)] *= factors[before] / factors[c.probe];
      break;
    }
    case 4: c.invert = toggle(c.invert); break;
  }
  return {};
}

KeyAction press_math_box(Panel& p, int box, int dir) {
  InstrumentState& s = p.state;
  const bool fft = fft_selected(s);
  switch (box) {
    // Bit 0x80 switches the trace off while the low bits keep the operation. fft_selected compares
    // the whole byte, so 0x83 remembers a spectrum but does not count as one.
    case 0: s.math_setting ^= 0x80; break;
    case 1: {
      const std::uint8_t op = cycle(static_cast<std::uint8_t>(s.math_setting & 0x0F), 5, dir);
      s.math_setting = static_cast<std::uint8_t>((s.math_setting & 0x80) | op);
      break;
    }
    case 2: s.fft_db_scale_index = cycle(s.fft_db_scale_index, 5, dir); break;
    case 3:
      if (fft) s.fft_window_index = cycle(s.fft_window_index, 4, dir);
      break;
    case 4:
      if (fft) {
        static constexpr std::uint8_t zooms[] = {1, 2, 5};
        const std::uint8_t i = s.fft_zoom == 2 ? 1 : s.fft_zoom == 1 ? 0 : 2;
        s.fft_zoom = zooms[cycle(i, 3, dir)];
        // A smaller zoom has a smaller range, so a position of 205 at zoom 5 must fall to 0 at
        // zoom 1.
        clamp_fft_hpos(s);
      }
      break;
  }
  return {};
}

KeyAction press_trigger_box(Panel& p, int box, int dir, bool nudge) {
  InstrumentState& s = p.state;
  switch (box) {
    case 0: s.trig_type = cycle(s.trig_type, 3, dir); break;
    case 1:
      if (std::uint8_t* src = trigger_source_byte(s)) *src = cycle(*src, s.trig_type == 0 ? 5 : 4, dir);
      break;
    case 2:
      if (s.trig_type == 0) s.edge_slope = toggle(s.edge_slope);
      if (s.trig_type == 1) s.pulse_polarity = toggle(s.pulse_polarity);
      break;
    case 3: s.trig_mode = toggle(s.trig_mode); break;
    case 4:
      if (s.trig_type == 0) s.edge_coupling = cycle(s.edge_coupling, 4, dir);
      if (s.trig_type == 1) {
        // F5 picks the condition; "+" and "-" set the width beside it.
        if (nudge) step_pulse_width(s, dir);
        else s.pulse_when = cycle(s.pulse_when, 4, dir);
      }
      if (s.trig_type == 2) s.video_sync = toggle(s.video_sync);
      break;
  }
  return {};
}

KeyAction press_display_box(Panel& p, int box, int dir) {
  InstrumentState& s = p.state;
  constexpr int largest_contrast = 100;
  int contrast = s.contrast;
  switch (box) {
    // Boxes 2 and 3 raise the contrast and box 4 lowers it, so "-" on box 4 raises it. The sum is
    // an int so that a step below 0 is clamped instead of wrapping in the byte.
    case 1: s.xy_mode = toggle(s.xy_mode); break;
    case 2:
    case 3: contrast += dir; break;
    case 4: contrast -= dir; break;
  }
  s.contrast = static_cast<std::uint8_t>(std::clamp(contrast, 0, largest_contrast));
  return {};
}

KeyAction press_acquire_box(Panel& p, int box, int dir) {
  InstrumentState& s = p.state;
  // The low two bits choose the number of averages and bit 4 turns averaging off. Switching
  // between boxes 0 and 1 therefore keeps the chosen number, and box 2 changes it without touching
  // the mode.
  const std::uint8_t count = s.acquire_mode & 3;
  switch (box) {
    case 0: s.acquire_mode = static_cast<std::uint8_t>(4 | count); break;
    case 1: s.acquire_mode = count; break;
    case 2:
      s.acquire_mode = static_cast<std::uint8_t>((s.acquire_mode & ~3) | cycle(count, 4, dir));
      break;
  }
  return {};
}

KeyAction press_measure_box(Panel& p, int box, int dir) {
  InstrumentState& s = p.state;
  const auto k = static_cast<std::size_t>(box);
  if (s.menu_page == page::measure_kinds)
    s.measure_box_kind[k] = cycle(s.measure_box_kind[k], 12, dir);
  else
    s.measure_box_source[k] = toggle(s.measure_box_source[k]);
  return {};
}

KeyAction press_ref_box(Panel& p, int box) {
  InstrumentState& s = p.state;
  // Five boxes per page: box 3 on the second page is reference 8.
  const int r = box + (s.ref_page ? 5 : 0);
  if (s.ref_save_mode) {
    // The mark is 1-based because 0 means no busy box. The instrument resets it after encoding one
    // state block.
    s.menu_busy_item = static_cast<std::uint8_t>(box + 1);
    return {Storage::save_reference, r};
  }
  s.ref_shown[static_cast<std::size_t>(r)] = toggle(s.ref_shown[static_cast<std::size_t>(r)]);
  return {};
}

KeyAction press_setups_box(Panel& p, int box) {
  InstrumentState& s = p.state;
  const int n = box + (s.setups_page ? 5 : 0);
  s.menu_busy_item = static_cast<std::uint8_t>(box + 1);
  return {s.setups_save ? Storage::store_setup : Storage::recall_setup, n};
}

// The storage menus' next page: shown A-E, shown F-J, save A-E, save F-J.
void next_storage_page(std::uint8_t& page_byte, std::uint8_t& save_byte, int dir) {
  // The two bytes form a number from 0 to 3, with the page as low bit and the save mode as high
  // bit. From page 1, shown (1), a step forward gives 2: page 0, save.
  const std::uint8_t at = static_cast<std::uint8_t>((page_byte ? 1 : 0) + (save_byte ? 2 : 0));
  const std::uint8_t next = cycle(at, 4, dir);
  page_byte = next & 1;
  save_byte = (next >> 1) & 1;
}

KeyAction press_box(Panel& p, int box, int dir, bool nudge) {
  InstrumentState& s = p.state;
  switch (s.menu_page) {
    case page::ch1: return press_channel_box(p, 0, box, dir);
    case page::ch2: return press_channel_box(p, 1, box, dir);
    case page::math: return press_math_box(p, box, dir);
    case page::display: return press_display_box(p, box, dir);
    case page::acquire: return press_acquire_box(p, box, dir);
    case page::measure_kinds:
    case page::measure_sources: return press_measure_box(p, box, dir);
    case page::ref:
      // "+" and "-" turn the page here, so holding one of them down does not save or recall
      // anything.
      if (nudge) {
        next_storage_page(s.ref_page, s.ref_save_mode, dir);
        return {};
      }
      return press_ref_box(p, box);
    case page::setups:
      if (nudge) {
        next_storage_page(s.setups_page, s.setups_save, dir);
        return {};
      }
      return press_setups_box(p, box);
    // A page without a case above gets the trigger menu's boxes.
    default: return press_trigger_box(p, box, dir, nudge);
  }
}

// ---- menu and run keys ---------------------------------------------------

void open_menu(Panel& p, std::uint8_t menu) {
  p.state.menu_page = menu;
  // "+" and "-" start on the box that has a value to adjust.
  const bool pulse = menu == page::trigger && p.state.trig_type == 1;
  p.selected_box = menu == page::display ? 2 : pulse ? 4 : 0;
}

void set_trigger_to_middle(Panel& p, const Sources& sources) {
  // trigger_source is the last channel triggered on, so with an external source this still sets
  // the level of that channel.
  const int ch = p.state.trigger_source ? 1 : 0;
  const Waveform w = input_waveform(sources[static_cast<std::size_t>(ch)], input_settings(p, ch));
  p.trigger_volts[static_cast<std::size_t>(ch)] = (lowest(w) + highest(w)) / 2.0;
}

void switch_trigger_channel(Panel& p) {
  InstrumentState& s = p.state;
  std::uint8_t* src = trigger_source_byte(s);
  // CH1 goes to CH2; CH2 and the external or line sources go to CH1.
  if (src == nullptr) return;
  *src = *src == 0 ? 1 : 0;
}

// ---- knobs ------------------------------------------------------------------

void turn_position(Panel& p, int ch, int d) {
  InstrumentState& s = p.state;
  // While a spectrum is shown, the position knob of the channel it is made from moves the
  // spectrum; the other channel's knob still moves its own trace.
  if (fft_selected(s) && fft_channel(s) == ch) {
    s.fft_vertical_position = static_cast<std::int16_t>(
        std::clamp(s.fft_vertical_position - d, lowest_fft_vertical, highest_fft_vertical));
    return;
  }
  std::uint8_t& pos = channel_fields(s, ch).position;
  pos = static_cast<std::uint8_t>(std::clamp(pos - d, lowest_position, highest_position));
}

void turn_volts_div(Panel& p, int ch, int d) {
  VoltsPerDiv& v = p.vdiv[static_cast<std::size_t>(ch)];
  // Clockwise (a positive step) makes the trace larger: fewer volts/div.
  if (channel_fields(p.state, ch).vdiv_fine) {
    v = vdiv_fine_step(v, -d);
    return;
  }
  // Fine steps can leave the value between two ladder steps, and a coarse step then has to find
  // its way back onto the ladder.
  const bool on_ladder = vdiv_ladder(vdiv_fields(v).index) == v;
  // Off the ladder the first step up lands on the ladder step just above.
  const int steps = (!on_ladder && d < 0) ? -d - 1 : -d;
  v = vdiv_coarse_step(v, steps);
}

void turn_trigger_level(Panel& p, int d) {
  const int ch = p.state.trigger_source ? 1 : 0;
  // Starts from the displayed level, which refresh_state limits to the screen. A level lying off
  // the screen therefore jumps to the edge at the first turn and moves on from there.
  const int units = std::clamp(channel_fields(p.state, ch).trigger_level - d, lowest_position, highest_position);
  p.trigger_volts[static_cast<std::size_t>(ch)] = volts_of(p, ch, units);
}

void turn_horizontal(Panel& p, int d) {
  InstrumentState& s = p.state;
  if (fft_selected(s)) {
    // The sum may pass the limit for a moment; the clamp that follows brings it back before it is
    // used.
    s.fft_hpos = static_cast<std::int16_t>(s.fft_hpos + d);
    clamp_fft_hpos(s);
    return;
  }
  // The fast gear moves a division per step, the normal one a point. A
  // positive step moves the trigger point to the right.
  const std::int64_t point = point_tenth_ns(s.timebase_index);
  const std::int64_t step = s.tp_inverse ? point * points_per_division : point;
  p.hpos_tenth_ns -= d * step;
  clamp_hpos(p);
}

void turn_time_div(Panel& p, int d) {
  InstrumentState& s = p.state;
  // Clockwise is faster, toward index 0, on a real instrument's dial.
  if (fft_selected(s)) {
    s.fft_rate = static_cast<std::uint8_t>(std::clamp(s.fft_rate - d, 0, last_fft_rate));
    return;
  }
  s.timebase_index = static_cast<std::uint8_t>(std::clamp(s.timebase_index - d, 0, timebase_steps - 1));
  // A faster time base allows less delay, so a position that was valid before may now be out of
  // range.
  clamp_hpos(p);
}

// Shift multiplies the position and level knobs by ten. Volts/div and time/div ignore the gear,
// since they walk short lists where ten steps would run to the end.
void turn_knob(Panel& p, int n, int d, int gear) {
  switch (n) {
    case knob::ch1_position: turn_position(p, 0, d * gear); break;
    case knob::ch2_position: turn_position(p, 1, d * gear); break;
    case knob::horizontal_position: turn_horizontal(p, d * gear); break;
    case knob::trigger_level: turn_trigger_level(p, d * gear); break;
    case knob::ch1_volts_div: turn_volts_div(p, 0, d); break;
    case knob::ch2_volts_div: turn_volts_div(p, 1, d); break;
    case knob::time_div: turn_time_div(p, d); break;
  }
}

KeyAction press_key(Panel& p, KeyCode code, const Sources& sources, bool shifted) {
  InstrumentState& s = p.state;
  const int gear = shifted ? 10 : 1;
  switch (code) {
    case 0: case 1: case 2: case 3: case 4:
      // The soft key also picks the box that "+" and "-" act on afterwards.
      p.selected_box = code;
      return press_box(p, code, 1, false);
    case key::plus:
    case key::plus_repeat:
      // With shift the box is nudged ten times. The returned actions can be dropped, because a
      // nudge on the storage pages returns an empty one.
      for (int i = 0; i < gear; ++i) press_box(p, p.selected_box, 1, true);
      return {};
    case key::minus:
    case key::minus_repeat:
      for (int i = 0; i < gear; ++i) press_box(p, p.selected_box, -1, true);
      return {};
    case key::ch1_menu:
    case key::ch2_menu: {
      const int ch = code == key::ch1_menu ? 0 : 1;
      // The first press opens the channel's menu; the trace is switched on or off only when that
      // menu is already showing.
      if (std::uint8_t& on = channel_fields(s, ch).display_on; channel_menu(p) == ch) on = toggle(on);
      else open_menu(p, ch ? page::ch2 : page::ch1);
      return {};
    }
    case key::math_menu:
      if (s.menu_page == page::math) s.math_setting ^= 0x80;
      else open_menu(p, page::math);
      return {};
    case key::trig_menu: open_menu(p, page::trigger); return {};
    case key::display:
      if (shifted) s.menu_language = toggle(s.menu_language);
      open_menu(p, page::display);
      return {};
    case key::measure:
      open_menu(p, s.menu_page == page::measure_kinds ? page::measure_sources : page::measure_kinds);
      return {};
    case key::acquire: open_menu(p, page::acquire); return {};
    case key::waveform:
      if (s.menu_page == page::ref) next_storage_page(s.ref_page, s.ref_save_mode, 1);
      else open_menu(p, page::ref);
      return {};
    case key::setup:
      if (s.menu_page == page::setups) next_storage_page(s.setups_page, s.setups_save, 1);
      else open_menu(p, page::setups);
      return {};
    case key::run_stop:
      p.running = !p.running;
      p.single = false;
      p.single_done = false;
      return {};
    case key::single_seq:
      p.running = true;
      p.single = true;
      p.single_done = false;
      return {};
    case key::auto_set: auto_set(p, sources); return {};
    case key::trig_force:
      // Pressed while stopped, the key is ignored, so no forced trigger is left waiting for the
      // next run.
      if (p.running) p.force_trigger = true;
      return {};
    case key::trig_source: switch_trigger_channel(p); return {};
    case key::set_to_50: set_trigger_to_middle(p, sources); return {};
    case key::set_to_zero:
      if (fft_selected(s)) s.fft_hpos = 0;
      else p.hpos_tenth_ns = 0;
      return {};
    case key::shift_gears: s.tp_inverse = toggle(s.tp_inverse); return {};
    default: break;
  }
  // A result of 0 means the code is no knob, and such a code changes nothing.
  if (const int n = knob_of_code(code); n != 0) {
    // The wire's step -16 turns as -15.
    const int d = std::max(knob_step_of_code(code), -max_knob_step);
    turn_knob(p, n, d, gear);
  }
  return {};
}

}  // namespace

Panel power_on_panel(std::uint8_t full_bandwidth) {
  Panel p;
  p.state.full_bandwidth = full_bandwidth;
  // A spectrum at 10 dB/div centred on the screen shows 100 dB of range.
  p.state.fft_db_scale_index = 3;
  p.state.fft_vertical_position = 127;
  for (int ch = 0; ch < 2; ++ch) {
    const std::uint8_t index = channel_fields(p.state, ch).vdiv_index;
    // The scale must be set before volts_of, which reads it to turn the default level into volts.
    // refresh_state then derives the bytes back from both.
    p.vdiv[static_cast<std::size_t>(ch)] = vdiv_ladder(index);
    p.trigger_volts[static_cast<std::size_t>(ch)] = volts_of(p, ch, channel_fields(p.state, ch).trigger_level);
  }
  refresh_state(p);
  return p;
}

KeyAction apply_key(Panel& p, KeyCode code, const Sources& sources) {
  const bool shifted = p.shifted;
  // Shift holds for one key: whichever key follows clears it, and a second shift cancels it. The
  // old value is passed on because the flag is already reset when the key acts.
  p.shifted = code == key::shift ? !shifted : false;
  const KeyAction action = code == key::shift ? KeyAction{} : press_key(p, code, sources, shifted);
  // Runs for shift too, and before the caller sees the action, so storage works on consistent
  // state bytes.
  refresh_state(p);
  return action;
}

// Scales the channels to their signals and sets an edge trigger on CH1. CH1 is always switched on,
// while CH2 is adjusted only if it was already shown. The time base follows CH1 alone.
void auto_set(Panel& p, const Sources& sources) {
  InstrumentState& s = p.state;
  s.ch1_display_on = 1;
  s.xy_mode = 0;
  const bool both = s.ch2_display_on != 0;
  for (int ch = 0; ch < (both ? 2 : 1); ++ch) {
    const Waveform w = input_waveform(sources[static_cast<std::size_t>(ch)], input_settings(p, ch));
    const double swing = highest(w) - lowest(w);
    // A flat signal gives nothing to scale by, so the channel keeps its scale, position and level,
    // and for CH1 the time base stays too.
    if (swing <= 0) continue;
    // The smallest ladder step that keeps the swing within four divisions.
    int index = 1;
    while (index < vdiv_steps && vdiv_volts(vdiv_ladder(index)) * 4.0 < swing) ++index;
    p.vdiv[static_cast<std::size_t>(ch)] = vdiv_ladder(index);
    channel_fields(s, ch).vdiv_fine = 0;
    // Alone the trace is centred; together CH1 takes the upper half.
    const int centre = both ? (ch ? 127 + 48 : 127 - 48) : 127;
    const double middle = (highest(w) + lowest(w)) / 2.0;
    const double vd = vdiv_volts(p.vdiv[static_cast<std::size_t>(ch)]);
    // Moves zero volts down by the signal's middle, so that the middle lands on the centre line.
    // The clamp may keep a signal with a large offset from being centred.
    channel_fields(s, ch).position = static_cast<std::uint8_t>(std::clamp(
        centre + static_cast<int>(std::lround(middle / vd * points_per_division)), lowest_position,
        highest_position));
    p.trigger_volts[static_cast<std::size_t>(ch)] = middle;
    if (ch == 0) {
      int best = 0;
      double best_error = std::numeric_limits<double>::infinity();
      for (int i = 0; i <= last_normal_timebase; ++i) {
        const double periods = 10.0 * timebase_seconds(i) * w.frequency_hz;
        // Aims at three periods in ten divisions, judged by ratio, so 1.5 and 6 periods are
        // equally far off. At 1 kHz, 200 us/div shows 2 periods with an error of 0.41 and beats
        // 500 us/div with 5 periods and 0.51. A frequency of 0 gives an infinite error throughout
        // and leaves index 0.
        const double error = std::abs(std::log(periods / 3.0));
        if (error < best_error) {
          best_error = error;
          best = i;
        }
      }
      s.timebase_index = static_cast<std::uint8_t>(best);
    }
  }
  s.trig_type = 0;
  s.edge_source = 0;
  s.edge_slope = 0;
  p.hpos_tenth_ns = 0;
  p.running = true;
  p.single = false;
  p.single_done = false;
  refresh_state(p);
}

// Derives the reported bytes from the panel's master values and leaves those alone, except for the
// horizontal position, which it clamps. Running it twice gives the same result.
void refresh_state(Panel& p) {
  InstrumentState& s = p.state;
  for (int ch = 0; ch < 2; ++ch) {
    const VdivFields f = vdiv_fields(p.vdiv[static_cast<std::size_t>(ch)]);
    const ChannelFields<InstrumentState> c = channel_fields(s, ch);
    c.vdiv_index = f.index;
    c.vdiv_mantissa = f.mantissa;
    c.vdiv_decade_down = f.decade_down;
    const int units = units_of(p, ch, p.trigger_volts[static_cast<std::size_t>(ch)]);
    // Only the displayed level is limited; trigger_volts keeps the true one, so the marker returns
    // to its place when a coarser scale brings it back on screen.
    c.trigger_level = static_cast<std::uint8_t>(std::clamp(units, lowest_position, highest_position));
  }
  clamp_hpos(p);
  // The position is split into magnitude and sign: -123.4 ns is 1234 tenths, hence coarse 30, fine
  // 34 and both signs 0. The clamp above makes sure the coarse part fits 32 bits.
  const std::uint64_t magnitude = static_cast<std::uint64_t>(std::llabs(p.hpos_tenth_ns));
  s.hpos_coarse = static_cast<std::uint32_t>(magnitude / tenth_ns_per_coarse);
  s.hpos_fine = static_cast<std::uint8_t>(magnitude % tenth_ns_per_coarse);
  s.hpos_coarse_sign = p.hpos_tenth_ns >= 0 ? 1 : 0;
  s.hpos_fine_sign = s.hpos_coarse_sign;
  // With an external or line source trigger_source keeps the last channel, on which the trigger
  // knob and set-to-50 go on working.
  if (const std::uint8_t* src = trigger_source_byte(s); src != nullptr && *src < 2)
    s.trigger_source = *src;
  if (p.running) s.acquisition_status = p.single ? 7 : s.trig_mode ? 4 : 3;
  else s.acquisition_status = p.single_done ? 8 : 1;
}

InputSettings input_settings(const Panel& p, int ch) {
  const InstrumentState& s = p.state;
  InputSettings in;
  const ChannelFields<const InstrumentState> c = channel_fields(s, ch);
  in.coupling = c.coupling;
  in.probe = c.probe;
  in.invert = c.invert != 0;
  in.bw_limit = c.bw_limit != 0;
  // Comes out as 1 when averaging is off.
  in.averages = average_count(s);
  return in;
}

Scale channel_scale(const Panel& p, int ch) {
  return {vdiv_volts(p.vdiv[static_cast<std::size_t>(ch)]),
          channel_fields(p.state, ch).position};
}

double hpos_seconds(const Panel& p) { return static_cast<double>(p.hpos_tenth_ns) * 1e-10; }

bool fft_selected(const InstrumentState& s) { return s.math_setting == 3 || s.math_setting == 4; }

int fft_channel(const InstrumentState& s) { return s.math_setting == 4 ? 1 : 0; }

int average_count(const InstrumentState& s) {
  static constexpr int counts[] = {4, 16, 64, 128};
  return s.acquire_mode >= 4 ? 1 : counts[s.acquire_mode & 3];
}

double pulse_width_seconds(const InstrumentState& s) {
  // A value of 250 in unit 3 is 250 * 100 ns = 25 us.
  return static_cast<double>(s.pulse_width_value) * std::pow(10.0, s.pulse_width_unit - 1) * 1e-9;
}

}  // namespace vr::sim
