/*
 * Turns a value typed by a user into key and knob presses, one step at a time. resolve_setting()
 * checks the request against the current state and yields a goal in the units of the state field
 * that reached() later compares. InstrumentSetter::step() waits for the last press to show, tests
 * the time limits and then the goal, and asks next_press() for a move when the goal does not hold
 * yet. The remaining distance is worked out afresh from the state passed in, so a long way is
 * covered by several presses.
 */
#include "engine/instrument_setter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "formats/units.h"
#include "menus/horizontal_status.h"

namespace vr {
namespace {

// The soft keys' boxes in the channel and trigger menus.
constexpr KeyCode coupling_box = key::f1;
constexpr KeyCode probe_box = key::f4;
constexpr KeyCode type_box = key::f1;
constexpr KeyCode source_box = key::f2;
constexpr KeyCode slope_box = key::f3;
constexpr KeyCode mode_box = key::f4;

constexpr std::uint8_t trigger_page = 13;
constexpr std::uint8_t measure_page = 116;
// reached() accepts this page for a menu goal of 116 as well, though resolve_setting() does not
// take it as a request.
constexpr std::uint8_t measure_sources_page = 216;

// The reach of the position and trigger-level knobs, in trace units: five
// divisions beyond either edge of the screen.
constexpr int lowest_units = 2;
constexpr int highest_units = 252;
// Trace units grow downward: one division above the centre is 127 - 25 = 102.
constexpr int centre_units = 127;
constexpr int units_per_division = 25;
constexpr int timebase_steps = 31;
// The horizontal position reaches 25 divisions of delay after the trigger
// and 5 before it.
constexpr int hpos_after_divisions = 25;
constexpr int hpos_before_divisions = 5;

std::uint8_t channel_page(int channel) { return channel == 1 ? 7 : 5; }
KeyCode channel_key(int channel) { return channel == 1 ? key::ch2_menu : key::ch1_menu; }

std::string channel_name(int channel) { return channel == 1 ? "CH2" : "CH1"; }

// The source byte of the trigger type in force; nothing for an unknown type.
std::optional<std::uint8_t> trigger_source_of(const InstrumentState& s) {
  switch (s.trig_type) {
    case 0: return s.edge_source;
    case 1: return s.pulse_source;
    case 2: return s.video_source;
    default: return std::nullopt;
  }
}

// Volts/div at the input, in 10 nV, as the status line shows it.
std::optional<std::int64_t> input_vdiv(const InstrumentState& s, int channel) {
  // The probe factor is divided out of the value at the tip: 100 mV/div with a factor of 10 is 10
  // mV at the input, or 1'000'000. A factor of 0 gives nothing instead of a division by zero.
  const auto tip = volts_per_div_10nv(s, channel);
  const std::int64_t probe = probe_factor(channel_fields(s, channel).probe);
  if (!tip || probe == 0) return std::nullopt;
  return *tip / probe;
}

// The fine steps: +2 below 200 in the three digits, +5 below 500, +10
// below 1000, across the decades from 2 mV to 5 V.
std::int64_t fine_up(std::int64_t v) {
  // decade grows until v is a three-digit multiple of it. 200'000 has the digits 200 and is
  // followed by 205'000; 1'000'000 moves on to a decade of 10'000, has the digits 100 and is
  // followed by 1'020'000.
  std::int64_t decade = 1000;  // 10 nV of one unit of the digits at 2 mV
  while (v >= decade * 1000) decade *= 10;
  const std::int64_t digits = v / decade;
  return v + decade * (digits < 200 ? 2 : digits < 500 ? 5 : 10);
}

// The index of v among the fine steps, or nothing when it lies off them.
std::optional<int> fine_index(std::int64_t v) {
  // The steps are counted from the bottom because their size changes on the way: index 0 is 2 mV,
  // 60 is 5 mV and 110 is 10 mV.
  int i = 0;
  for (std::int64_t f = vdiv_ladder_10nv.front(); f <= vdiv_ladder_10nv.back(); f = fine_up(f), ++i)
    if (f == v) return i;
  return std::nullopt;
}

// The nearest of the allowed values (sorted) to v.
std::int64_t nearest_of(std::int64_t v, std::int64_t lo_value, std::int64_t hi_value) {
  // A tie goes to the lower value.
  return v - lo_value <= hi_value - v ? lo_value : hi_value;
}

// Walks up to the first fine step at or above v and weighs it against the one before: 203'000 lies
// between 200'000 and 205'000 and becomes 205'000. A value below the first step gives the first,
// one above the last gives the last.
std::int64_t nearest_fine(std::int64_t v) {
  std::int64_t below = vdiv_ladder_10nv.front();
  for (std::int64_t f = below; f <= vdiv_ladder_10nv.back(); f = fine_up(f)) {
    if (f >= v) return nearest_of(v, below, f);
    below = f;
  }
  return vdiv_ladder_10nv.back();
}

// The same search over the coarse ladder: 300'000 is nearer to 200'000 than to 500'000 and becomes
// 200'000.
std::int64_t nearest_ladder(std::int64_t v) {
  std::int64_t below = vdiv_ladder_10nv.front();
  for (std::int64_t f : vdiv_ladder_10nv) {
    if (f >= v) return nearest_of(v, below, f);
    below = f;
  }
  return vdiv_ladder_10nv.back();
}

// The horizontal position as the TP readout shows it, in tenths of a
// nanosecond: positive when the screen centre lies after the trigger.
std::int64_t hpos_tenth_ns(const InstrumentState& s) {
  // The coarse part counts in 4 ns, the fine part in tenths of a nanosecond with a sign of its
  // own, so the fine part is subtracted when the signs differ. Coarse 10 with sign 1 and fine 3
  // with sign 0 make 400 - 3 = 397, or 39.7 ns.
  const std::int64_t fine = s.hpos_fine_sign == s.hpos_coarse_sign ? s.hpos_fine : -std::int64_t{s.hpos_fine};
  const std::int64_t tp = 40 * std::int64_t{s.hpos_coarse} + fine;
  return s.hpos_coarse_sign != 0 ? tp : -tp;
}

// The time of one trace unit: 10'000 tenths per division give 400. The result is 0 without a
// time/div or with one below 25 tenths, so a caller must raise it to at least 1 before dividing by
// it.
std::int64_t point_tenth_ns(const InstrumentState& s) {
  return time_per_div_tenth_ns(s).value_or(0) / units_per_division;
}

Resolved refused(Refusal r, std::string why) { return {std::nullopt, r, std::move(why)}; }

Resolved goal_of(Setting setting, int channel, std::int64_t value, std::string what) {
  return {SetGoal{setting, channel, value, std::move(what)}, Refusal::none, {}};
}

// A choice among `count` values, as an index.
Resolved choice_goal(const SetRequest& r, int count, std::string what) {
  const double v = r.value;
  // The negated test also catches NaN, and a fraction such as 1.5 is refused, not rounded. With a
  // count of 3, 2 passes and 3 does not.
  if (!(v >= 0 && v < count) || std::floor(v) != v) return refused(Refusal::out_of_range, what);
  return goal_of(r.setting, r.channel, static_cast<std::int64_t>(v), std::move(what));
}

// Trace units for `divisions` above the centre; nothing outside the knob's reach.
std::optional<std::int64_t> units_above_centre(double divisions) {
  const double units = centre_units - divisions * units_per_division;
  // Half a unit of slack admits a value that rounds onto the edge: 5.01 divisions give 1.75 units
  // and become 2, while 5.1 give -0.5 and are refused.
  if (!(units >= lowest_units - 0.5 && units <= highest_units + 0.5)) return std::nullopt;
  return std::clamp<std::int64_t>(std::llround(units), lowest_units, highest_units);
}

bool fft_on_channel(const InstrumentState& s, int channel) {
  return spectrum_view(s) && (s.math_setting == 4 ? 1 : 0) == channel;
}

}  // namespace

// The goal can differ in kind from the request: an offset becomes a position, and a trigger level
// takes the channel of the trigger source instead of the requested one. Values that depend on the
// scale are converted with the state at this moment and are not converted again later.
Resolved resolve_setting(const SetRequest& r, const InstrumentState& s) {
  const int ch = r.channel == 1 ? 1 : 0;
  const std::string name = channel_name(ch);
  // Infinities and NaN are turned away first, since the rounding and the integer casts below need
  // a finite number.
  if (!std::isfinite(r.value)) return refused(Refusal::out_of_range, "not a finite number");
  switch (r.setting) {
    case Setting::display: return goal_of(r.setting, ch, r.value != 0 ? 1 : 0, name + " display");
    case Setting::coupling: return choice_goal({r.setting, ch, r.value}, 3, name + " coupling");
    case Setting::probe: return choice_goal({r.setting, ch, r.value}, 4, name + " probe");
    case Setting::volts_div: {
      const std::int64_t probe = probe_factor(channel_fields(s, ch).probe);
      if (probe == 0) return refused(Refusal::conflict, name + " has no probe factor");
      const double input = r.value / static_cast<double>(probe) * 1e8;
      // Half a fine step of slack at either end, for values typed in volts.
      if (!(input >= vdiv_ladder_10nv.front() * 0.995 && input <= vdiv_ladder_10nv.back() * 1.005))
        return refused(Refusal::out_of_range, name + " volts/div");
      const auto v = static_cast<std::int64_t>(std::llround(input));
      // The rounding follows the mode the knob is in: 2.3 mV stays 2.3 mV in fine mode and becomes
      // 2 mV on the coarse ladder.
      const bool fine = channel_fields(s, ch).vdiv_fine != 0;
      return goal_of(r.setting, ch, fine ? nearest_fine(v) : nearest_ladder(v), name + " volts/div");
    }
    case Setting::position:
    case Setting::offset: {
      if (fft_on_channel(s, ch))
        return refused(Refusal::conflict, name + " position: the knob moves the spectrum");
      double divisions = r.value;
      if (r.setting == Setting::offset) {
        const auto tip = volts_per_div_10nv(s, ch);
        if (!tip || *tip == 0) return refused(Refusal::conflict, name + " shows no volts/div");
        // From volts to divisions: 0.2 V at 0.1 V/div is 2 divisions, which units_above_centre()
        // turns into 127 - 50 = 77.
        divisions = r.value * 1e8 / static_cast<double>(*tip);
      }
      const auto units = units_above_centre(divisions);
      if (!units) return refused(Refusal::out_of_range, name + (r.setting == Setting::offset ? " offset" : " position"));
      return goal_of(Setting::position, ch, *units, name + " position");
    }
    case Setting::time_div: {
      if (spectrum_view(s)) return refused(Refusal::conflict, "time/div: the knob sets the spectrum's rate");
      const double ns = r.value * 1e9;
      const double lo = static_cast<double>(timebase_scale_of(0).value_or(1)) * 5;
      const double hi = static_cast<double>(timebase_scale_of(timebase_steps - 1).value_or(1)) * 5;
      if (!(ns >= lo * 0.999 && ns <= hi * 1.001)) return refused(Refusal::out_of_range, "time/div");
      int best = 0;
      double best_error = INFINITY;
      // The nearest scale by plain difference wins, and the strict comparison keeps the lower
      // index on a tie. The range check before has already refused values far outside the table,
      // which would otherwise land on an end of it.
      for (int i = 0; i < timebase_steps; ++i) {
        const double error = std::abs(static_cast<double>(timebase_scale_of(static_cast<std::uint8_t>(i)).value_or(0)) * 5 - ns);
        if (error < best_error) {
          best_error = error;
          best = i;
        }
      }
      return goal_of(r.setting, 0, best, "time/div");
    }
    case Setting::horizontal_position: {
      if (spectrum_view(s)) return refused(Refusal::conflict, "horizontal position: the knob moves the spectrum");
      const auto div = time_per_div_tenth_ns(s);
      if (!div || *div == 0) return refused(Refusal::conflict, "no time/div shown");
      const double t = r.value * 1e10;
      const double hi = static_cast<double>(*div) * hpos_after_divisions;
      const double lo = -static_cast<double>(*div) * hpos_before_divisions;
      // Both ends get a hundredth of a percent and one tenth of a nanosecond of slack for rounding
      // in the typed value; the goal itself is brought back inside the range below.
      if (!(t >= lo * 1.0001 - 1 && t <= hi * 1.0001 + 1)) return refused(Refusal::out_of_range, "horizontal position");
      // The knob moves by whole points from where the position stands.
      const std::int64_t point = std::max<std::int64_t>(1, *div / units_per_division);
      const std::int64_t now = hpos_tenth_ns(s);
      // With 10'000 tenths per division a point is 400; standing at 100, a request for 1000 gives
      // k = round(2.25) = 2 and a goal of 900. The goal must lie on this grid, or next_press()
      // would be left with less than one point to go. The loops take back a k that was rounded
      // past an end of the range.
      std::int64_t k = std::llround((t - static_cast<double>(now)) / static_cast<double>(point));
      while (static_cast<double>(now + k * point) > hi) --k;
      while (static_cast<double>(now + k * point) < lo) ++k;
      return goal_of(r.setting, 0, now + k * point, "horizontal position");
    }
    case Setting::trigger_source: {
      // Source 4 exists for the edge type alone. With pulse or video it is a conflict, while a 5
      // falls through to choice_goal() and is out of range.
      const int count = s.trig_type == 0 ? 5 : s.trig_type > 2 ? 0 : 4;
      if (r.value >= count && r.value < 5)
        return refused(Refusal::conflict, "trigger source: the AC line triggers the edge type only");
      return choice_goal(r, 5, "trigger source");
    }
    case Setting::trigger_slope:
      if (s.trig_type != 0) return refused(Refusal::conflict, "trigger slope: the trigger type is not edge");
      return choice_goal(r, 2, "trigger slope");
    case Setting::trigger_mode: return choice_goal(r, 2, "trigger mode");
    case Setting::trigger_type: return choice_goal(r, 3, "trigger type");
    case Setting::trigger_level: {
      const int tch = s.trigger_source == 1 ? 1 : 0;
      const auto tip = volts_per_div_10nv(s, tch);
      if (!tip || *tip == 0) return refused(Refusal::conflict, "trigger level: no volts/div shown");
      const double divisions = r.value * 1e8 / static_cast<double>(*tip);
      // The level is measured from the channel's ground position, not from the screen centre: with
      // the trace at 102, 0.2 V at 0.1 V/div gives 102 - 50 = 52.
      const double units = channel_fields(s, tch).position - divisions * units_per_division;
      if (!(units >= lowest_units - 0.5 && units <= highest_units + 0.5))
        return refused(Refusal::out_of_range, "trigger level");
      return goal_of(r.setting, tch, std::clamp<std::int64_t>(std::llround(units), lowest_units, highest_units),
                     "trigger level");
    }
    case Setting::run: return goal_of(r.setting, 0, 0, "RUN");
    case Setting::stop: return goal_of(r.setting, 0, 0, "STOP");
    case Setting::single: return goal_of(r.setting, 0, 0, "SINGLE");
    case Setting::menu: {
      constexpr int pages[] = {5, 6, 7, trigger_page, 15, 17, 21, 22, measure_page};
      const auto page = static_cast<int>(r.value);
      // The comparison with the original number refuses fractions, which the cast has cut off: 5.5
      // would otherwise pass as page 5.
      if (std::find(std::begin(pages), std::end(pages), page) == std::end(pages) || page != r.value)
        return refused(Refusal::out_of_range, "menu");
      return goal_of(r.setting, 0, page, "menu");
    }
    case Setting::language: return choice_goal(r, 2, "menu language");
  }
  return refused(Refusal::conflict, "unknown setting");
}

// effect_ms_ starts at the creation time, so the stall limit also runs before the first press.
InstrumentSetter::InstrumentSetter(SetGoal goal, std::uint32_t now_ms)
    : goal_(std::move(goal)), started_ms_(now_ms), effect_ms_(now_ms) {}

namespace {

bool reached(const SetGoal& g, const InstrumentState& s, bool pressed_once) {
  const auto c = channel_fields(s, g.channel);
  const std::int64_t v = g.value;
  switch (g.setting) {
    case Setting::display: return (c.display_on != 0 ? 1 : 0) == v;
    // An empty optional equals no number, so a state that shows no volts/div does not count as
    // reached. The trigger source is compared in the same way.
    case Setting::volts_div: return input_vdiv(s, g.channel) == v;
    case Setting::position:
    case Setting::offset: return c.position == v;
    case Setting::coupling: return c.coupling == v;
    case Setting::probe: return c.probe == v;
    case Setting::time_div: return s.timebase_index == v;
    case Setting::horizontal_position: return hpos_tenth_ns(s) == v;
    case Setting::trigger_source: return trigger_source_of(s) == v;
    case Setting::trigger_slope: return s.edge_slope == v;
    case Setting::trigger_level: return c.trigger_level == v;
    case Setting::trigger_mode: return s.trig_mode == v;
    case Setting::trigger_type: return s.trig_type == v;
    case Setting::run: return s.acquisition_status == 3 || s.acquisition_status == 4;
    case Setting::stop: return s.acquisition_status == 1 || s.acquisition_status == 8;
    // A new single sequence is armed only by a press of its own.
    case Setting::single: return pressed_once && (s.acquisition_status == 7 || s.acquisition_status == 8);
    case Setting::menu:
      return s.menu_page == v || (v == measure_page && s.menu_page == measure_sources_page);
    case Setting::language: return s.menu_language == v;
  }
  return false;
}

// The state moved since the press, apart from what changes by itself:
// the busy box and, unless the run state is the goal, the acquisition.
bool effect_seen(const SetGoal& g, InstrumentState now, const InstrumentState& before) {
  now.menu_busy_item = before.menu_busy_item;
  const bool run_goal = g.setting == Setting::run || g.setting == Setting::stop || g.setting == Setting::single;
  // now is a copy, so its field can be overwritten before the whole states are compared. Otherwise
  // an acquisition that changes by itself would pass for the effect of a press and restart the
  // stall time.
  if (!run_goal) now.acquisition_status = before.acquisition_status;
  return !(now == before);
}

SetStep only(SetStep::Kind kind) {
  SetStep s;
  s.kind = kind;
  return s;
}

SetStep press_of(KeyCode a) {
  SetStep s = only(SetStep::press);
  s.codes[0] = a;
  s.count = 1;
  return s;
}

SetStep press_knob(int knob, std::int64_t d) {
  // A distance beyond max_knob_step is cut to it in either direction; the rest follows in later
  // steps, computed from the state as it then is.
  return press_of(knob_code(knob, static_cast<int>(std::clamp<std::int64_t>(d, -max_knob_step, max_knob_step))));
}

// A soft key of a menu, after opening the menu when another is shown.
SetStep press_in_menu(const InstrumentState& s, std::uint8_t page, KeyCode menu_key, KeyCode box) {
  // Gives one press per call: with another page shown, the first step opens the menu and a later
  // one presses the box.
  return press_of(s.menu_page == page ? box : menu_key);
}

}  // namespace

SetStep InstrumentSetter::fail(const InstrumentState&, std::string why) {
  SetStep s = only(SetStep::failed);
  // Reads, for example, "CH1 volts/div did not follow: no change in 3 s after a press".
  s.failure = goal_.what + " did not follow: " + why;
  return s;
}

SetStep InstrumentSetter::step(const InstrumentState& s, std::uint32_t now_ms) {
  if (pressed_) {
    if (effect_seen(goal_, s, at_press_)) {
      // Only a visible effect renews the stall time. A press that merely waits out settle_ms
      // leaves it running, so repeated presses without an effect end in a failure.
      effect_ms_ = now_ms;
      pressed_ = false;
    } else if (now_ms - pressed_ms_ < settle_ms) {
      return only(SetStep::wait);
    } else {
      pressed_ = false;
    }
  }
  // The unsigned differences stay right when the millisecond clock wraps round. Both limits come
  // before reached(), so a goal that holds only after limit_ms is still reported as failed.
  if (now_ms - effect_ms_ > stall_ms)
    return fail(s, "no change in " + std::to_string(stall_ms / 1000) + " s after a press");
  if (now_ms - started_ms_ > limit_ms) return fail(s, "not reached in " + std::to_string(limit_ms / 1000) + " s");
  if (reached(goal_, s, pressed_once_)) {
    // The goal holds, but done has to wait while the gear is still switched. With the flag
    // cleared, a later step that finds the goal holding returns done.
    if (!gear_switched_) return only(SetStep::done);
    // The gear the user had is given back.
    gear_switched_ = false;
    SetStep back = press_of(key::shift_gears);
    pressed_ = true;
    pressed_ms_ = now_ms;
    at_press_ = s;
    return back;
  }
  SetStep next = next_press(s);
  if (next.kind == SetStep::press) {
    pressed_ = true;
    // Kept so that press_refused() can undo the mark below: a SINGLE that was not accepted must
    // not count as pressed in reached().
    pressed_before_ = pressed_once_;
    pressed_once_ = true;
    pressed_ms_ = now_ms;
    at_press_ = s;
  }
  return next;
}

// Picks the press for the present state and changes nothing but gear_switched_; step() records the
// press. The soft keys take no value, so the same box is pressed again until reached() finds the
// wanted one.
SetStep InstrumentSetter::next_press(const InstrumentState& s) {
  const int ch = goal_.channel;
  const auto c = channel_fields(s, ch);
  const std::int64_t v = goal_.value;
  switch (goal_.setting) {
    case Setting::display: return press_of(channel_key(ch));
    case Setting::coupling: return press_in_menu(s, channel_page(ch), channel_key(ch), coupling_box);
    case Setting::probe: return press_in_menu(s, channel_page(ch), channel_key(ch), probe_box);
    case Setting::volts_div: {
      // A positive step makes the trace larger: fewer volts/div.
      const int knob = ch == 1 ? knob::ch2_volts_div : knob::ch1_volts_div;
      const auto now = input_vdiv(s, ch);
      if (!now) return fail(s, "no volts/div shown");
      if (c.vdiv_fine != 0) {
        const auto from = fine_index(*now);
        const auto to = fine_index(v);
        // Going from 5 mV, index 60, to 2 mV, index 0, asks for +60 steps. A value off the fine
        // steps has no index and is approached by single steps.
        if (from && to) return press_knob(knob, *from - *to);
        return press_knob(knob, *now < v ? -1 : 1);
      }
      const auto at = std::find(vdiv_ladder_10nv.begin(), vdiv_ladder_10nv.end(), v);
      // Counted from 1 to match vdiv_index, where 1 is 2 mV.
      const std::int64_t target = at - vdiv_ladder_10nv.begin() + 1;
      const std::int64_t index = c.vdiv_index;
      // The range is tested before the subscript, and the shown value must equal the entry: the
      // index alone does not prove that the knob stands on the ladder.
      const bool on_ladder = index >= 1 && index <= 11 && vdiv_ladder_10nv[static_cast<std::size_t>(index - 1)] == *now;
      // Off the ladder, the first step toward larger values lands on the
      // ladder step at or above the value.
      if (!on_ladder && target >= index) return press_knob(knob, -(target - index + 1));
      // With index 4 off the ladder and target 5, the case above presses -2: one step lands on 4,
      // the next on 5. Target 3 comes here and gives +1.
      return press_knob(knob, index - target);
    }
    case Setting::position:
    case Setting::offset:
      // A positive step moves the trace up, toward smaller units: from 127 to 102 takes +25.
      return press_knob(ch == 1 ? knob::ch2_position : knob::ch1_position, c.position - v);
    case Setting::time_div: return press_knob(knob::time_div, s.timebase_index - v);
    case Setting::horizontal_position: {
      const std::int64_t point = std::max<std::int64_t>(1, point_tenth_ns(s));
      // A nonzero tp_inverse means the coarse gear, where one step is a whole division of 25
      // points.
      const std::int64_t step = s.tp_inverse != 0 ? point * units_per_division : point;
      const std::int64_t left = hpos_tenth_ns(s) - v;
      if (std::abs(left) < step) {
        if (s.tp_inverse == 0) return fail(s, "the position lies between two steps");
        // The coarse gear cannot reach it: the fine one finishes.
        gear_switched_ = !gear_switched_;
        // The flipped flag makes step() press SHIFT GEARS once more when the goal holds.
        return press_of(key::shift_gears);
      }
      // Division toward zero keeps a press from overshooting. With 10'800 left and a coarse step
      // of 10'000, one step leaves 800; the fine gear then covers it with two steps of 400.
      return press_knob(knob::horizontal_position, left / step);
    }
    case Setting::trigger_source: return press_in_menu(s, trigger_page, key::trig_menu, source_box);
    case Setting::trigger_slope: return press_in_menu(s, trigger_page, key::trig_menu, slope_box);
    case Setting::trigger_mode: return press_in_menu(s, trigger_page, key::trig_menu, mode_box);
    case Setting::trigger_type: return press_in_menu(s, trigger_page, key::trig_menu, type_box);
    case Setting::trigger_level: return press_knob(knob::trigger_level, c.trigger_level - v);
    case Setting::run:
    // One key serves both goals, which works because step() tests reached() first and does not
    // press while the goal already holds.
    case Setting::stop: return press_of(key::run_stop);
    case Setting::single: return press_of(key::single_seq);
    case Setting::menu:
      switch (v) {
        case 5: return press_of(key::ch1_menu);
        case 6: return press_of(key::math_menu);
        case 7: return press_of(key::ch2_menu);
        case trigger_page: return press_of(key::trig_menu);
        case 15: return press_of(key::display);
        case 17: return press_of(key::acquire);
        case 21: return press_of(key::waveform);
        case 22: return press_of(key::setup);
        // resolve_setting() admits a fixed list of pages, so what remains for this case is 116.
        default: return press_of(key::measure);
      }
    case Setting::language: {
      // SHIFT makes the next key its second function: DISPLAY switches the language.
      SetStep both = press_of(key::shift);
      both.codes[1] = key::display;
      both.count = 2;
      return both;
    }
  }
  return fail(s, "no key sets it");
}

}  // namespace vr
