#include "app/measure_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "formats/units.h"
#include "readouts/edges.h"

namespace vr {
namespace {

struct Prefix {
  int exponent;
  const char* name;
};
constexpr Prefix prefixes[] = {{9, "G"}, {6, "M"}, {3, "k"}, {0, ""}, {-3, "m"}, {-6, "µ"}, {-9, "n"}, {-12, "p"}};

// The exponent of the prefix for a magnitude: the largest whose unit it
// reaches (a value that rounds up to the next is moved there after rounding).
int prefix_for(double magnitude) {
  if (magnitude == 0) return 0;
  for (const Prefix& p : prefixes)
    if (magnitude >= std::pow(10.0, p.exponent) * (1 - 1e-12)) return p.exponent;
  return prefixes[std::size(prefixes) - 1].exponent;
}

const char* prefix_name(int exponent) {
  for (const Prefix& p : prefixes)
    if (p.exponent == exponent) return p.name;
  return "";
}

std::string fixed(double v, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, v);
  std::string out = text;
  // A value that rounds to zero has no sign.
  if (out.front() == '-' && out.find_first_not_of("-0.") == std::string::npos) out.erase(0, 1);
  return out;
}

std::string shortest(double v) {
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, v).ptr;
  return std::string(text, end);
}

}  // namespace

std::string measure_text(std::optional<double> value, std::string_view unit, double resolution) {
  if (!value || !std::isfinite(*value)) return "—";
  const double v = *value;
  const bool has_resolution = std::isfinite(resolution) && resolution > 0;
  const bool prefixed = unit != "%";
  // The decimal place of the last digit shown: that of half a step, as the
  // time readings lie on half samples (505 µs at 10 µs a sample).
  const int place = has_resolution ? static_cast<int>(std::floor(std::log10(resolution / 2) + 1e-9))
                    : v != 0       ? static_cast<int>(std::floor(std::log10(std::fabs(v)) + 1e-9)) - 3
                                   : -3;
  int exponent = prefixed ? prefix_for(std::max(std::fabs(v), has_resolution ? resolution : 0.0)) : 0;
  for (;;) {
    const int decimals = std::clamp(exponent - place, 0, 9);
    // A last digit above the prefix's unit (13 mV at a 40 mV step) is
    // rounded there: "10 mV", no digit the trace cannot give.
    const double shown = place > exponent ? std::round(v / std::pow(10.0, place)) * std::pow(10.0, place) : v;
    const std::string digits = fixed(shown / std::pow(10.0, exponent), decimals);
    // 999.96 k rounds to 1000.0 k: that is 1.000 M.
    if (prefixed && exponent < prefixes[0].exponent && std::fabs(std::atof(digits.c_str())) >= 1000) {
      exponent += 3;
      continue;
    }
    return digits + ' ' + prefix_name(exponent) + std::string(unit);
  }
}

double reading_resolution(Reading r, const InstrumentState& state, int channel, std::optional<double> period) {
  const double dt = sample_seconds(state.timebase_index).value_or(0);
  const bool has_period = period && std::isfinite(*period) && *period > 0;
  switch (r) {
    case Reading::frequency: return has_period ? dt / (*period * *period) : 0;
    case Reading::duty_cycle: return has_period ? 100 * dt / *period : 0;
    case Reading::period:
    case Reading::rise_time:
    case Reading::fall_time:
    case Reading::pos_width:
    case Reading::neg_width: return dt;
    case Reading::rms:
    case Reading::peak_to_peak:
    case Reading::mean:
    case Reading::max:
    case Reading::min: {
      // One level of the trace anywhere: the scale is linear in the value.
      const auto a = sample_volts_10nv(state, channel, 100), b = sample_volts_10nv(state, channel, 101);
      return a && b ? std::fabs(static_cast<double>(*a - *b)) * 1e-8 : 0;
    }
  }
  return 0;
}

std::string trend_csv(std::string_view reading, std::string_view unit, int channel,
                      const std::vector<TrendPoint>& points) {
  std::string out;
  out += "# reading: " + std::string(reading) + '\n';
  out += "# unit: " + std::string(unit) + '\n';
  out += std::string("# channel: ") + (channel == 1 ? "CH2" : "CH1") + '\n';
  out += "time (s)," + std::string(reading) + " (" + std::string(unit) + ")\n";
  for (const TrendPoint& p : points) out += shortest(p.seconds) + ',' + shortest(p.value) + '\n';
  return out;
}

}  // namespace vr
