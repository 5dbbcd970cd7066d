/*
 * Converts between instrument settings and the text a user reads and types. Going out,
 * current_value_text takes the raw value for the choice, scales it to volts, seconds or divisions
 * and has set_value_text format it. Coming in, read_set_value parses typed text into a request for
 * the same setting and channel. No state is kept, and a value that cannot be shown or read comes
 * back as an empty string or nullopt.
 */
#include "app/set_value.h"

#include <charconv>
#include <cmath>

#include "formats/units.h"
#include "menus/horizontal_status.h"
#include "remote/scpi_commands.h"

namespace vr {

std::string set_value_text(double value, std::string_view unit) {
  struct Prefix {
    double factor;
    std::string_view name;
  };
  constexpr Prefix prefixes[] = {{1, ""}, {1e-3, "m"}, {1e-6, "u"}, {1e-9, "n"}};
  Prefix p = prefixes[0];
  if (!unit.empty() && value != 0)
    for (const Prefix& q : prefixes) {
      p = q;
      // The cut lies just under the factor, so 0.9996 V reads "1V" while 0.9994 V reads "999.4mV";
      // a value below all the cuts keeps n.
      if (std::abs(value) >= q.factor * 0.9995) break;
    }
  // Four significant digits, trailing zeros dropped; to_chars, not printf,
  // whatever the user's decimal mark.
  const double scaled = value / p.factor;
  // Clamped to 1 so that zero never reaches log10 and small values get three decimals; 500 gets
  // one, 2000 none.
  const double magnitude = std::abs(scaled) < 1 ? 1 : std::abs(scaled);
  const int decimals = std::max(0, 3 - static_cast<int>(std::floor(std::log10(magnitude))));
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, scaled, std::chars_format::fixed, decimals);
  std::string out(buf, r.ptr);
  if (out.find('.') != std::string::npos) {
    while (out.back() == '0') out.pop_back();
    if (out.back() == '.') out.pop_back();
  }
  // A tiny negative such as -0.0001 divisions prints as "-0.000" and is trimmed to this.
  if (out == "-0") out = "0";
  return out + std::string(p.name) + std::string(unit);
}

std::string current_value_text(const SetValueChoice& choice, const InstrumentState& s) {
  const int ch = choice.channel == 1 ? 1 : 0;
  const auto volts = [](std::optional<std::int64_t> v) {
    return v ? std::optional<double>(static_cast<double>(*v) * 1e-8) : std::nullopt;
  };
  std::optional<double> v;
  switch (choice.setting) {
    case Setting::volts_div: v = volts(volts_per_div_10nv(s, ch)); break;
    // Divisions above the screen centre, whose trace value is 127.
    case Setting::position: v = (127 - channel_fields(s, ch).position) / 25.0; break;
    case Setting::time_div: {
      const auto scale = timebase_scale_of(s.timebase_index);
      if (scale) v = static_cast<double>(*scale) * 5e-9;
      break;
    }
    case Setting::horizontal_position: {
      // The time of the screen centre (sample 250) after the trigger.
      const auto t = sample_time_tenth_ns(s, 250);
      if (t) v = static_cast<double>(*t) * 1e-10;
      break;
    }
    case Setting::trigger_level: {
      // The trigger source picks the channel and so the volts scale, not the choice.
      const int tch = s.trigger_source == 1 ? 1 : 0;
      const int level = channel_fields(s, tch).trigger_level;
      if (level >= 1 && level <= 255) v = volts(sample_volts_10nv(s, tch, static_cast<std::uint8_t>(level)));
      break;
    }
    default: break;
  }
  return v ? set_value_text(*v, choice.unit) : std::string();
}

std::optional<SetRequest> read_set_value(const SetValueChoice& choice, std::string_view text) {
  std::string unit;
  // Uppercased in ASCII, whatever the locale: "s" is passed on as "S", no unit as "DIV".
  for (char c : choice.unit.empty() ? std::string_view("div") : choice.unit)
    unit += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  const auto v = scpi::quantity(text, unit);
  if (!v) return std::nullopt;
  return SetRequest{choice.setting, choice.channel, *v};
}

}  // namespace vr
