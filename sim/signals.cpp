/*
 * Reduces a source and its channel settings to a `Waveform`, evaluates it or finds its level
 * crossings in time, and digitises it into trace bytes. `input_waveform` folds probe, coupling,
 * inversion and averaging into a few numbers, so sampling needs no settings afterwards. Both
 * record functions go through `sample`, which adds noise to `value_at` and passes the volts to
 * `trace_value`. Noisy samples advance the shared generator, so call order decides which bytes a
 * seed gives.
 */
#include "sim/signals.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vr::sim {
namespace {

constexpr double units_per_division = 25.0;

// Floor, unlike truncation, also wraps negative times forward: -0.25 gives 0.75.
double frac(double x) { return x - std::floor(x); }

// The square's shape over one period: a rising ramp over [0, r), high to
// 1/2, a falling ramp over [1/2, 1/2 + r), low to 1.
double square_shape(double theta, double r) {
  // With r = 0 neither ramp test can pass, so the divisions by r are not reached.
  if (theta < r) return -1.0 + 2.0 * theta / r;
  if (theta < 0.5) return 1.0;
  if (theta < 0.5 + r) return 1.0 - 2.0 * (theta - 0.5) / r;
  return -1.0;
}

// Phase within the period at which the shape passes u (-1 < u < 1).
double crossing_phase(Shape shape, double r, double u, bool rising) {
  // For r = 0.2 and u = 0 the crossings lie at 0.1 rising and 0.6 falling.
  if (shape == Shape::square) return rising ? r * (u + 1.0) / 2.0 : 0.5 + r * (1.0 - u) / 2.0;
  const double a = std::asin(u) / (2.0 * std::numbers::pi);  // -1/4 .. 1/4
  return rising ? frac(a) : 0.5 - a;
}

}  // namespace

Waveform input_waveform(const Source& source, const InputSettings& in) {
  Waveform w;
  w.shape = source.shape;
  w.frequency_hz = source.frequency_hz;
  // Half stays 0, which also makes `next_crossing` return nothing.
  if (in.coupling == 2) return w;  // ground: flat 0 V, no noise
  static constexpr double factors[] = {1.0, 10.0, 100.0, 1000.0};
  const double gain = (in.invert ? -1.0 : 1.0) / factors[std::min<std::uint8_t>(in.probe, 3)];
  const double mid = (source.high_volts + source.low_volts) / 2.0;
  w.mid = in.coupling == 1 ? 0.0 : mid * gain;
  w.half = (source.high_volts - source.low_volts) / 2.0 * gain;
  // The 0.25 limit ends each ramp before the next begins; 2 us at 1 kHz gives 0.002.
  w.edge_fraction = std::clamp(source.edge_seconds * source.frequency_hz, 0.0, 0.25);
  w.noise_rms = source.noise_rms_volts * std::abs(gain) * (in.bw_limit ? 0.5 : 1.0) /
                std::sqrt(static_cast<double>(std::max(in.averages, 1)));
  return w;
}

double value_at(const Waveform& w, double t) {
  const double theta = frac(w.frequency_hz * t);
  const double s = w.shape == Shape::square ? square_shape(theta, w.edge_fraction)
                                            : std::sin(2.0 * std::numbers::pi * theta);
  return w.mid + w.half * s;
}

std::optional<double> next_crossing(const Waveform& w, double t0, double level, bool rising) {
  if (w.half == 0.0 || w.frequency_hz <= 0.0) return std::nullopt;
  const double u = (level - w.mid) / w.half;
  // The negated test also rejects NaN.
  if (!(u > -1.0 && u < 1.0)) return std::nullopt;
  // An inverted input rises where the shape falls.
  const double phase = crossing_phase(w.shape, w.edge_fraction, u, rising == (w.half > 0));
  // First whole period whose crossing is not before t0: at 1 kHz, t0 = 1.2 ms and phase 0.001, n
  // is 2 and t is 2.001 ms.
  const double n = std::ceil(w.frequency_hz * t0 - phase);
  double t = (n + phase) / w.frequency_hz;
  if (t < t0) t += 1.0 / w.frequency_hz;  // rounding at the boundary
  return t;
}

std::uint64_t Noise::next() {
  // splitmix64: small, fast and defined bit for bit.
  std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

double Noise::uniform() {
  // The top 53 bits plus one, over 2^53, exclude 0 and keep the logarithm in `gaussian` finite.
  return (static_cast<double>(next() >> 11) + 1.0) * (1.0 / 9007199254740992.0);
}

double Noise::gaussian() {
  if (have_spare_) {
    have_spare_ = false;
    return spare_;
  }
  // Box-Muller: two uniform draws make two independent values, the second kept for the next call.
  const double radius = std::sqrt(-2.0 * std::log(uniform()));
  const double angle = 2.0 * std::numbers::pi * uniform();
  spare_ = radius * std::sin(angle);
  have_spare_ = true;
  return radius * std::cos(angle);
}

std::uint8_t trace_value(double volts, double volts_per_div, int position) {
  const double v = static_cast<double>(position) - volts / volts_per_div * units_per_division;
  // Clamping precedes the narrowing, so off-screen values saturate instead of wrapping. 1 V at 0.5
  // V/div and position 127 gives 77.
  return static_cast<std::uint8_t>(std::clamp(std::lround(v), 1L, 255L));
}

std::uint8_t sample(const Waveform& w, double t, const Scale& scale, Noise& noise) {
  double v = value_at(w, t);
  if (w.noise_rms > 0) v += w.noise_rms * noise.gaussian();
  return trace_value(v, scale.volts_per_div, scale.position);
}

void sample_record(const Waveform& w, double t_latest, double dt, const Scale& scale,
                   Noise& noise, std::span<std::uint8_t, 512> out) {
  for (std::size_t j = 0; j < 256; ++j) {
    const double t = t_latest - static_cast<double>(j) * dt;
    out[j] = sample(w, t, scale, noise);
    out[256 + j] = sample(w, t - 0.5 * dt, scale, noise);
  }
}

void sample_spectrum_record(const Waveform& w, double t0, double rate, const Scale& scale,
                            Noise& noise, std::span<std::uint8_t, 1024> out) {
  for (std::size_t n = 0; n < out.size(); ++n)
    out[n] = sample(w, t0 + static_cast<double>(n) / rate, scale, noise);
}

}  // namespace vr::sim
