// The measurement panel: box assignments, the per-frame order of the kinds
// and the no-reading mark.
#include "readouts/measure.h"

#include "readouts/channel_frame.h"
#include "readouts/digits.h"
#include "readouts/edges.h"
#include "readouts/pulse.h"
#include "readouts/voltage.h"

namespace vr {
namespace {

// Runs the measurements of one channel on one frame and keeps the box assignments they draw into.
// reset_measurements has to come first, since the masks start at zero and a kind with an empty
// mask is skipped. measure_frame then finds the extremes once, bundles them with the samples,
// strip and settings in a ChannelFrame, and passes that to the step of each enabled kind.
static_assert(channel_record_bytes >= measured_samples);

bool enabled(const ChannelMeasureState& ms, MeasureKind kind) {
  return ms.box_mask[static_cast<int>(kind)] != 0;
}

// Frame extremes are left alone because measure_frame writes them before any step runs. A seed of
// 2 rounds a sum over four: 10, 10, 11 and 11 give 44 / 4 = 11.
void reset_channel(ChannelMeasureState& ms) {
  ms.box_mask = {};
  ms.volt_phase = 0;
  ms.time_phase = {};
  ms.peak_acc = ms.max_acc = ms.min_acc = ms.mean_acc = 2;
  ms.rms_acc = 0;
  ms.freq_cycles_total = ms.freq_span_total = 0;
  ms.period_cycles_total = ms.period_span_total = 0;
  ms.rise_total = ms.fall_total = ms.pos_width_total = ms.neg_width_total = 2;
}

}  // namespace

void reset_measurements(Measurements& m, const InstrumentState& state) {
  for (auto& ms : m.channel) reset_channel(ms);
  for (int i = 0; i < measure_box_count; ++i) {
    const std::uint8_t kind = state.measure_box_kind[i];
    const std::uint8_t source = state.measure_box_source[i];
    if (kind < 1 || kind >= measure_kind_count || source > 1) continue;
    // Boxes with the same kind and source share one mask: boxes 1 and 3 give 5, so the kind is
    // measured once and drawn twice.
    m.channel[source].box_mask[kind] = static_cast<std::uint8_t>(m.channel[source].box_mask[kind] | (1u << i));
  }
}

void measure_frame(Measurements& m, int channel, const InstrumentState& state,
                   const ChannelRecord& record) {
  if (channel != 0 && channel != 1) return;
  ChannelMeasureState& ms = m.channel[channel];
  // The static_assert above guarantees that the record holds this many bytes.
  const std::span<const std::uint8_t, measured_samples> samples(record.data(), measured_samples);

  const FrameExtremes e = frame_extremes(samples);
  ms.frame_max = e.hi;
  ms.frame_min = e.lo;

  ChannelFrame f{ms,
                 channel == 0 ? m.ch1_measure_panel : m.ch2_measure_panel,
                 samples,
                 voltage_settings(state, channel),
                 state.timebase_index,
                 e.amplitude_ok()};

  if (enabled(ms, MeasureKind::PeakToPeak)) step_peak_to_peak(f);
  if (enabled(ms, MeasureKind::Max)) step_max(f);
  if (enabled(ms, MeasureKind::Min)) step_min(f);
  if (enabled(ms, MeasureKind::Rms)) step_rms(f);
  if (enabled(ms, MeasureKind::Mean)) step_mean(f);

  if (enabled(ms, MeasureKind::Frequency)) step_frequency(f);
  if (enabled(ms, MeasureKind::Period)) step_period(f);
  if (enabled(ms, MeasureKind::RiseTime)) step_rise(f);
  if (enabled(ms, MeasureKind::FallTime)) step_fall(f);
  if (enabled(ms, MeasureKind::PosWidth)) step_pos_width(f);
  if (enabled(ms, MeasureKind::NegWidth)) step_neg_width(f);

  // Advanced once, after all voltage kinds have run, so they see the same phase within a frame.
  ms.volt_phase = static_cast<std::uint8_t>((ms.volt_phase + 1) % 4);
}

void draw_no_reading(std::uint8_t mask, Strip& strip) {
  // A mask of 5 marks rows 48 and 128.
  for (int i = 0; i < measure_box_count; ++i) {
    if ((mask & (1u << i)) != 0) put_no_reading(strip, box_row(i));
  }
}

}  // namespace vr
