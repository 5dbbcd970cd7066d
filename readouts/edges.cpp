// Edge counting, Frequency, Period and the time formatter.
#include "readouts/edges.h"

#include <array>

#include "readouts/channel_frame.h"
#include "readouts/digits.h"

namespace vr {
namespace {

// Turns a frame of samples into a number of whole cycles and the samples they span, sums both over
// frames, and draws the result as a frequency or a period. step_frequency and step_period both run
// through step_cycles, which gets its count from frame_edges, so one frame is counted once even
// when both kinds are shown, while each kind keeps its own totals. The two step tables, indexed by
// timebase step, supply scale and format. draw_time is also the last stage of the pulse timing
// kinds.
constexpr int last_timebase = 21;
constexpr std::uint8_t hysteresis = 5;
constexpr int first_search_end = 100;
constexpr int opposite_search_end = 120;

enum class Side : std::uint8_t { Band, Low, High };

// The band lies above mid only. With lo 50 and hi 150, mid is 100 and upper 105: 99 is Low, 100 to
// 105 are Band, 106 is High.
struct Levels {
  int mid;
  int upper;
  Side side(std::uint8_t v) const {
    if (v > upper) return Side::High;
    if (v < mid) return Side::Low;
    return Side::Band;
  }
};

struct Format {
  Layout layout;
  Unit unit;
};

// Frequency: K is one over a sample's duration in the group's unit.
struct FrequencyStep {
  std::uint32_t k;
  Format small;  // v < 10000
  Format large;  // v >= 10000, drawn as v / 10
};

constexpr Format f_ddd_d_mhz{Layout::ddd_d, Unit::MHz};
constexpr Format f_dd_dd_mhz{Layout::dd_dd, Unit::MHz};
constexpr Format f_d_ddd_mhz{Layout::d_ddd, Unit::MHz};
constexpr Format f_ddd_d_khz{Layout::ddd_d, Unit::kHz};
constexpr Format f_dd_dd_khz{Layout::dd_dd, Unit::kHz};
constexpr Format f_d_ddd_khz{Layout::d_ddd, Unit::kHz};
constexpr Format f_ddd_d_hz{Layout::ddd_d, Unit::Hz};

// Each k is the reciprocal of the same row in time_steps, so the two tables must change together:
// row 8 has 125000 units of 100 Hz, or 12.5 MHz, against 8 units of 10 ns, or 80 ns. A row left
// out would still compile and leave a k of 0 at the end.
constexpr std::array<FrequencyStep, last_timebase + 1> frequency_steps = {{
    // 10 kHz units
    {500000, f_dd_dd_mhz, f_ddd_d_mhz}, {250000, f_dd_dd_mhz, f_ddd_d_mhz},
    {100000, f_dd_dd_mhz, f_ddd_d_mhz}, {50000, f_dd_dd_mhz, f_ddd_d_mhz},
    {25000, f_dd_dd_mhz, f_ddd_d_mhz},
    // 1 kHz
    {125000, f_d_ddd_mhz, f_dd_dd_mhz}, {62500, f_d_ddd_mhz, f_dd_dd_mhz},
    {25000, f_d_ddd_mhz, f_dd_dd_mhz},
    // 100 Hz
    {125000, f_ddd_d_khz, f_d_ddd_mhz}, {50000, f_ddd_d_khz, f_d_ddd_mhz},
    {25000, f_ddd_d_khz, f_d_ddd_mhz},
    // 10 Hz
    {100000, f_dd_dd_khz, f_ddd_d_khz}, {50000, f_dd_dd_khz, f_ddd_d_khz},
    {25000, f_dd_dd_khz, f_ddd_d_khz},
    // 1 Hz
    {100000, f_d_ddd_khz, f_dd_dd_khz}, {50000, f_d_ddd_khz, f_dd_dd_khz},
    {25000, f_d_ddd_khz, f_dd_dd_khz},
    // 0.1 Hz
    {100000, f_ddd_d_hz, f_d_ddd_khz}, {50000, f_ddd_d_hz, f_d_ddd_khz},
    {25000, f_ddd_d_hz, f_d_ddd_khz}, {10000, f_ddd_d_hz, f_d_ddd_khz},
    {5000, f_ddd_d_hz, f_d_ddd_khz},
}};

// Time: m is a sample's duration in the unit of the value.
struct TimeStep {
  std::uint32_t m;
  Format format;
};

constexpr Format t_dd_dd_ns{Layout::dd_dd, Unit::ns};
constexpr Format t_ddd_d_ns{Layout::ddd_d, Unit::ns};
constexpr Format t_d_ddd_us{Layout::d_ddd, Unit::us};
constexpr Format t_dd_dd_us{Layout::dd_dd, Unit::us};
constexpr Format t_ddd_d_us{Layout::ddd_d, Unit::us};
constexpr Format t_d_ddd_ms{Layout::d_ddd, Unit::ms};
constexpr Format t_dd_dd_ms{Layout::dd_dd, Unit::ms};
constexpr Format t_ddd_d_ms{Layout::ddd_d, Unit::ms};

constexpr std::array<TimeStep, last_timebase + 1> time_steps = {{
    {20, t_dd_dd_ns}, {40, t_dd_dd_ns},                     // 10 ps
    {10, t_ddd_d_ns}, {20, t_ddd_d_ns}, {40, t_ddd_d_ns},   // 100 ps
    {8, t_d_ddd_us}, {16, t_d_ddd_us}, {40, t_d_ddd_us},    // 1 ns
    {8, t_dd_dd_us}, {20, t_dd_dd_us}, {40, t_dd_dd_us},    // 10 ns
    {10, t_ddd_d_us}, {20, t_ddd_d_us}, {40, t_ddd_d_us},   // 100 ns
    {10, t_d_ddd_ms}, {20, t_d_ddd_ms}, {40, t_d_ddd_ms},   // 1 us
    {10, t_dd_dd_ms}, {20, t_dd_dd_ms}, {40, t_dd_dd_ms},   // 10 us
    {10, t_ddd_d_ms}, {20, t_ddd_d_ms},                     // 100 us
}};

// The step whose box 2 draws its "ms" with the lowered "m".
constexpr std::uint8_t lowered_m_step = 14;
// Zero-based, as for_each_box passes it.
constexpr int lowered_m_box = 1;

// Bit i of mask selects box index i; bits from measure_box_count up are ignored.
void for_each_box(std::uint8_t mask, auto draw_box) {
  for (int i = 0; i < measure_box_count; ++i) {
    if ((mask & (1u << i)) != 0) draw_box(i);
  }
}

// An invalid result is cached too, so the flag, not the cycle count, tells whether the frame was
// counted. A flat frame gets zero cycles without a scan.
const EdgeCount& frame_edges(ChannelFrame& f) {
  if (!f.edges_counted) {
    f.edges = f.amplitude_ok ? count_edges(f.samples, f.ms.frame_min, f.ms.frame_max) : EdgeCount{};
    f.edges_counted = true;
  }
  return f.edges;
}

// The common step of Frequency and Period over their own phase and totals.
template <typename Draw>
void step_cycles(ChannelFrame& f, MeasureKind kind, std::uint16_t& cycles_total,
                 std::uint16_t& span_total, Draw draw) {
  const EdgeCount& r = frame_edges(f);
  if (r.cycles == 0) {
    // A frame without a cycle adds nothing; both totals are cleared together, since a span is only
    // meaningful with the cycles it belongs to.
    time_kind_invalid(f, kind, [&] { cycles_total = span_total = 0; });
    return;
  }
  // Summing first and dividing once weighs each frame by its cycles: 5 cycles over 200 samples and
  // 4 over 164 pool to 9 over 364.
  span_total = static_cast<std::uint16_t>(span_total + r.span);
  cycles_total = static_cast<std::uint16_t>(cycles_total + r.cycles);
  // The due check comes after this frame is added and before the phase advances, so the drawn
  // totals include the current frame.
  if (time_kind_due(f, kind)) {
    draw(f.ms.box_mask[static_cast<int>(kind)], cycles_total, span_total);
    cycles_total = span_total = 0;
  }
  time_kind_advance(f, kind);
}

}  // namespace

// With a square wave that is Low at 1..19, High at 20..39 and so on, the start is 20 and the later
// rises to High are 60, 100, 140, 180 and 220: 5 cycles over a span of 200.
EdgeCount count_edges(std::span<const std::uint8_t, measured_samples> s, std::uint8_t lo,
                      std::uint8_t hi) {
  if (hi <= lo || hi - lo <= 30) return {};
  const int mid = (lo + hi) / 2;
  const Levels levels{mid, mid + hysteresis};

  int i = 1;
  while (i <= first_search_end && levels.side(s[i]) == Side::Band) ++i;
  if (i > first_search_end) return {};

  // Start on the first sample of the opposite side: that is an edge of the
  // direction counted from there on.
  const Side from = levels.side(s[i]);
  const Side to = from == Side::High ? Side::Low : Side::High;
  int j = i;
  while (j <= opposite_search_end && levels.side(s[j]) != to) ++j;
  if (j > opposite_search_end) return {};

  const int start = j;
  // Starting in `to` keeps the start sample itself from counting; a cycle needs a return to `from`
  // first.
  Side state = to;
  int cycles = 0;
  int last = start;
  for (int n = start; n < measured_samples; ++n) {
    const Side side = levels.side(s[n]);
    // A band sample leaves the state alone, so an edge that lingers or jitters inside the band is
    // counted once.
    if (side == Side::Band) continue;
    if (state == from && side == to) {
      ++cycles;
      last = n;
    }
    state = side;
  }
  if (cycles == 0) return {};
  // The start is at least 2 and the last index at most 247, so both numbers fit in 8 bits.
  return {static_cast<std::uint8_t>(cycles), static_cast<std::uint8_t>(last - start)};
}

// At step 8 this is 8 * 0.01 us, or 80 ns.
std::optional<double> sample_seconds(std::uint8_t timebase_index) {
  if (timebase_index > last_timebase) return std::nullopt;
  const TimeStep& step = time_steps[timebase_index];
  return step.m * count_value(step.format.layout, step.format.unit);
}

void draw_frequency(Strip& strip, std::uint8_t mask, std::uint8_t timebase_index,
                    std::uint32_t v) {
  if (timebase_index > last_timebase) return;
  const FrequencyStep& step = frequency_steps[timebase_index];
  for_each_box(mask, [&](int box) {
    const int row = box_row(box);
    // Up to 65535, v / 10 is at most 6553 and fits four digits. The division truncates: 12345
    // units of 100 Hz become 1234, drawn as 1.234 MHz.
    if (v > 0xFFFF) {
      put_no_reading(strip, row);
    } else if (v < 10000) {
      put_readout(strip, row, step.small.layout, v, step.small.unit, Sign::None);
    } else {
      put_readout(strip, row, step.large.layout, v / 10, step.large.unit, Sign::None);
    }
  });
}

void draw_time(Strip& strip, std::uint8_t mask, std::uint8_t timebase_index, std::uint32_t a,
               std::uint32_t b) {
  if (timebase_index > last_timebase) return;
  const TimeStep& step = time_steps[timebase_index];
  for_each_box(mask, [&](int box) {
    const int row = box_row(box);
    if (b == 0) {
      put_no_reading(strip, row);
      return;
    }
    Unit unit = step.format.unit;
    if (timebase_index == lowered_m_step && box == lowered_m_box) unit = Unit::MsLow;
    // 500 samples over 10 cycles at step 8 give 500 * 8 / 10 = 400 units of 10 ns, drawn as 4.00
    // us. The product is formed in 64 bits because a * m can pass 32.
    const std::uint64_t value = std::uint64_t{a} * step.m / b;
    // Capping before the narrowing keeps a huge value from wrapping into a believable reading;
    // readout_max + 1 makes put_readout show the no-reading mark.
    put_readout(strip, row, step.format.layout,
                value > readout_max ? readout_max + 1 : static_cast<std::uint32_t>(value), unit,
                Sign::None);
  });
}

void step_frequency(ChannelFrame& f) {
  step_cycles(f, MeasureKind::Frequency, f.ms.freq_cycles_total, f.ms.freq_span_total,
              [&](std::uint8_t mask, std::uint32_t cycles, std::uint32_t span) {
                // Checked here as well as in draw_frequency, because the table is indexed before
                // that call.
                if (f.timebase_index > last_timebase) return;
                if (span == 0) {
                  draw_no_reading(mask, f.strip);
                  return;
                }
                const std::uint64_t k = frequency_steps[f.timebase_index].k;
                // 10 cycles over 500 samples at step 8 give 10 * 125000 / 500 = 2500 units of 100
                // Hz, drawn as 250.0 kHz.
                const std::uint64_t v = cycles * k / span;
                draw_frequency(f.strip, mask, f.timebase_index,
                               v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(v));
              });
}

void step_period(ChannelFrame& f) {
  // The period is the inverse ratio, so span goes in as the numerator and cycles as the divisor.
  step_cycles(f, MeasureKind::Period, f.ms.period_cycles_total, f.ms.period_span_total,
              [&](std::uint8_t mask, std::uint32_t cycles, std::uint32_t span) {
                draw_time(f.strip, mask, f.timebase_index, span, cycles);
              });
}

}  // namespace vr
