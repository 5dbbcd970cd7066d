// The automatic measurements of the MEASURE menu, drawn into the two
// readout strips.
//
// Each soft-key box shows one measurement kind of one channel. The render
// thread calls reset_measurements() for every decoded state block and
// measure_frame() once per displayed channel for every new frame of trace
// data; readings are pooled over four frames and drawn into the channel's
// strip at the box's readout row. Everything here runs on the render thread
// and allocates nothing; no byte of the settings or the samples can make it
// write outside a strip or index past a table.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "link/instrument_state.h"
#include "link/mirror.h"
#include "screen/canvas.h"

namespace vr {

// Measurement code of a soft-key box, as the state block carries it; codes
// above 11 are treated like Off.
enum class MeasureKind : std::uint8_t {
  Off = 0,
  Frequency = 1,
  Period = 2,
  RiseTime = 3,
  FallTime = 4,
  PosWidth = 5,
  NegWidth = 6,
  Rms = 7,
  PeakToPeak = 8,
  Mean = 9,
  Max = 10,
  Min = 11,
};

inline constexpr int measure_kind_count = 12;
inline constexpr int measure_box_count = 5;
inline constexpr int measured_samples = 248;  // samples 0..247 are on screen

// The highest and lowest sample of a frame. The time kinds give no reading
// for a frame of 10 steps or less from lowest to highest.
struct FrameExtremes {
  std::uint8_t hi = 0;
  std::uint8_t lo = 0;
  bool amplitude_ok() const { return hi - lo > 10; }
};
inline FrameExtremes frame_extremes(std::span<const std::uint8_t, measured_samples> samples) {
  FrameExtremes e{samples[0], samples[0]};
  for (const std::uint8_t s : samples) {
    if (s > e.hi) e.hi = s;
    if (s < e.lo) e.lo = s;
  }
  return e;
}

// time_phase has one entry per time kind, Frequency first.
inline constexpr int time_kind_count = 6;
inline constexpr int time_slot(MeasureKind k) { return static_cast<int>(k) - 1; }

// time_phase while the box shows the no-reading mark (bit 7 set).
inline constexpr std::uint8_t no_reading_phase = 128;

// Per-channel measurement state. All zero at render start, so nothing is
// measured before the first reset_measurements().
struct ChannelMeasureState {
  // Boxes showing each kind for this channel: bit i stands for box i + 1.
  std::array<std::uint8_t, measure_kind_count> box_mask{};
  std::uint8_t frame_max = 0;  // largest sample of the frame: lowest voltage
  std::uint8_t frame_min = 0;  // smallest sample: highest voltage
  std::uint8_t volt_phase = 0;  // 0..3, shared by the voltage kinds

  // Voltage sums over the four frames; the 16-bit ones start at 2 so that
  // sum / 4 rounds.
  std::uint16_t peak_acc = 0;
  std::uint16_t max_acc = 0;
  std::uint16_t min_acc = 0;
  std::uint16_t mean_acc = 0;
  std::uint32_t rms_acc = 0;

  // 0..3 while collecting valid frames, no_reading_phase while the mark shows.
  std::array<std::uint8_t, time_kind_count> time_phase{};
  std::uint16_t freq_cycles_total = 0;
  std::uint16_t freq_span_total = 0;
  std::uint16_t period_cycles_total = 0;
  std::uint16_t period_span_total = 0;
  // Sample counts of four frames, starting at 2 (half a sample after / 4).
  std::uint16_t rise_total = 0;
  std::uint16_t fall_total = 0;
  std::uint16_t pos_width_total = 0;
  std::uint16_t neg_width_total = 0;
};

struct Measurements {
  std::array<ChannelMeasureState, 2> channel{};
  Strip ch1_measure_panel{};
  Strip ch2_measure_panel{};
};

// Readout row of box i (0..4): 48 + 40 i.
inline constexpr int box_row(int i) { return 48 + 40 * i; }

// Re-derives the box assignments from the state block and restarts every
// average. A box whose kind is outside 1..11 or whose source is neither 0
// (CH1) nor 1 (CH2) is assigned nothing.
void reset_measurements(Measurements& m, const InstrumentState& state);

// One frame of every enabled measurement of `channel` (0 CH1, 1 CH2) on its
// record, drawing readouts into that channel's strip. Any other channel
// number does nothing.
void measure_frame(Measurements& m, int channel, const InstrumentState& state,
                   const ChannelRecord& record);

// The no-reading mark (three dashes at columns 34..36, blanks at 37..39) in
// every box whose bit is set in mask; column 33 is left alone.
void draw_no_reading(std::uint8_t mask, Strip& strip);

}  // namespace vr
