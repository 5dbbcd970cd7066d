/*
 * Decides at each poll whether a new record is due and builds it by sampling the input signals at
 * computed times. acquire picks one of three paths, spectrum, slow sweep or triggered record, and
 * each returns its bytes with a type code, or nothing. The Acquisition passed in carries the
 * pacing, the sample buffers, the noise and the sweep's progress from poll to poll. restart resets
 * the pacing and the sweep but leaves the samples.
 */
#include "sim/acquisition.h"

#include <algorithm>
#include <cmath>

namespace vr::sim {
namespace {

constexpr double line_hz = 50.0;
constexpr int trigger_point = 125;  // the screen centre, x 138

Waveform channel_waveform(const Panel& p, const Sources& sources, int ch) {
  return input_waveform(sources[static_cast<std::size_t>(ch)], input_settings(p, ch));
}

// Codes 0 to 3 mean longer, shorter, equal and unequal. The last two use a 5% band, so with 100 us
// wanted, 95 to 105 us counts as equal; the first two compare exactly, so 101 us is both longer
// and equal.
bool width_matches(std::uint8_t when, double width, double wanted) {
  const bool equal = std::abs(width - wanted) <= 0.05 * wanted;
  switch (when) {
    case 0: return width > wanted;
    case 1: return width < wanted;
    case 2: return equal;
    case 3: return !equal;
    default: return false;
  }
}

// Fires at the pulse's trailing edge: finds the level crossing that opens the pulse, then the next
// one in the opposite direction, and takes the time between them as the width.
std::optional<double> pulse_trigger(const Panel& p, const Sources& sources, double t0) {
  const InstrumentState& s = p.state;
  if (s.pulse_source > 1) return std::nullopt;
  const int ch = s.pulse_source;
  const Waveform w = channel_waveform(p, sources, ch);
  const double level = p.trigger_volts[static_cast<std::size_t>(ch)];
  const bool positive = s.pulse_polarity == 0;
  const auto start = next_crossing(w, t0, level, positive);
  if (!start) return std::nullopt;
  const auto end = next_crossing(w, *start, level, !positive);
  if (!end) return std::nullopt;
  // The signals are periodic: one pulse tells whether any will match.
  if (!width_matches(s.pulse_when, *end - *start, pulse_width_seconds(s))) return std::nullopt;
  return end;
}

bool any_trace_wanted(const InstrumentState& s) {
  return s.ch1_display_on || s.ch2_display_on || s.xy_mode;
}

std::vector<std::uint8_t> both_records(const Acquisition& a) {
  std::vector<std::uint8_t> out(a.ch1.begin(), a.ch1.end());
  out.insert(out.end(), a.ch2.begin(), a.ch2.end());
  return out;
}

void finish_single(Panel& p) {
  if (!p.single) return;
  p.running = false;
  p.single = false;
  p.single_done = true;
  refresh_state(p);
}

// The record's time span is due: true once `period_ms` has passed since
// the last record. Records keep their rhythm when polls come a little late.
bool record_due(Acquisition& a, double now_ms, double period_ms) {
  if (a.have_last && now_ms - a.last_ms < period_ms) return false;
  // With a 500 ms period and the last record at 1000, a poll at 1510 books 1500, so the next is
  // due at 2000. A poll at 2000 or later books its own time, so missed records are skipped, not
  // delivered in a burst.
  a.last_ms = (a.have_last && now_ms - a.last_ms < 2 * period_ms) ? a.last_ms + period_ms : now_ms;
  a.have_last = true;
  return true;
}

std::optional<Fresh> acquire_spectrum(Acquisition& a, Panel& p, const Sources& sources, double now_ms) {
  const double rate = fft_sample_rate(p.state.fft_rate);
  if (!record_due(a, now_ms, 1024.0 / rate * 1000.0)) return std::nullopt;
  const int ch = fft_channel(p.state);
  sample_spectrum_record(channel_waveform(p, sources, ch), now_ms / 1000.0, rate,
                         channel_scale(p, ch), a.noise, a.spectrum);
  finish_single(p);
  return Fresh{type_spectrum, std::vector<std::uint8_t>(a.spectrum.begin(), a.spectrum.end())};
}

std::optional<Fresh> acquire_slow_sweep(Acquisition& a, Panel& p, const Sources& sources, double now_ms) {
  const InstrumentState& s = p.state;
  const double now = now_ms / 1000.0;
  const double dt = point_seconds(s.timebase_index);
  if (!a.sweeping) {
    a.sweeping = true;
    // Takes up where the last sweep ended, so the time between two polls is not lost; after a gap
    // of a whole sweep or more it starts at the current time.
    a.sweep_start = a.have_next_sweep && now - a.next_sweep_start < sweep_points * dt
                        ? a.next_sweep_start : now;
    a.have_next_sweep = false;
    a.sweep_filled = 0;
    a.sweep_sent = 0;
    a.ch1.fill(0);
    a.ch2.fill(0);
  }
  // Clamped as a double, before the cast, so a long pause between polls cannot overflow the int.
  const int reached = static_cast<int>(
      std::clamp(std::floor((now - a.sweep_start) / dt), 0.0, static_cast<double>(sweep_points)));
  const Waveform w1 = channel_waveform(p, sources, 0);
  const Waveform w2 = channel_waveform(p, sources, 1);
  const Scale s1 = channel_scale(p, 0);
  const Scale s2 = channel_scale(p, 1);
  // Step n acquires display point 250 - n at about sweep_start + n * dt,
  // and the odd sample half a point before it. Each instant is jittered
  // within its half point, so a fast signal shows as a band of its swing
  // instead of one aliased level.
  for (int n = a.sweep_filled + 1; n <= reached; ++n) {
    // Step 1 fills index 249 and step 250 index 0, so higher indices are older. Even samples go to
    // i and odd ones to 256 + i, which leaves 250 to 255 and 506 to 511 at zero.
    const auto i = static_cast<std::size_t>(sweep_points - n);
    const double t = a.sweep_start + n * dt;
    const double odd_t = t - 0.5 * dt * (1.0 + a.noise.uniform());
    const double even_t = t - 0.5 * dt * a.noise.uniform();
    a.ch1[256 + i] = sample(w1, odd_t, s1, a.noise);
    a.ch2[256 + i] = sample(w2, odd_t, s2, a.noise);
    a.ch1[i] = sample(w1, even_t, s1, a.noise);
    a.ch2[i] = sample(w2, even_t, s2, a.noise);
  }
  a.sweep_filled = reached;
  std::optional<Fresh> fresh;
  // A partial carries both whole buffers, with points not yet reached still zero, and goes out
  // only when points were added since the last one.
  if (a.sweep_filled > a.sweep_sent && any_trace_wanted(s)) {
    a.sweep_sent = a.sweep_filled;
    fresh = Fresh{type_partial, both_records(a)};
  }
  if (a.sweep_filled == sweep_points) {
    a.sweeping = false;
    a.have_next_sweep = true;
    a.next_sweep_start = a.sweep_start + sweep_points * dt;
    finish_single(p);
  }
  return fresh;
}

std::optional<Fresh> acquire_record(Acquisition& a, Panel& p, const Sources& sources,
                                          double now_ms, bool forced) {
  const InstrumentState& s = p.state;
  const double dt = point_seconds(s.timebase_index);
  if (!forced && !record_due(a, now_ms, 10.0 * timebase_seconds(s.timebase_index) * 1000.0))
    return std::nullopt;
  const double now = now_ms / 1000.0;
  std::optional<double> trigger = forced ? std::nullopt : find_trigger(p, sources, now);
  if (!trigger && !forced && s.trig_mode != 0) {
    a.have_last = false;  // normal mode waits for the next trigger, poll by poll
    return std::nullopt;
  }
  // Untriggered records (auto mode, TRIG FORCE) start at a random moment,
  // so an untriggered trace runs across the screen as on the instrument.
  const double t_latest =
      trigger ? *trigger + trigger_point * dt + hpos_seconds(p) : now + a.noise.uniform();
  sample_record(channel_waveform(p, sources, 0), t_latest, dt, channel_scale(p, 0), a.noise, a.ch1);
  sample_record(channel_waveform(p, sources, 1), t_latest, dt, channel_scale(p, 1), a.noise, a.ch2);
  finish_single(p);
  // Math counts as on only with bit 7 clear, and bit 6 is ignored: 0x41 masks to 1 and is on,
  // while 0x03 and 0x81 are off.
  const bool math_on = (s.math_setting & 0x80) == 0 && (s.math_setting & 0xBF) < 3;
  if (s.xy_mode || math_on || (s.ch1_display_on && s.ch2_display_on))
    return Fresh{type_both, both_records(a)};
  if (s.ch1_display_on) return Fresh{type_ch1, std::vector<std::uint8_t>(a.ch1.begin(), a.ch1.end())};
  if (s.ch2_display_on) return Fresh{type_ch2, std::vector<std::uint8_t>(a.ch2.begin(), a.ch2.end())};
  return std::nullopt;
}

}  // namespace

void restart(Acquisition& a, std::uint64_t now_ms) {
  a.have_last = true;
  a.last_ms = static_cast<double>(now_ms);
  a.sweeping = false;
  a.have_next_sweep = false;
}

std::optional<double> find_trigger(const Panel& p, const Sources& sources, double t0) {
  const InstrumentState& s = p.state;
  switch (s.trig_type) {
    case 0: {
      // Line trigger: the next multiple of 20 ms at or after t0, so 0.031 s gives ceil(1.55) / 50
      // = 0.04 s.
      if (s.edge_source == 4) return std::ceil(t0 * line_hz) / line_hz;
      if (s.edge_source > 1) return std::nullopt;  // nothing at EXT
      const int ch = s.edge_source;
      return next_crossing(channel_waveform(p, sources, ch), t0,
                           p.trigger_volts[static_cast<std::size_t>(ch)], s.edge_slope == 0);
    }
    case 1: return pulse_trigger(p, sources, t0);
    default: return std::nullopt;  // no video signal at any input
  }
}

std::optional<Fresh> acquire(Acquisition& a, Panel& p, const Sources& sources, std::uint64_t now_ms) {
  // Consumed before the running check, so a press while stopped is not kept for later. Only the
  // triggered record path makes use of it.
  const bool forced = p.force_trigger;
  p.force_trigger = false;
  if (!p.running) return std::nullopt;
  const double now = static_cast<double>(now_ms);
  if (fft_selected(p.state)) return acquire_spectrum(a, p, sources, now);
  if (p.state.timebase_index > last_normal_timebase) return acquire_slow_sweep(a, p, sources, now);
  return acquire_record(a, p, sources, now, forced);
}

}  // namespace vr::sim
