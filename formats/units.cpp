#include "formats/units.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "menus/horizontal_status.h"
#include "render/spectrum.h"
#include "render/status_layers.h"

namespace vr {

std::string plain_decimal(std::int64_t v, int decimals) {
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

std::int64_t probe_factor(std::uint8_t probe) {
  constexpr std::int64_t factors[] = {1, 10, 100, 1000};
  return probe < 4 ? factors[probe] : 0;
}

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
  const auto c = channel_fields(s, channel);
  const VoltsFormat f = volts_per_div_format(c.vdiv_index, c.vdiv_decade_down != 0);
  const std::int64_t probe = probe_factor(c.probe);
  if (f.field == VoltsField::none || probe == 0 || f.divisor == 0) return std::nullopt;
  const std::int64_t above = std::int64_t{c.position} - value;
  const std::int64_t digits = c.vdiv_mantissa;
  return above * digits * f.multiplier * probe * 4000 / f.divisor;
}

std::optional<std::int64_t> column_time_tenth_ns(const InstrumentState& s, int x) {
  return sample_time_tenth_ns(s, 2 * (263 - x));
}

std::optional<std::int64_t> row_volts_10nv(const InstrumentState& s, int channel, int y) {
  if (y < 0 || y > 239) return std::nullopt;
  return sample_volts_10nv(s, channel, static_cast<std::uint8_t>(y + 9));
}

bool channel_exported(const InstrumentState& s, int channel) {
  return !spectrum_view(s) && channel_fields(s, channel).display_on != 0;
}

bool spectrum_view(const InstrumentState& s) { return s.math_setting == 3 || s.math_setting == 4; }

// The status line's volts/div is d * multiplier / divisor mV at the input;
// in 10 nV at the probe tip: d * multiplier * probe * 100000 / divisor.
std::optional<std::int64_t> volts_per_div_10nv(const InstrumentState& s, int channel) {
  const auto c = channel_fields(s, channel);
  const VoltsFormat f = volts_per_div_format(c.vdiv_index, c.vdiv_decade_down != 0);
  const std::int64_t probe = probe_factor(c.probe);
  if (f.field == VoltsField::none || probe == 0 || f.divisor == 0) return std::nullopt;
  const std::int64_t digits = c.vdiv_mantissa;
  return digits * f.multiplier * probe * 100000 / f.divisor;
}

// A division is 50 tenths of a nanosecond per scale unit.
std::optional<std::int64_t> time_per_div_tenth_ns(const InstrumentState& s) {
  const std::optional<float> scale = timebase_scale_of(s.timebase_index);
  if (!scale) return std::nullopt;
  return static_cast<std::int64_t>(std::llround(static_cast<double>(*scale))) * 50;
}

// The screen shapes a magnitude d before its logarithm (small ones are
// lifted to 0.01, large ones doubled) and draws a factor of 10 as 20 dB.
std::vector<SpectrumBin> spectrum_bins(const InstrumentState& s, const FftRecord& record) {
  std::vector<SpectrumBin> out;
  auto work = std::make_unique<FftWork>();
  if (!window_fft_record(record, s.fft_window_index, *work)) return out;
  fft_magnitudes(*work);
  const FftScale scale = fft_scale_of(s);
  if (scale.bin_step <= 0) return out;
  const double hz_per_bin = 10.0 * scale.hz_per_div / scale.bin_step;
  const int from = std::max(0, int{scale.first_bin});
  const int to = std::min(fft_bins - 1, scale.first_bin + scale.bin_step);
  for (int bin = from; bin <= to; ++bin) {
    double d = (*work)[static_cast<std::size_t>(bin)];
    if (!(d >= 0.01)) d = 0.01;
    else if (d > 0.5) d = 2.0 * d;
    else d = d * ((d - 0.01) / 0.49 + 1.0);
    const auto shaped = static_cast<float>(d);
    out.push_back({bin, bin * hz_per_bin, 20.0 * std::log10(static_cast<double>(shaped))});
  }
  return out;
}

}  // namespace vr
