// The voltage kinds: PeakToPeak, Max, Min, Rms and Mean.
//
// Each adds its frame value to its accumulator on every frame and draws the
// four-frame average when the channel's volt_phase is 3. Levels are sample
// steps (25 to a division; a larger sample is a lower voltage), turned into
// volts with the channel's volts/div step, mantissa and probe.
#pragma once

#include <cstdint>
#include <optional>

#include "link/instrument_state.h"
#include "readouts/digits.h"
#include "screen/canvas.h"

namespace vr {

struct ChannelFrame;

struct VoltageSettings {
  std::uint8_t position = 127;  // sample value of 0 V
  std::uint8_t vdiv_index = 5;  // 1..11
  std::uint16_t mantissa = 500;
  std::uint8_t decade_down = 0;  // read at steps 3, 6 and 9 only
  std::uint8_t probe = 0;        // 0 1X, 1 10X, 2 100X, 3 1000X
};

VoltageSettings voltage_settings(const InstrumentState& state, int channel);

// Draws level difference L as a voltage into every box of mask, in box
// order. Draws nothing for a volts/div step outside 1..11 or a probe code
// above 3; a value too large for the layouts shows the no-reading mark.
void draw_voltage(Strip& strip, const VoltageSettings& settings, std::uint8_t mask,
                  std::uint32_t level, bool negative);

// Volts per sample step (a 25th of a division) at the probe tip, from the
// same tables the readouts are drawn with; nothing where draw_voltage
// draws nothing.
std::optional<double> level_volts(const VoltageSettings& settings);

void step_peak_to_peak(ChannelFrame& f);
void step_max(ChannelFrame& f);
void step_min(ChannelFrame& f);
void step_rms(ChannelFrame& f);
void step_mean(ChannelFrame& f);

}  // namespace vr
