/*
 * Runs parsed SCPI lines against the instrument and builds their answers. execute() takes the
 * units of a line in order, finds each in the table that commands() builds, and calls its handler
 * with a fresh Context. Handlers read a snapshot of the instrument and leave an answer, a wait or
 * a goal in the Context; what must outlast the unit (errors, status bits, chosen sources) goes
 * into the Session. A wait, a set or a picture ends the call early, and the caller resumes the
 * line at the unit named in the outcome.
 */
#include "remote/scpi_commands.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "base/version.h"
#include "formats/units.h"
#include "link/key_codes.h"
#include "link/link_control.h"
#include "menus/horizontal_status.h"
#include "readouts/measure_value.h"
#include "remote/identity.h"

namespace vr::scpi {
namespace {

// Event status register bits.
constexpr std::uint8_t esr_opc = 1u << 0;
constexpr std::uint8_t esr_query_error = 1u << 2;
constexpr std::uint8_t esr_device_error = 1u << 3;
constexpr std::uint8_t esr_execution_error = 1u << 4;
constexpr std::uint8_t esr_command_error = 1u << 5;

// Status byte bits.
constexpr std::uint8_t stb_error_queue = 1u << 2;
constexpr std::uint8_t stb_event_summary = 1u << 5;
constexpr std::uint8_t stb_master_summary = 1u << 6;

// The longest WAVeform:WAIT? a client may ask for: 60 s passes, 61 s is out of range.
constexpr int max_wait_ms = 60000;
// Limits a KNOB command in either direction, and with it the number of codes one command can put
// in the key queue.
constexpr int max_knob_turn = 1000;

// The hundreds of the negated code choose the bit: -224 gives n = 224 and so the execution bit. A
// code outside 100 to 499 gives 0, which changes nothing when it is or-ed into the register.
std::uint8_t esr_bit(Error e) {
  const int n = -static_cast<int>(e);
  if (n >= 100 && n < 200) return esr_command_error;
  if (n >= 200 && n < 300) return esr_execution_error;
  if (n >= 300 && n < 400) return esr_device_error;
  if (n >= 400 && n < 500) return esr_query_error;
  return 0;
}

// What one unit works with and what it leaves behind. It holds references, so it must not outlive
// the execute() call that made it.
struct Context {
  Context(Session& s, Instrument& i, const Unit& u) : session(s), instrument(i), unit(u) {}
  Session& session;
  Instrument& instrument;
  const Unit& unit;
  // Stays 1 for a header without a channel number, so such commands pass the 1 to 2 check in
  // execute() and settings take channel 0.
  int suffix = 1;  // of a CHANnel<n> node
  // Empty means that the unit has no answer; execute() then adds nothing to the line's response,
  // not even a separator.
  std::string response;
  std::optional<Wait> wait;
  // Set by start_set(); the line stops after this unit until the caller resumes it.
  std::optional<SetGoal> set;
  bool pictured = false;  // the unit encoded a picture (or tried to)

  // Queues the error and sets its status bit together. It does not stop the handler, which has to
  // return by itself and leave the response empty.
  void fail(Error e, std::string_view detail = {}) {
    session.errors.push(e, detail);
    session.esr = static_cast<std::uint8_t>(session.esr | esr_bit(e));
  }
  // Taken on first use only: most commands read nothing of it.
  Mirror& mirror() {
    // One snapshot serves the whole unit, so values combined in one answer belong to the same
    // moment. The next unit has a new Context and takes a new snapshot.
    if (!copy) {
      copy.emplace();
      instrument.snapshot(*copy);
    }
    return *copy;
  }

 private:
  std::optional<Mirror> copy;
};

// Returns false, with the error queued, when the unit's parameters are not
// between `min` and `max` in number.
bool param_count(Context& c, std::size_t min, std::size_t max) {
  const std::size_t n = c.unit.params.size();
  if (n < min) {
    c.fail(Error::missing_parameter);
    return false;
  }
  if (n > max) {
    c.fail(Error::parameter_not_allowed);
    return false;
  }
  return true;
}

// A parameter that names one of `choices` (long forms in SCPI case); its
// index, or -1 with -224 queued.
int choice(Context& c, std::string_view param, std::initializer_list<std::string_view> choices) {
  std::string up;
  for (char ch : param) up += static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 'a' + 'A' : ch);
  int i = 0;
  for (std::string_view ch : choices) {
    // The first match wins and the index counts in list order, so reordering a caller's list
    // changes the value it sends.
    if (matches(up, ch)) return i;
    ++i;
  }
  c.fail(Error::illegal_parameter_value, param);
  return -1;
}

// "CHANnel1" or "CHANnel2" as 0 or 1; -1 with the error queued.
int channel_param(Context& c, std::string_view param) {
  std::string up;
  for (char ch : param) up += static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 'a' + 'A' : ch);
  int n = 0;
  if (!matches(up, "CHANnel", &n)) {
    c.fail(Error::illegal_parameter_value, param);
    return -1;
  }
  // The name was right and the number wrong, hence another error than above: CHAN3 is out of
  // range, FOO an illegal value.
  if (n < 1 || n > 2) {
    c.fail(Error::data_out_of_range, param);
    return -1;
  }
  return n - 1;
}

void answer(Context& c, std::string text) { c.response = std::move(text); }
void answer_number(Context& c, std::optional<double> v) { answer(c, nr3(v)); }

// The voltage of a sample value in volts. The scale counts in units of 10 nV, so 5000000 becomes
// 0.05 V. Value 0 and anything above 255 give nothing, which also keeps the cast to a byte from
// wrapping.
std::optional<double> volts(const InstrumentState& s, int channel, int value) {
  if (value < 1 || value > 255) return std::nullopt;
  const auto v = sample_volts_10nv(s, channel, static_cast<std::uint8_t>(value));
  if (!v) return std::nullopt;
  return static_cast<double>(*v) * 1e-8;
}

// Volts per division, from the scale the status line and the export use.
std::optional<double> volts_per_div(const InstrumentState& s, int channel) {
  // Measures one division as the voltage between the ground position and a value 25 steps away.
  // The step goes towards the middle, so that it stays within the 1 to 255 that volts() accepts:
  // position 200 is compared with 175, position 100 with 125. abs() removes the sign that the
  // direction brings in.
  const int position = channel_fields(s, channel).position;
  const int other = position > 128 ? position - 25 : position + 25;
  const auto a = volts(s, channel, other);
  if (!a) return std::nullopt;
  return std::abs(*a - volts(s, channel, position).value_or(0));
}

// The time of sample n in seconds, from tenths of a nanosecond: 10000 becomes 1 microsecond.
std::optional<double> sample_seconds_at(const InstrumentState& s, int n) {
  const auto t = sample_time_tenth_ns(s, n);
  if (!t) return std::nullopt;
  return static_cast<double>(*t) * 1e-10;
}

// The record of channel 0 or 1 is valid: one has arrived and the channel's
// trace is on screen (the spectrum view leaves the records stale).
bool record_valid(const Mirror& m, int channel) {
  return record_count(m, channel) > 0 && channel_exported(m.state, channel);
}

// Byte of sample n (0..511) in a record: even samples first.
std::size_t record_byte(int n) { return static_cast<std::size_t>(n % 2 == 0 ? n / 2 : 256 + n / 2); }

// ---- IEEE 488.2 common commands ----

void idn(Context& c) {
  // Four fields separated by commas. The serial is read from the instrument at each query, so the
  // answer can change while a client is connected.
  answer(c, std::string(maker) + "," + std::string(model) + "," + idn_serial(c.instrument.identity()) + "," +
                std::string(version_text()));
}
// Clears the events and the error queue but keeps the *ESE mask and the chosen sources.
void cls(Context& c) {
  c.session.errors.clear();
  c.session.esr = 0;
}
void ese(Context& c) {
  if (!param_count(c, 1, 1)) return;
  const auto v = parse_number(c.unit.params[0]);
  if (!v) return c.fail(Error::numeric_data, c.unit.params[0]);
  // Fractions are refused rather than rounded, and the bounds keep the cast to a byte from
  // wrapping: 255 passes, 255.5 and 256 do not.
  if (*v < 0 || *v > 255 || std::floor(*v) != *v) return c.fail(Error::data_out_of_range, c.unit.params[0]);
  c.session.ese = static_cast<std::uint8_t>(*v);
}
void ese_query(Context& c) { answer(c, std::to_string(c.session.ese)); }
// Reading the register clears it, so a second *ESR? answers 0 unless something has happened in
// between.
void esr_query(Context& c) {
  answer(c, std::to_string(c.session.esr));
  c.session.esr = 0;
}
void opc(Context& c) { c.session.esr = static_cast<std::uint8_t>(c.session.esr | esr_opc); }
// Every command has finished when the next one is read: a set holds the
// client's line until the state reads back as set, and a key is handed to
// the link at once, its effect the instrument's to show.
void opc_query(Context& c) { answer(c, "1"); }
// Empty for the reason given at opc_query(): nothing is pending when the next unit runs.
void wai(Context&) {}
// Built afresh from the session and, unlike *ESR?, changes nothing by being read. Events count
// only where the *ESE mask has their bit. A queued error alone gives 4 + 64 = 68; with an enabled
// event as well it is 4 + 32 + 64 = 100.
void stb_query(Context& c) {
  std::uint8_t stb = 0;
  if (c.session.errors.size() > 0) stb |= stb_error_queue;
  if ((c.session.esr & c.session.ese) != 0) stb |= stb_event_summary;
  if (stb != 0) stb |= stb_master_summary;
  answer(c, std::to_string(stb));
}
// Kept in the table so that the client reads an execution error with a reason instead of an
// undefined header.
void rst(Context& c) { c.fail(Error::execution, "the panel cannot reset the instrument"); }

// ---- SYSTem ----

void error_query(Context& c) { answer(c, c.session.errors.pop()); }
void error_count(Context& c) { answer(c, std::to_string(c.session.errors.size())); }
// The version of the SCPI standard, not of the program; that one is in *IDN?.
void version_query(Context& c) { answer(c, "1999.0"); }
// Any state other than the two compared here reads as OFFLINE.
void connection_query(Context& c) {
  const std::int32_t s = c.instrument.connection();
  answer(c, s == connection_synchronised ? "SYNC" : s == connection_linked ? "LINKED" : "OFFLINE");
}
// The cause goes out as a SCPI string, where a quote inside the text is written twice; a single
// one would end the string early.
void connection_cause(Context& c) {
  std::string text = "\"";
  for (char ch : c.instrument.link_cause()) text += ch == '"' ? std::string("\"\"") : std::string(1, ch);
  answer(c, text + "\"");
}
void communicate_query(Context& c) { answer(c, communicate_answer(c.instrument.identity())); }
// 0 is Chinese and any other value reads as English. The set form sends the index in its list, so
// that list keeps Chinese first.
void language_query(Context& c) { answer(c, c.mirror().state.menu_language == 0 ? "CHINESE" : "ENGLISH"); }

// ---- keys and knobs ----

// A key or knob name as the panel labels it, without spaces, '/' and '%',
// upper-cased: "RUN STOP" is RUNSTOP, "SET TO 50%" SETTO50.
std::string key_name(std::string_view label) {
  // Label and parameter both pass through here, so they are compared in one form. Underscores go
  // as well: RUN_STOP finds the label RUN STOP.
  std::string out;
  for (char ch : label) {
    if (ch == ' ' || ch == '/' || ch == '%' || ch == '_') continue;
    out += static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 'a' + 'A' : ch);
  }
  // A label that is nothing but a sign gets a word, so KEY PLUS works as well as the sign itself.
  if (out == "+") return "PLUS";
  if (out == "-") return "MINUS";
  return out;
}

// Hands one code to the instrument; false, with the cause queued, when it
// was refused. A full queue is the link being busy, not absent: the press
// may be repeated once requests have carried the waiting ones.
bool press(Context& c, std::uint8_t code) {
  switch (c.instrument.press(code).cause) {
    case KeyPress::queued: return true;
    case KeyPress::offline: c.fail(Error::hardware, "no instrument linked"); return false;
    case KeyPress::queue_full: c.fail(Error::execution, "key queue full, press refused"); return false;
  }
  // Reached only for a cause other than the three above; it counts as refused.
  return false;
}

void key(Context& c) {
  if (!param_count(c, 1, 1)) return;
  const std::string name = key_name(c.unit.params[0]);
  for (const KeyLabel& k : key_labels)
    if (key_name(k.label) == name) {
      press(c, k.code);
      return;
    }
  c.fail(Error::illegal_parameter_value, c.unit.params[0]);
}

// A short name for a knob, used besides its panel label. It is compared with the output of
// key_name(), so it must be in capitals, without spaces or underscores.
struct KnobAlias {
  std::string_view alias;
  int number;
};
constexpr KnobAlias knob_aliases[] = {
    {"CH1POS", knob::ch1_position}, {"CH1VDIV", knob::ch1_volts_div}, {"CH2POS", knob::ch2_position},
    {"CH2VDIV", knob::ch2_volts_div}, {"TRIGLEVEL", knob::trigger_level}, {"HPOS", knob::horizontal_position},
    {"TDIV", knob::time_div},
};

void knob(Context& c) {
  if (!param_count(c, 2, 2)) return;
  const std::string name = key_name(c.unit.params[0]);
  // 0 stands for no match, so no knob can have that number. Aliases are searched after the labels
  // and would win over a label of the same name.
  int number = 0;
  for (const KnobLabel& k : knob_labels)
    if (key_name(k.label) == name) number = k.number;
  for (const KnobAlias& a : knob_aliases)
    if (a.alias == name) number = a.number;
  if (number == 0) return c.fail(Error::illegal_parameter_value, c.unit.params[0]);
  const auto steps = parse_number(c.unit.params[1]);
  // Half steps are refused, not rounded. A turn of 0 is accepted and sends nothing.
  if (!steps || std::floor(*steps) != *steps) return c.fail(Error::numeric_data, c.unit.params[1]);
  if (std::abs(*steps) > max_knob_turn) return c.fail(Error::data_out_of_range, c.unit.params[1]);
  // A turn beyond one code's reach is sent as several codes.
  int left = static_cast<int>(*steps);
  // Each pass sends the part that fits in one code and takes it off the rest. When a press is
  // refused halfway the loop stops with one error queued, and the codes already accepted stay
  // accepted: the knob may have turned part of the way.
  while (left != 0) {
    const int d = clamp_knob_step(left);
    if (!press(c, knob_code(number, d))) return;
    left -= d;
  }
}

// ---- settings ----

void channel_display(Context& c) {
  answer(c, channel_fields(c.mirror().state, c.suffix - 1).display_on != 0 ? "1" : "0");
}
void channel_scale(Context& c) { answer_number(c, volts_per_div(c.mirror().state, c.suffix - 1)); }
// The offset of the channel's ground level from the screen centre (value 127).
void channel_offset(Context& c) {
  const auto v = volts(c.mirror().state, c.suffix - 1, 127);
  // v is the voltage at the screen centre measured from ground, so the offset of ground is its
  // negative: -0.05 V at the centre means an offset of 0.05 V.
  answer_number(c, v ? std::optional<double>(-*v) : std::nullopt);
}
// The position in divisions from the centre, up being positive. A division is 25 steps and smaller
// bytes lie higher: 102 gives (127 - 102) / 25 = 1, and 152 gives -1.
void channel_position(Context& c) {
  const int p = channel_fields(c.mirror().state, c.suffix - 1).position;
  answer_number(c, (127 - p) / 25.0);
}
// The numbers follow the order of the choices in the set form (DC, AC, GND); the two lists must
// change together.
void channel_coupling(Context& c) {
  const int v = channel_fields(c.mirror().state, c.suffix - 1).coupling;
  answer(c, v == 0 ? "DC" : v == 1 ? "AC" : v == 2 ? "GND" : "UNKN");
}
// The state holds an index, not the factor: 2 answers 100. set_probe() sends the same indices.
void channel_probe(Context& c) {
  const int v = channel_fields(c.mirror().state, c.suffix - 1).probe;
  constexpr std::string_view factors[] = {"1", "10", "100", "1000"};
  answer(c, v < 4 ? std::string(factors[v]) : std::string(no_value));
}

void timebase_scale(Context& c) {
  const auto scale = timebase_scale_of(c.mirror().state.timebase_index);
  // The scale counts in steps of 5 ns, so 5 is 25 ns a division.
  answer_number(c, scale ? std::optional<double>(static_cast<double>(*scale) * 5e-9) : std::nullopt);
}
// The time of the screen centre (sample 250) after the trigger.
void timebase_position(Context& c) { answer_number(c, sample_seconds_at(c.mirror().state, 250)); }

// Same numbering as the choices of the set form: edge 0, pulse 1, video 2.
void trigger_type(Context& c) {
  const int t = c.mirror().state.trig_type;
  answer(c, t == 0 ? "EDGE" : t == 1 ? "PULS" : t == 2 ? "VID" : "UNKN");
}
void trigger_source(Context& c) {
  const auto& s = c.mirror().state;
  // Each trigger type keeps its own source, and the one of the active type is answered. A type
  // that is neither pulse nor video falls back to the edge source.
  const int src = s.trig_type == 1 ? s.pulse_source : s.trig_type == 2 ? s.video_source : s.edge_source;
  constexpr std::string_view names[] = {"CHAN1", "CHAN2", "EXT", "EXT5", "ACL"};
  answer(c, src < 5 ? std::string(names[src]) : std::string("UNKN"));
}
// Reads the edge trigger's slope whatever the trigger type is.
void trigger_slope(Context& c) { answer(c, c.mirror().state.edge_slope == 0 ? "POS" : "NEG"); }
void trigger_mode(Context& c) { answer(c, c.mirror().state.trig_mode == 0 ? "AUTO" : "NORM"); }
// The level of the channel the level marker belongs to.
void trigger_level(Context& c) {
  const auto& s = c.mirror().state;
  const int ch = s.trigger_source == 1 ? 1 : 0;
  answer_number(c, volts(s, ch, channel_fields(s, ch).trigger_level));
}

// The status word the instrument asks for: Stop, Ready and Finish of a
// single sequence, otherwise running (Auto or Normal).
void acquire_state(Context& c) {
  const int v = c.mirror().state.acquisition_status;
  answer(c, v == 1 ? "STOP" : v == 7 || v == 8 ? "SINGLE" : "RUN");
}

// Several pages can share a name: 116 and 216 both read MEASURE, and a page not listed reads
// TRIGGER. The set form sends one page for each name, 116 for MEASure and 13 for TRIGger.
void menu_query(Context& c) {
  switch (c.mirror().state.menu_page) {
    case 5: return answer(c, "CH1");
    case 6: return answer(c, "MATH");
    case 7: return answer(c, "CH2");
    case 15: return answer(c, "DISPLAY");
    case 17: return answer(c, "ACQUIRE");
    case 21: return answer(c, "REF");
    case 22: return answer(c, "SETUPS");
    case 116: case 216: return answer(c, "MEASURE");
    default: return answer(c, "TRIGGER");
  }
}


// ---- settings that set ----

std::string upper(std::string_view text) {
  std::string up;
  for (char ch : text)
    if (ch != ' ' && ch != '\t') up += static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 'a' + 'A' : ch);
  return up;
}


// The range of a numeric setting in the user's units, for MIN, MAX and
// DEFault: the instrument's ends and its power-on value.
struct Range {
  // In volts, seconds or divisions, whichever the setting uses.
  double min, max, def;
};

// Some ranges depend on the present state, so MIN or MAX can mean another value after a change of
// scale, probe or position. An unknown scale counts as 0 and shrinks the ranges built on it to
// zero.
Range range_of(Setting setting, const InstrumentState& s, int channel) {
  // A factor below 1 counts as 1, so that the volts ranges cannot collapse to zero.
  const double probe = static_cast<double>(std::max<std::int64_t>(1, probe_factor(channel_fields(s, channel).probe)));
  const double vdiv = static_cast<double>(volts_per_div_10nv(s, channel).value_or(0)) * 1e-8;
  const double tdiv = static_cast<double>(time_per_div_tenth_ns(s).value_or(0)) * 1e-10;
  switch (setting) {
    // The ends at the input times the probe factor: a 10x probe gives 20 mV to 50 V with 0.5 V as
    // default.
    case Setting::volts_div: return {2e-3 * probe, 5 * probe, 50e-3 * probe};
    case Setting::position: return {-5, 5, 0};
    case Setting::offset: return {-5 * vdiv, 5 * vdiv, 0};
    case Setting::time_div: return {5e-9, 50, 25e-9};
    // Five divisions one way and 25 the other: at 1 ms a division, from -5 ms to 25 ms.
    case Setting::horizontal_position: return {-5 * tdiv, 25 * tdiv, 0};
    case Setting::trigger_level: {
      // The channel that trigger_level() answers for, so that the limits and the reading belong
      // together.
      const int ch = s.trigger_source == 1 ? 1 : 0;
      const double v = static_cast<double>(volts_per_div_10nv(s, ch).value_or(0)) * 1e-8;
      // The marker can move between values 2 at the top and 252 at the bottom. With ground at 102
      // that leaves 4 divisions above it and 6 below, so at 0.1 V a division the level runs from
      // -0.6 V to 0.4 V.
      const double above = (channel_fields(s, ch).position - 2) / 25.0;
      const double below = (252 - channel_fields(s, ch).position) / 25.0;
      return {-below * v, above * v, 0};
    }
    default: return {0, 0, 0};
  }
}

// Hands a setting to the server: refused at once offline (-240) or out of
// range (-222); otherwise the line pauses until it holds.
void start_set(Context& c, const SetRequest& request) {
  if (c.instrument.connection() == connection_offline)
    return c.fail(Error::hardware, "no instrument linked");
  // The request is checked against the state as it is now. A refusal carries its reason into the
  // error text, and out of range is told apart from a setting that conflicts with the others.
  Resolved r = resolve_setting(request, c.mirror().state);
  if (!r.goal)
    return c.fail(r.refusal == Refusal::out_of_range ? Error::data_out_of_range : Error::settings_conflict, r.why);
  c.set = std::move(r.goal);
}

// Handles a numeric setting: a keyword takes its value from range_of(), other text goes through
// quantity(). `unit` is the one unit a client may append, in capitals because the text is
// upper-cased before it is compared.
void set_number(Context& c, Setting setting, std::string_view unit) {
  if (!param_count(c, 1, 1)) return;
  const std::string& p = c.unit.params[0];
  const int ch = c.suffix - 1;
  const std::string up = upper(p);
  std::optional<double> v;
  if (matches(up, "MINimum")) v = range_of(setting, c.mirror().state, ch).min;
  else if (matches(up, "MAXimum")) v = range_of(setting, c.mirror().state, ch).max;
  else if (matches(up, "DEFault")) v = range_of(setting, c.mirror().state, ch).def;
  else v = quantity(p, unit);
  // The error quotes the parameter as the client wrote it, not the upper-cased copy.
  if (!v) return c.fail(Error::numeric_data, p);
  start_set(c, {setting, ch, *v});
}

// Handles a setting chosen by name. Without `values` the index in `choices` is the value sent;
// with them, several names can share one. NEGative is third in the slope list and sends 1.
// `values` must be as long as `choices`, since it is indexed without a check.
void set_choice(Context& c, Setting setting, std::initializer_list<std::string_view> choices,
                std::initializer_list<int> values = {}) {
  if (!param_count(c, 1, 1)) return;
  const int i = choice(c, c.unit.params[0], choices);
  if (i < 0) return;
  const int value = values.size() > 0 ? *(values.begin() + i) : i;
  start_set(c, {setting, c.suffix - 1, static_cast<double>(value)});
}

void set_display(Context& c) {
  if (!param_count(c, 1, 1)) return;
  const std::string up = upper(c.unit.params[0]);
  // Exactly these four spellings are taken; "1.0" or "2" is an illegal value.
  const int on = up == "ON" || up == "1" ? 1 : up == "OFF" || up == "0" ? 0 : -1;
  if (on < 0) return c.fail(Error::illegal_parameter_value, c.unit.params[0]);
  start_set(c, {Setting::display, c.suffix - 1, static_cast<double>(on)});
}

void set_probe(Context& c) {
  if (!param_count(c, 1, 1)) return;
  // "10" and "10X" both become index 1. The exact comparison of doubles works because the factors
  // are whole numbers. A number that is no factor, such as 20, is out of range; text that is no
  // number is a numeric error.
  const auto v = quantity(c.unit.params[0], "X");
  constexpr double factors[] = {1, 10, 100, 1000};
  for (int i = 0; i < 4; ++i)
    if (v && *v == factors[i]) return start_set(c, {Setting::probe, c.suffix - 1, static_cast<double>(i)});
  c.fail(v ? Error::data_out_of_range : Error::numeric_data, c.unit.params[0]);
}

// These settings need neither channel nor value, so both are sent as 0.
void set_run_state(Context& c, Setting setting) { start_set(c, {setting, 0, 0}); }

// The same three settings that the RUN, STOP and SINGle commands start.
void set_acquire_state(Context& c) {
  if (!param_count(c, 1, 1)) return;
  const int i = choice(c, c.unit.params[0], {"RUN", "STOP", "SINGle"});
  if (i >= 0) set_run_state(c, i == 0 ? Setting::run : i == 1 ? Setting::stop : Setting::single);
}

// ---- measurements ----

void measure_source(Context& c) {
  if (!param_count(c, 1, 1)) return;
  const int ch = channel_param(c, c.unit.params[0]);
  if (ch >= 0) c.session.measure_source = ch;
}
void measure_source_query(Context& c) { answer(c, c.session.measure_source == 1 ? "CHAN2" : "CHAN1"); }

// A channel given as parameter holds for this query alone and leaves the session's source as it
// was.
void measure(Context& c, MeasureKind kind) {
  if (!param_count(c, 0, 1)) return;
  int ch = c.session.measure_source;
  if (c.unit.params.size() == 1) {
    ch = channel_param(c, c.unit.params[0]);
    if (ch < 0) return;
  }
  const Mirror& m = c.mirror();
  // No usable record is not an error: the client gets the placeholder for a missing value, and
  // nothing is queued.
  if (!record_valid(m, ch)) return answer(c, std::string(no_value));
  answer_number(c, measure_value(kind, m.state, ch, m.trace(ch)));
}

// The readings by the mnemonics of their MEASure:<kind>? commands.
struct ReadingName {
  std::string_view mnemonic;
  Reading reading;
};
// Searched by measure_statistics(). MEASure:ALL? does not use this order.
constexpr ReadingName reading_names[] = {
    {"FREQuency", Reading::frequency}, {"PERiod", Reading::period},       {"RISetime", Reading::rise_time},
    {"FALLtime", Reading::fall_time},  {"PWIDth", Reading::pos_width},    {"NWIDth", Reading::neg_width},
    {"DUTYcycle", Reading::duty_cycle}, {"VRMS", Reading::rms},           {"VPP", Reading::peak_to_peak},
    {"VAVerage", Reading::mean},       {"VMAX", Reading::max},            {"VMIN", Reading::min},
};

// The channel of an optional CHANnel<n> parameter at `index`, or the
// measurement source; -1 with the error queued.
int measure_channel(Context& c, std::size_t index) {
  if (c.unit.params.size() <= index) return c.session.measure_source;
  return channel_param(c, c.unit.params[index]);
}

// current, mean, minimum, maximum, standard deviation (NR3) and count (NR1)
// since the statistics last started.
void measure_statistics(Context& c) {
  if (!param_count(c, 1, 2)) return;
  std::string up;
  for (char ch : c.unit.params[0]) up += static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 'a' + 'A' : ch);
  const ReadingName* name = nullptr;
  // The mnemonic is checked before the channel, so when both are wrong the error is about the
  // mnemonic.
  for (const ReadingName& n : reading_names)
    if (matches(up, n.mnemonic)) name = &n;
  if (name == nullptr) return c.fail(Error::illegal_parameter_value, c.unit.params[0]);
  const int ch = measure_channel(c, 1);
  if (ch < 0) return;
  const auto all = c.instrument.measurements();
  if (!all) return c.fail(Error::execution, "no statistics kept");
  const ChannelMeasurements& m = (*all)[static_cast<std::size_t>(ch)];
  const Statistics& s = m.of(name->reading);
  // With no readings counted, mean, extremes and deviation mean nothing. They go out as missing
  // values, and the answer still has six fields ending in a count of 0.
  const bool any = s.count > 0;
  // A channel switched off has no current reading, as MEASure:<kind>? says.
  const std::optional<double> current = m.on ? s.current : std::nullopt;
  auto valid = [&](double v) { return any ? std::optional<double>(v) : std::nullopt; };
  answer(c, nr3(current) + "," + nr3(valid(s.mean)) + "," + nr3(valid(s.min)) + "," + nr3(valid(s.max)) + "," +
                nr3(valid(s.deviation())) + "," + std::to_string(s.count));
}

void measure_statistics_reset(Context& c) { c.instrument.reset_measurements(); }

// Every reading of the latest record in the order of reading_infos.
void measure_all(Context& c) {
  if (!param_count(c, 0, 1)) return;
  const int ch = measure_channel(c, 0);
  if (ch < 0) return;
  const Mirror& m = c.mirror();
  // Left as initialised when the record is not valid, so the answer keeps its number of fields.
  ReadingValues values{};
  if (record_valid(m, ch)) values = read_all(m.state, ch, m.trace(ch));
  std::string out;
  for (std::size_t k = 0; k < values.size(); ++k) out += (k > 0 ? "," : "") + nr3(values[k]);
  answer(c, std::move(out));
}

// ---- waveforms ----

void waveform_source(Context& c) {
  // Separate from the measurement source: choosing one does not move the other.
  if (!param_count(c, 1, 1)) return;
  const int ch = channel_param(c, c.unit.params[0]);
  if (ch >= 0) c.session.waveform_source = ch;
}
void waveform_source_query(Context& c) { answer(c, c.session.waveform_source == 1 ? "CHAN2" : "CHAN1"); }

// points, x increment, x origin (the earliest sample's time after the
// trigger), y increment and y origin: byte i of WAVeform:DATA? was taken at
// x origin + i * x increment and stands for y origin + byte * y increment.
void waveform_preamble(Context& c) {
  const Mirror& m = c.mirror();
  const int ch = c.session.waveform_source;
  // The highest sample number is the earliest in time, so t0 belongs to the first byte
  // WAVeform:DATA? sends, and t1 - t0 is the step from one byte to the next.
  const auto t0 = sample_seconds_at(m.state, record_samples - 1);
  const auto t1 = sample_seconds_at(m.state, record_samples - 2);
  const auto v1 = sample_volts_10nv(m.state, ch, 1);
  const auto v2 = sample_volts_10nv(m.state, ch, 2);
  std::optional<double> xinc, yinc, yorigin;
  if (t0 && t1) xinc = *t1 - *t0;
  // The line through values 1 and 2 gives the step, and one step back from value 1 gives the
  // origin at byte 0. With 300 and 290 the step is -10 and the origin 310, all in units of 10 nV.
  if (v1 && v2) {
    yinc = static_cast<double>(*v2 - *v1) * 1e-8;
    yorigin = static_cast<double>(*v1 - (*v2 - *v1)) * 1e-8;
  }
  // An unknown scale leaves its fields as missing values; the five positions stay.
  answer(c, std::to_string(record_samples) + "," + nr3(xinc) + "," + nr3(t0) + "," + nr3(yinc) + "," +
                nr3(yorigin));
}

// Sends the stored record whether or not it is valid; a client can tell from WAVeform:COUNt? being
// 0 that none has arrived.
void waveform_data(Context& c) {
  const Mirror& m = c.mirror();
  const ChannelRecord& r = m.trace(c.session.waveform_source);
  std::string bytes(record_samples, '\0');
  // Turns the record round to send the earliest sample first and undoes its split into even and
  // odd halves. With 512 samples, the first byte sent is sample 511 from byte 511, the second is
  // sample 510 from byte 255.
  for (int i = 0; i < record_samples; ++i)
    bytes[static_cast<std::size_t>(i)] = static_cast<char>(r[record_byte(record_samples - 1 - i)]);
  answer(c, definite_block(bytes));
}

// The samples of WAVeform:DATA? in the same order, as numbers. A byte of 0 has no voltage and goes
// out as a missing value, so the positions still agree.
void waveform_volts(Context& c) {
  const Mirror& m = c.mirror();
  const int ch = c.session.waveform_source;
  const ChannelRecord& r = m.trace(ch);
  std::string out;
  // An estimate of 16 characters a value, to spare the string repeated growth; a longer text still
  // fits.
  out.reserve(record_samples * 16);
  for (int i = 0; i < record_samples; ++i) {
    if (i > 0) out += ',';
    out += nr3(volts(m.state, ch, r[record_byte(record_samples - 1 - i)]));
  }
  answer(c, std::move(out));
}

void waveform_count(Context& c) { answer(c, std::to_string(record_count(c.mirror(), c.session.waveform_source))); }

void waveform_wait(Context& c) {
  if (!param_count(c, 0, 1)) return;
  double seconds = 1;
  if (c.unit.params.size() == 1) {
    const auto v = parse_number(c.unit.params[0]);
    if (!v) return c.fail(Error::numeric_data, c.unit.params[0]);
    // The upper bound also keeps the result of lround() well within 32 bits.
    if (*v < 0 || *v * 1000 > max_wait_ms) return c.fail(Error::data_out_of_range, c.unit.params[0]);
    seconds = *v;
  }
  const int ch = c.session.waveform_source;
  // Carries the count as it stands now, so that a record arriving later shows as a different
  // count. 0.5 s becomes 500 ms. No answer is written here, as the result is not known yet.
  c.wait = Wait{ch, record_count(c.mirror(), ch), static_cast<std::uint32_t>(std::lround(seconds * 1000))};
}

// ---- screen ----

void display_data(Context& c) {
  if (!param_count(c, 0, 1)) return;
  Picture format = Picture::png;
  if (c.unit.params.size() == 1) {
    const int i = choice(c, c.unit.params[0], {"PNG", "BMP", "GIF", "JPEG", "JPG"});
    if (i < 0) return;
    format = i == 0 ? Picture::png : i == 1 ? Picture::bmp : i == 2 ? Picture::gif : Picture::jpeg;
  }
  // Set before encoding, so that a failed picture also ends the execute() call. A bad format name
  // has returned earlier and does not.
  c.pictured = true;
  const auto bytes = c.instrument.picture(format);
  if (!bytes) return c.fail(Error::execution, "the picture could not be encoded");
  answer(c, definite_block(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size())));
}

// ---- the tree ----

using Handler = std::function<void(Context&)>;

// One level of a header pattern. The name is a view, so the pattern must outlive the table; the
// string literals in commands() do.
struct Node {
  std::string_view name;
  bool optional = false;
  bool suffix = false;
};

// One entry of the table. A header with both a query and a command form has two entries with the
// same path.
struct Command {
  std::vector<Node> path;
  bool common = false;
  bool query = false;
  bool takes_params = false;  // for the -108 check of queries and commands without
  Handler run;
};

// "SYSTem:ERRor[:NEXT]" or "CHANnel#:SCALe" into nodes.
std::vector<Node> nodes_of(std::string_view pattern) {
  std::vector<Node> out;
  // Each pass consumes one node. An optional node must open with "[:", since a bare "[" is not
  // consumed and the loop would not end. "SYSTem:ERRor[:NEXT]" gives three nodes, the last
  // optional; "CHANnel#:SCALe" gives two, the first with a suffix.
  while (!pattern.empty()) {
    Node n;
    if (pattern.starts_with("[:")) {
      n.optional = true;
      pattern.remove_prefix(2);
    } else if (pattern.starts_with(":")) {
      pattern.remove_prefix(1);
    }
    std::size_t end = 0;
    while (end < pattern.size() && pattern[end] != ':' && pattern[end] != '[' && pattern[end] != ']' &&
           pattern[end] != '#')
      ++end;
    n.name = pattern.substr(0, end);
    pattern.remove_prefix(end);
    if (pattern.starts_with("#")) {
      n.suffix = true;
      pattern.remove_prefix(1);
    }
    if (pattern.starts_with("]")) pattern.remove_prefix(1);
    out.push_back(n);
  }
  return out;
}

// Built on the first call and kept for the life of the program. In the calls below the first flag
// says query, the second that parameters are allowed; how many is for the handler to check.
const std::vector<Command>& commands() {
  static const std::vector<Command> table = [] {
    std::vector<Command> t;
    auto common = [&](std::string_view name, bool query, bool params, Handler h) {
      // A common command is one node without the asterisk. The flag keeps it apart from a tree
      // header of the same name.
      t.push_back({{Node{name}}, true, query, params, std::move(h)});
    };
    auto add = [&](std::string_view pattern, bool query, bool params, Handler h) {
      t.push_back({nodes_of(pattern), false, query, params, std::move(h)});
    };
    common("IDN", true, false, idn);
    common("CLS", false, false, cls);
    common("ESE", false, true, ese);
    common("ESE", true, false, ese_query);
    common("ESR", true, false, esr_query);
    common("OPC", false, false, opc);
    common("OPC", true, false, opc_query);
    common("WAI", false, false, wai);
    common("STB", true, false, stb_query);
    common("RST", false, false, rst);
    add("SYSTem:ERRor[:NEXT]", true, false, error_query);
    add("SYSTem:ERRor:COUNt", true, false, error_count);
    add("SYSTem:VERSion", true, false, version_query);
    add("SYSTem:CONNection", true, false, connection_query);
    add("SYSTem:CONNection:CAUSe", true, false, connection_cause);
    add("SYSTem:LANGuage", true, false, language_query);
    add("SYSTem:COMMunicate", true, false, communicate_query);
    add("KEY", false, true, key);
    add("KNOB", false, true, knob);
    add("CHANnel#:DISPlay", true, false, channel_display);
    add("CHANnel#:SCALe", true, false, channel_scale);
    add("CHANnel#:OFFSet", true, false, channel_offset);
    add("CHANnel#:POSition", true, false, channel_position);
    add("CHANnel#:COUPling", true, false, channel_coupling);
    add("CHANnel#:PROBe", true, false, channel_probe);
    add("TIMebase:SCALe", true, false, timebase_scale);
    add("TIMebase:POSition", true, false, timebase_position);
    add("TRIGger:TYPE", true, false, trigger_type);
    add("TRIGger:SOURce", true, false, trigger_source);
    add("TRIGger:SLOPe", true, false, trigger_slope);
    add("TRIGger:MODE", true, false, trigger_mode);
    add("TRIGger:LEVel", true, false, trigger_level);
    add("ACQuire:STATe", true, false, acquire_state);
    add("MENU", true, false, menu_query);
    add("CHANnel#:DISPlay", false, true, set_display);
    add("CHANnel#:SCALe", false, true, [](Context& c) { set_number(c, Setting::volts_div, "V"); });
    add("CHANnel#:OFFSet", false, true, [](Context& c) { set_number(c, Setting::offset, "V"); });
    add("CHANnel#:POSition", false, true, [](Context& c) { set_number(c, Setting::position, "DIV"); });
    add("CHANnel#:COUPling", false, true,
        [](Context& c) { set_choice(c, Setting::coupling, {"DC", "AC", "GND"}); });
    add("CHANnel#:PROBe", false, true, set_probe);
    add("TIMebase:SCALe", false, true, [](Context& c) { set_number(c, Setting::time_div, "S"); });
    add("TIMebase:POSition", false, true, [](Context& c) { set_number(c, Setting::horizontal_position, "S"); });
    add("TRIGger:TYPE", false, true,
        [](Context& c) { set_choice(c, Setting::trigger_type, {"EDGE", "PULSe", "VIDeo"}); });
    add("TRIGger:SOURce", false, true, [](Context& c) {
      // Each channel has two spellings, so the index is no longer the value: CHAN2 is at index 3
      // and sends 1. The values are the positions of the names in trigger_source().
      set_choice(c, Setting::trigger_source, {"CHANnel1", "CHAN1", "CHANnel2", "CHAN2", "EXTernal", "EXT5", "ACLine"},
                 {0, 0, 1, 1, 2, 3, 4});
    });
    add("TRIGger:SLOPe", false, true, [](Context& c) {
      set_choice(c, Setting::trigger_slope, {"POSitive", "RISing", "NEGative", "FALLing"}, {0, 0, 1, 1});
    });
    add("TRIGger:MODE", false, true,
        [](Context& c) { set_choice(c, Setting::trigger_mode, {"AUTO", "NORMal"}); });
    add("TRIGger:LEVel", false, true, [](Context& c) { set_number(c, Setting::trigger_level, "V"); });
    add("ACQuire:STATe", false, true, set_acquire_state);
    add("RUN", false, false, [](Context& c) { set_run_state(c, Setting::run); });
    add("STOP", false, false, [](Context& c) { set_run_state(c, Setting::stop); });
    add("SINGle", false, false, [](Context& c) { set_run_state(c, Setting::single); });
    add("MENU", false, true, [](Context& c) {
      // The page numbers are those menu_query() reads back, with 13 for the trigger menu, which it
      // covers by its default.
      set_choice(c, Setting::menu, {"CH1", "MATH", "CH2", "TRIGger", "DISPlay", "ACQuire", "REF", "SETUPS", "MEASure"},
                 {5, 6, 7, 13, 15, 17, 21, 22, 116});
    });
    add("SYSTem:LANGuage", false, true,
        [](Context& c) { set_choice(c, Setting::language, {"CHINese", "ENGLish"}); });
    add("MEASure:SOURce", false, true, measure_source);
    add("MEASure:SOURce", true, false, measure_source_query);
    const std::pair<std::string_view, MeasureKind> kinds[] = {
        {"MEASure:FREQuency", MeasureKind::Frequency}, {"MEASure:PERiod", MeasureKind::Period},
        {"MEASure:RISetime", MeasureKind::RiseTime},   {"MEASure:FALLtime", MeasureKind::FallTime},
        {"MEASure:PWIDth", MeasureKind::PosWidth},     {"MEASure:NWIDth", MeasureKind::NegWidth},
        {"MEASure:VRMS", MeasureKind::Rms},            {"MEASure:VPP", MeasureKind::PeakToPeak},
        {"MEASure:VAVerage", MeasureKind::Mean},       {"MEASure:VMAX", MeasureKind::Max},
        {"MEASure:VMIN", MeasureKind::Min},
    };
    for (const auto& entry : kinds) {
      const MeasureKind kind = entry.second;  // clang 14 cannot capture a structured binding
      // Parameters are allowed because the query takes an optional channel, which measure()
      // checks.
      add(entry.first, true, true, [kind](Context& c) { measure(c, kind); });
    }
    add("MEASure:STATistics", true, true, measure_statistics);
    add("MEASure:STATistics:RESet", false, false, measure_statistics_reset);
    add("MEASure:ALL", true, true, measure_all);
    add("WAVeform:SOURce", false, true, waveform_source);
    add("WAVeform:SOURce", true, false, waveform_source_query);
    add("WAVeform:PREamble", true, false, waveform_preamble);
    add("WAVeform:DATA", true, false, waveform_data);
    add("WAVeform:DATA:VOLTs", true, false, waveform_volts);
    add("WAVeform:COUNt", true, false, waveform_count);
    add("WAVeform:WAIT", true, true, waveform_wait);
    add("DISPlay:DATA", true, true, display_data);
    return t;
  }();
  return table;
}

// Whether `header` from position i on matches `path` from node k on.
bool match_path(const std::vector<std::string>& header, std::size_t i, const std::vector<Node>& path,
                std::size_t k, int& suffix) {
  // Both sides must end together; a header with nodes left over is no match.
  if (k == path.size()) return i == header.size();
  const Node& n = path[k];
  if (i < header.size()) {
    int s = 1;
    // Tries the node first and, when the rest then fails, falls through to leaving an optional
    // node out. SYST:ERR? matches by skipping NEXT, while SYST:ERR:COUN? fails on that entry and
    // goes on to its own.
    if (matches(header[i], n.name, n.suffix ? &s : nullptr) && match_path(header, i + 1, path, k + 1, suffix)) {
      // Written only once the rest of the path has matched, so a failed attempt leaves the
      // caller's value alone.
      if (n.suffix) suffix = s;
      return true;
    }
  }
  return n.optional && match_path(header, i, path, k + 1, suffix);
}

// Puts a header back together for error texts, without its parameters.
std::string joined(const Unit& u) {
  std::string s = u.common ? "*" : "";
  for (std::size_t i = 0; i < u.header.size(); ++i) s += (i > 0 ? ":" : "") + u.header[i];
  return u.query ? s + "?" : s;
}

}  // namespace

// A number with an optional SI prefix and unit, as SCPI writes them
// ("500mV", "1 ms", "2.5E-3S", "1MA" for mega: M alone is milli); nothing
// when the text is none or carries another unit.
std::optional<double> quantity(std::string_view text, std::string_view unit) {
  // Blanks go and letters become capitals, so a prefix's case carries no meaning: "1 mV" and "1
  // MV" are both a millivolt.
  const std::string up = upper(text);
  std::size_t end = up.size();
  // The letters after the last digit: an exponent's E is followed by digits.
  while (end > 0 && up[end - 1] >= 'A' && up[end - 1] <= 'Z') --end;
  // "500MV" splits into 500 and "MV", and without the unit V the rest is M: 0.5. In "2.5E-3S" only
  // the S is cut off, because the exponent ends in a digit.
  std::string tail = up.substr(end);
  const auto number = parse_number(up.substr(0, end));
  if (!number) return std::nullopt;
  if (!unit.empty() && tail.ends_with(unit)) tail.resize(tail.size() - unit.size());
  struct Prefix {
    std::string_view name;
    double factor;
  };
  constexpr Prefix prefixes[] = {{"", 1},     {"G", 1e9},  {"MA", 1e6}, {"K", 1e3},
                                 {"M", 1e-3}, {"U", 1e-6}, {"N", 1e-9}, {"P", 1e-12}};
  // The whole rest has to equal a prefix. A wrong unit therefore fails: "5S" asked for in volts
  // leaves "S". The empty prefix covers a plain number.
  for (const Prefix& p : prefixes)
    if (tail == p.name) return *number * p.factor;
  return std::nullopt;
}

void ErrorQueue::push(Error e, std::string_view detail) {
  if (e == Error::none) return;
  // In a full queue the newest entry gives way to the overflow error and the older ones stay.
  // Further errors rewrite that same entry until the client reads one.
  if (entries_.size() >= capacity) {
    entries_.back() = std::to_string(static_cast<int>(Error::queue_overflow)) + ",\"" +
                      std::string(error_text(Error::queue_overflow)) + "\"";
    return;
  }
  std::string text = std::to_string(static_cast<int>(e)) + ",\"" + std::string(error_text(e));
  if (!detail.empty()) {
    text += ';';
    // The detail may quote what the client sent: keep it printable and
    // double its quotes, so the answer stays one valid string.
    for (char ch : detail.substr(0, 60)) {
      // As a plain char, a byte above 0x7F may be negative; the unsigned copy makes the range test
      // hold for it.
      const auto b = static_cast<unsigned char>(ch);
      if (ch == '"') text += "\"\"";
      else text += b >= 0x20 && b < 0x7F ? ch : '?';
    }
  }
  entries_.push_back(text + "\"");
}

std::string ErrorQueue::pop() {
  if (entries_.empty()) return "0,\"No error\"";
  std::string e = std::move(entries_.front());
  entries_.pop_front();
  return e;
}

// Does what Context::fail() does, for callers that have a session but no unit to run.
void report(Session& session, Error e, std::string_view detail) {
  session.errors.push(e, detail);
  session.esr = static_cast<std::uint8_t>(session.esr | esr_bit(e));
}

std::uint32_t record_count(const Mirror& mirror, int channel) {
  return channel == 1 ? mirror.versions.ch2_trace : mirror.versions.ch1_trace;
}

// Puts bytes into a SCPI definite-length block: the number of length digits, the length, then the
// bytes. 512 bytes start with "#3512", so a reader knows where the block ends even if it holds
// newlines or semicolons.
std::string definite_block(std::string_view bytes) {
  const std::string length = std::to_string(bytes.size());
  // Appended piece by piece: "#" + std::to_string(...) sets off GCC 12's
  // false overlap warning in an optimised build (its bug 105651).
  std::string out = "#";
  out += std::to_string(length.size());
  out += length;
  out.append(bytes);
  return out;
}

// Runs the units from `from` on. To resume a line, the caller passes the returned `next` and, in
// `answered`, the bytes already answered for it, so that the size limit covers the line as a
// whole.
Outcome execute(Session& session, Instrument& instrument, const ParsedLine& line, std::size_t from,
                std::size_t answered) {
  Outcome out;
  for (std::size_t u = from; u < line.units.size(); ++u) {
    const Unit& unit = line.units[u];
    Context c{session, instrument, unit};
    const Command* found = nullptr;
    bool header_known = false;
    for (const Command& cmd : commands()) {
      int suffix = 1;
      // The entries are tried in table order and the first that fits in kind, path and form is
      // taken. A path that fits in the other form only is remembered, so that the error can say
      // which part was wrong.
      if (cmd.common != unit.common) continue;
      if (!match_path(unit.header, 0, cmd.path, 0, suffix)) continue;
      header_known = true;
      if (cmd.query != unit.query) continue;
      found = &cmd;
      c.suffix = suffix;
      break;
    }
    if (found == nullptr) {
      c.fail(Error::undefined_header, header_known ? joined(unit) + " (query or command form)" : joined(unit));
    } else if (c.suffix < 1 || c.suffix > 2) {
      c.fail(Error::header_suffix_out_of_range, joined(unit));
    } else if (!found->takes_params && !unit.params.empty()) {
      c.fail(Error::parameter_not_allowed, joined(unit));
    } else {
      found->run(c);
    }
    // A query in error answers nothing, as IEEE 488.2 has it; its error is
    // in the queue.
    if (unit.query && !c.wait && !c.response.empty()) {
      // A separator is counted whenever something was answered before, in this call or an earlier
      // one. The code below writes it only between answers of this call.
      const bool first = !out.any_response && answered == 0;
      if (answered + out.response.size() + (first ? 0 : 1) + c.response.size() > max_answer_bytes) {
        // The answers so far stand; the rest of the line is not run.
        c.fail(Error::too_much_data, joined(unit) + " (a line answers at most 1 MiB)");
        // Pointing past the last unit keeps a resumed call from running the units that were
        // dropped.
        out.next = line.units.size();
        return out;
      }
      if (out.any_response) out.response += ';';
      out.response += c.response;
      out.any_response = true;
    }
    if (c.wait) {
      out.wait = c.wait;
      // The next unit, not this one: resuming here again would start the same wait anew.
      out.next = u + 1;
      return out;
    }
    if (c.set) {
      // Units after the set are held back, so that they see the instrument with the new setting.
      out.set = std::move(c.set);
      out.next = u + 1;
      return out;
    }
    // Stops after each picture, so a line asking for several encodes one in each call.
    if (c.pictured) {
      out.yielded = true;
      out.next = u + 1;
      return out;
    }
  }
  // The parse error is queued after the units before it have run, which keeps the queue in the
  // order of the line. When the last unit waits, sets or makes a picture, this point is reached
  // only if the caller resumes the line with `next` equal to the number of units.
  if (line.error != Error::none) {
    session.errors.push(line.error, line.detail);
    session.esr = static_cast<std::uint8_t>(session.esr | esr_bit(line.error));
  }
  out.next = line.units.size();
  return out;
}

}  // namespace vr::scpi
