#include "app/waveform_export.h"

#include <cmath>
#include <span>

#include "app/image_file.h"
#include "menus/horizontal_status.h"
#include "render/rescale.h"
#include "render/status_layers.h"

namespace vr {
namespace {

constexpr int tenth_ns_decimals = 10;  // seconds
constexpr int ten_nv_decimals = 8;     // volts

// `v` / 10^decimals as a plain decimal, without trailing zeros.
std::string decimal(std::int64_t v, int decimals) {
  const bool negative = v < 0;
  const std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
  std::string digits = std::to_string(magnitude);
  const auto places = static_cast<std::size_t>(decimals);
  if (digits.size() <= places) digits.insert(0, places + 1 - digits.size(), '0');
  std::string out = digits.substr(0, digits.size() - places);
  std::string fraction = digits.substr(digits.size() - places);
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  if (!fraction.empty()) out += '.' + fraction;
  return negative && magnitude != 0 ? '-' + out : out;
}

// The probe's factor for codes 0..3 (1X to 1000X), 0 for any other code.
std::int64_t probe_factor(std::uint8_t probe) {
  constexpr std::int64_t factors[] = {1, 10, 100, 1000};
  return probe < 4 ? factors[probe] : 0;
}

}  // namespace

// Time of sample n, relative to the trigger point. With T the time per
// division (timebase_scale units of 5 ns, 50 tenths of a nanosecond each),
// a point (a 25th of a division) lasts 2 * scale tenths and a sample half
// of that, so sample n lies (250 - n) * scale tenths after the screen
// centre (x 138 is point 125, sample 250). The trigger point is the centre
// moved by the TP readout: TP = 40 * hpos_coarse +/- hpos_fine tenths (4 ns
// and 0.1 ns units; + when hpos_fine_sign equals hpos_coarse_sign), left of
// the centre when hpos_coarse_sign is non-zero, so the centre then lies TP
// after the trigger, and TP before it otherwise:
//   t(n) = (250 - n) * scale + (hpos_coarse_sign != 0 ? TP : -TP).
std::optional<std::int64_t> sample_time_tenth_ns(const InstrumentState& s, int n) {
  const std::optional<float> scale = timebase_scale_of(s.timebase_index);
  if (!scale) return std::nullopt;
  const std::int64_t fine = s.hpos_fine_sign == s.hpos_coarse_sign ? s.hpos_fine : -std::int64_t{s.hpos_fine};
  const std::int64_t tp = 40 * std::int64_t{s.hpos_coarse} + fine;
  const auto per_sample = static_cast<std::int64_t>(std::llround(static_cast<double>(*scale)));
  return (250 - n) * per_sample + (s.hpos_coarse_sign != 0 ? tp : -tp);
}

// A value v lies (position - v) / 25 divisions above the channel's ground
// level (larger values are lower). The status line's volts/div is
// d * multiplier / divisor millivolts, at the input: the probe's factor
// scales it to the probe tip. In units of 10 nV:
//   (position - v) * d * multiplier * probe * 100000 / (25 * divisor),
// exact, since the divisor (1, 10 or 100) divides 4000.
std::optional<std::int64_t> sample_volts_10nv(const InstrumentState& s, int channel, std::uint8_t value) {
  if (value == 0) return std::nullopt;
  const bool two = channel == 1;
  const VoltsFormat f = volts_per_div_format(two ? s.ch2_vdiv_index : s.ch1_vdiv_index,
                                             (two ? s.ch2_vdiv_decade_down : s.ch1_vdiv_decade_down) != 0);
  const std::int64_t probe = probe_factor(two ? s.ch2_probe : s.ch1_probe);
  if (f.field == VoltsField::none || probe == 0 || f.divisor == 0) return std::nullopt;
  const std::int64_t above = std::int64_t{two ? s.ch2_position : s.ch1_position} - value;
  const std::int64_t digits = two ? s.ch2_vdiv_mantissa : s.ch1_vdiv_mantissa;
  return above * digits * f.multiplier * probe * 4000 / f.divisor;
}

bool channel_exported(const InstrumentState& s, int channel) {
  const bool spectrum = s.math_setting == 3 || s.math_setting == 4;
  return !spectrum && (channel == 1 ? s.ch2_display_on : s.ch1_display_on) != 0;
}

std::string waveform_csv(const InstrumentState& s, const ChannelRecord& ch1, const ChannelRecord& ch2) {
  const ChannelRecord* records[] = {&ch1, &ch2};
  const bool shown[] = {channel_exported(s, 0), channel_exported(s, 1)};
  std::string out = "time (s)";
  if (shown[0]) out += ",CH1 (V)";
  if (shown[1]) out += ",CH2 (V)";
  out += '\n';
  out.reserve(out.size() + static_cast<std::size_t>(record_samples) * 40);
  for (int n = record_samples - 1; n >= 0; --n) {
    if (const auto t = sample_time_tenth_ns(s, n)) out += decimal(*t, tenth_ns_decimals);
    for (int ch = 0; ch < 2; ++ch) {
      if (!shown[ch]) continue;
      out += ',';
      if (const auto v = sample_volts_10nv(s, ch, record_sample(*records[ch], n))) out += decimal(*v, ten_nv_decimals);
    }
    out += '\n';
  }
  return out;
}

std::uint32_t export_waveform(const Mirror& mirror, const std::string& path) {
  const std::string text = waveform_csv(mirror.state, mirror.ch1_trace, mirror.ch2_trace);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const int err = replace_file(path, std::span<const std::uint8_t>(bytes, text.size()));
  return err == 0 ? save_ok : code_for_errno(err);
}

std::string export_failure_text(std::uint32_t code) { return failure_text("Export data failed", code); }

std::string export_failure_text(std::uint32_t code, std::string_view path) {
  return failure_text("Export data failed", code, path);
}

}  // namespace vr
