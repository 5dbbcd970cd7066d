// The voltage kinds.
#include "readouts/voltage.h"

#include <array>

#include "readouts/channel_frame.h"

namespace vr {
namespace {

// Families are named by the value of one unit of N at 1X; each probe decade
// moves the point one place or changes the unit.
enum class Family : std::uint8_t { uV10, uV100, mV1, mV10 };

struct Format {
  Layout layout;
  Unit unit;
};

// [family][probe]
constexpr std::array<std::array<Format, 4>, 4> formats = {{
    {{{Layout::dd_dd, Unit::mV}, {Layout::ddd_d, Unit::mV}, {Layout::d_ddd, Unit::V}, {Layout::dd_dd, Unit::V}}},
    {{{Layout::ddd_d, Unit::mV}, {Layout::d_ddd, Unit::V}, {Layout::dd_dd, Unit::V}, {Layout::ddd_d, Unit::V}}},
    {{{Layout::d_ddd, Unit::V}, {Layout::dd_dd, Unit::V}, {Layout::ddd_d, Unit::V}, {Layout::d_ddd, Unit::kV}}},
    {{{Layout::dd_dd, Unit::V}, {Layout::ddd_d, Unit::V}, {Layout::d_ddd, Unit::kV}, {Layout::dd_dd, Unit::kV}}},
}};

struct Step {
  Family family;
  bool reads_decade_down;  // steps 3, 6, 9: the mantissa may be a decade lower
};

// Index 0 unused: steps run 1..11.
constexpr std::array<Step, 12> steps = {{
    {Family::uV10, false},
    {Family::uV10, false}, {Family::uV10, false},
    {Family::uV100, true}, {Family::uV100, false}, {Family::uV100, false},
    {Family::mV1, true}, {Family::mV1, false}, {Family::mV1, false},
    {Family::mV10, true}, {Family::mV10, false}, {Family::mV10, false},
}};

// Sign and level of an averaged sample against the 0 V level.
void draw_level_against_zero(ChannelFrame& f, MeasureKind kind, std::uint16_t average) {
  // Comparing before subtracting keeps the unsigned level from wrapping. With 0 V at 127, an
  // average of 150 draws level 23 with a minus; an average of exactly 127 draws 0 without one.
  const std::uint8_t p = f.volts.position;
  const bool negative = average > p;  // below 0 V: a larger sample is lower
  const std::uint32_t level = negative ? average - p : p - average;
  draw_voltage(f.strip, f.volts, f.ms.box_mask[static_cast<int>(kind)], level, negative);
}

// The step functions add their frame before asking this; the other way round, the frame that draws
// would be left out of its own average.
bool drawing_frame(const ChannelFrame& f) { return f.ms.volt_phase == 3; }

}  // namespace

// Any channel number other than 1 gives the first channel's settings.
VoltageSettings voltage_settings(const InstrumentState& s, int channel) {
  if (channel == 1) {
    return {s.ch2_position, s.ch2_vdiv_index, s.ch2_vdiv_mantissa, s.ch2_vdiv_decade_down, s.ch2_probe};
  }
  return {s.ch1_position, s.ch1_vdiv_index, s.ch1_vdiv_mantissa, s.ch1_vdiv_decade_down, s.ch1_probe};
}

void draw_voltage(Strip& strip, const VoltageSettings& settings, std::uint8_t mask,
                  std::uint32_t level, bool negative) {
  // Both values index the tables below, so this check has to come first.
  if (settings.vdiv_index < 1 || settings.vdiv_index > 11 || settings.probe > 3) return;
  const Step step = steps[settings.vdiv_index];
  // A division is 25 steps, so level 25 at mantissa 500 gives 25 * 500 / 25 = 500 counts. With
  // decade_down in force the divisor 250 makes that 50. Multiplying first means only the final
  // count is truncated.
  const std::uint32_t divisor = step.reads_decade_down && settings.decade_down != 0 ? 250 : 25;
  const std::uint32_t n = level * settings.mantissa / divisor;
  const Format fmt = formats[static_cast<int>(step.family)][settings.probe];
  for (int i = 0; i < measure_box_count; ++i) {
    if ((mask & (1u << i)) == 0) continue;
    put_readout(strip, box_row(i), fmt.layout, n, fmt.unit, negative ? Sign::Minus : Sign::Blank);
  }
}

std::optional<double> level_volts(const VoltageSettings& settings) {
  if (settings.vdiv_index < 1 || settings.vdiv_index > 11 || settings.probe > 3) return std::nullopt;
  const Step step = steps[settings.vdiv_index];
  const double divisor = step.reads_decade_down && settings.decade_down != 0 ? 250 : 25;
  const Format fmt = formats[static_cast<int>(step.family)][settings.probe];
  // Kept in floating point, since a step need not be a whole count: mantissa 500 gives 20 counts a
  // step, but 200 with divisor 250 gives 0.8.
  return settings.mantissa / divisor * count_value(fmt.layout, fmt.unit);
}

void step_peak_to_peak(ChannelFrame& f) {
  auto& ms = f.ms;
  ms.peak_acc = static_cast<std::uint16_t>(ms.peak_acc + (ms.frame_max - ms.frame_min));
  if (!drawing_frame(f)) return;
  const std::uint32_t level = ms.peak_acc / 4u;
  // The 2 left behind is half the divisor, so the next division by 4 rounds to nearest: frames of
  // 10, 10, 11 and 11 sum to 42, and 44 / 4 gives 11.
  ms.peak_acc = 2;
  draw_voltage(f.strip, f.volts, ms.box_mask[static_cast<int>(MeasureKind::PeakToPeak)], level, false);
}

void step_max(ChannelFrame& f) {
  auto& ms = f.ms;
  // The highest voltage is the smallest sample, so the maximum pools frame_min and step_min pools
  // frame_max.
  ms.max_acc = static_cast<std::uint16_t>(ms.max_acc + ms.frame_min);
  if (!drawing_frame(f)) return;
  const auto average = static_cast<std::uint16_t>(ms.max_acc / 4u);
  ms.max_acc = 2;
  draw_level_against_zero(f, MeasureKind::Max, average);
}

void step_min(ChannelFrame& f) {
  auto& ms = f.ms;
  ms.min_acc = static_cast<std::uint16_t>(ms.min_acc + ms.frame_max);
  if (!drawing_frame(f)) return;
  const auto average = static_cast<std::uint16_t>(ms.min_acc / 4u);
  ms.min_acc = 2;
  draw_level_against_zero(f, MeasureKind::Min, average);
}

void step_rms(ChannelFrame& f) {
  auto& ms = f.ms;
  const int p = f.volts.position;
  std::uint32_t sum = 0;
  // Deviations are taken from the 0 V position, not from the mean, so a steady offset counts
  // towards the result.
  for (const std::uint8_t s : f.samples) {
    const int d = s - p;
    sum += static_cast<std::uint32_t>(d * d);
  }
  ms.rms_acc += sum;
  if (!drawing_frame(f)) return;
  const std::uint32_t q = ms.rms_acc / (4u * measured_samples);
  ms.rms_acc = 0;
  // Integer square root, truncated: exact where a float root could round up.
  std::uint32_t root = 0;
  // Tries bits from high to low and keeps those whose square still fits: q = 10 rejects 4, keeps
  // 2, then keeps 1 for a root of 3. Starting at bit 15 holds trial * trial within 32 bits.
  for (std::uint32_t bit = 1u << 15; bit != 0; bit >>= 1) {
    const std::uint32_t trial = root | bit;
    if (trial * trial <= q) root = trial;
  }
  draw_voltage(f.strip, f.volts, ms.box_mask[static_cast<int>(MeasureKind::Rms)], root, false);
}

void step_mean(ChannelFrame& f) {
  auto& ms = f.ms;
  // Half the divisor, so the frame's own mean is rounded to nearest before it joins the pool,
  // which rounds again.
  std::uint32_t sum = measured_samples / 2;
  for (const std::uint8_t s : f.samples) sum += s;
  ms.mean_acc = static_cast<std::uint16_t>(ms.mean_acc + sum / measured_samples);
  if (!drawing_frame(f)) return;
  const auto average = static_cast<std::uint16_t>(ms.mean_acc / 4u);
  ms.mean_acc = 2;
  draw_level_against_zero(f, MeasureKind::Mean, average);
}

}  // namespace vr
