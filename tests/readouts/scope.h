// A fresh measurement setup for tests: settings, two records, the panel.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "readouts/measure.h"
#include "strip_text.h"

namespace vr::test {

struct Scope {
  Measurements m;
  InstrumentState state;
  ChannelRecord ch1{};
  ChannelRecord ch2{};

  Scope() {
    state.menu_page = 116;
    state.ch2_display_on = 1;
  }

  void assign(int box, MeasureKind kind, int source = 0) {
    state.measure_box_kind[box] = static_cast<std::uint8_t>(kind);
    state.measure_box_source[box] = static_cast<std::uint8_t>(source);
  }
  void reset() { reset_measurements(m, state); }
  void frames(int n, int channel = 0) {
    for (int i = 0; i < n; ++i) measure_frame(m, channel, state, channel == 0 ? ch1 : ch2);
  }
  ChannelRecord& record(int channel = 0) { return channel == 0 ? ch1 : ch2; }
  const Strip& strip(int channel = 0) const {
    return channel == 0 ? m.ch1_measure_panel : m.ch2_measure_panel;
  }
  std::string text(int box, int channel = 0) const { return box_text(strip(channel), box); }
  // Sets samples 0..247 of a record from a function of the index.
  void samples(const std::function<int(int)>& f, int channel = 0) {
    for (int i = 0; i < measured_samples; ++i) {
      const int v = f(i);
      record(channel)[i] = static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
  }
};

// A square wave: `low_value` (the lower voltage, larger sample) for the
// first half of each period from index `phase` on, `high_value` after.
inline std::function<int(int)> square(int period, int high_value, int low_value, int phase = 0) {
  return [=](int i) { return ((i + phase) % period) < period / 2 ? low_value : high_value; };
}

}  // namespace vr::test
