// Every readout over generated waveforms against an independent reference.
//
// The reference is computed in double precision from the generated samples
// (voltages) or from the generator's own period and duty (times), with the
// settings written out as volts per division and seconds per sample. A
// readout must agree within what its fixed-point form can resolve: its last
// digit, plus the level or sample quantisation the measurement rests on.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "scope.h"

namespace vr {
namespace {

using Samples = std::array<std::uint8_t, measured_samples>;

enum class Shape { Square, Trapezoid, Sine, Triangle };

struct Wave {
  const char* name;
  Shape shape;
  double period;  // samples
  double duty;    // fraction of the period above the middle
  int amplitude;  // levels, peak to peak
  int centre;     // sample value of the middle
  int noise;      // +- levels, uniform
};

struct Settings {
  std::uint8_t timebase;
  double sample_seconds;  // time/div / 25
  std::uint8_t vdiv_step;
  std::uint16_t mantissa;
  std::uint8_t decade_down;
  double volts_per_div;  // at 1X
  std::uint8_t probe;
  std::uint8_t zero_level;
};

// Fraction of full height (1 = highest voltage) at time t samples.
double height(const Wave& w, double t) {
  const double x = t / w.period - std::floor(t / w.period);
  switch (w.shape) {
    case Shape::Square:
      return x < w.duty ? 1.0 : 0.0;
    case Shape::Trapezoid: {
      // Edges of 6 samples centred on the duty switch points.
      const double e = 6.0 / w.period;
      auto ramp = [&](double d) { return std::fmin(1.0, std::fmax(0.0, 0.5 + d / e)); };
      return x < 0.5 * (w.duty + 1.0) ? ramp(std::fmin(x, w.duty - x)) : ramp(std::fmin(x - 1.0, w.duty - x));
    }
    case Shape::Sine:
      return 0.5 + 0.5 * std::sin(2 * M_PI * x);
    case Shape::Triangle:
      return x < 0.5 ? 2 * x : 2 - 2 * x;
  }
  return 0;
}

// Frame k: time runs from index 247 (earliest) to 0, shifted a little each
// frame as the trigger point would move.
Samples generate(const Wave& w, int frame, std::uint32_t& seed) {
  Samples s{};
  for (int i = 0; i < measured_samples; ++i) {
    const double t = (measured_samples - 1 - i) + 0.37 * frame + 0.2;
    double v = w.centre + w.amplitude / 2.0 - height(w, t) * w.amplitude;
    if (w.noise > 0) {
      seed = seed * 1103515245u + 12345u;
      v += static_cast<int>((seed >> 16) % (2 * w.noise + 1)) - w.noise;
    }
    s[i] = static_cast<std::uint8_t>(std::lround(std::fmin(255, std::fmax(0, v))));
  }
  return s;
}

struct Reading {
  bool ok = false;
  double value = 0;  // in volts, seconds or hertz
  double lsb = 0;    // one unit of the last digit
};

Reading parse(const std::string& text) {
  Reading r;
  std::size_t i = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) ++i;
  const std::size_t start = i;
  while (i < text.size() && (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == '.')) ++i;
  const std::string number = text.substr(start, i - start);
  const std::string unit = text.substr(i);
  const double scale = unit == "mV" ? 1e-3 : unit == "V" ? 1 : unit == "kV" ? 1e3
                     : unit == "ns" ? 1e-9 : unit == "us" ? 1e-6 : unit == "ms" ? 1e-3
                     : unit == "Hz" ? 1 : unit == "kHz" ? 1e3 : unit == "MHz" ? 1e6 : 0;
  const auto point = number.find('.');
  if (scale == 0 || number.empty() || point == std::string::npos) return r;
  r.ok = true;
  r.value = std::stod(number) * scale * (negative ? -1 : 1);
  r.lsb = std::pow(10.0, -static_cast<double>(number.size() - point - 1)) * scale;
  return r;
}

const Wave waves[] = {
    {"square 50%", Shape::Square, 20, 0.5, 100, 127, 0},
    {"square 50% noisy", Shape::Square, 32, 0.5, 120, 110, 2},
    {"pulse 20%", Shape::Square, 40, 0.2, 90, 140, 0},
    {"pulse 70% noisy", Shape::Square, 25, 0.7, 150, 127, 1},
    {"trapezoid 35%", Shape::Trapezoid, 50, 0.35, 110, 120, 0},
    {"trapezoid 50% noisy", Shape::Trapezoid, 36, 0.5, 80, 150, 2},
    {"sine", Shape::Sine, 40, 0.5, 140, 127, 0},
    {"sine noisy", Shape::Sine, 24, 0.5, 100, 90, 1},
    {"triangle", Shape::Triangle, 48, 0.5, 160, 127, 0},
    {"triangle noisy", Shape::Triangle, 30, 0.5, 70, 160, 2},
};

const Settings settings_table[] = {
    {1, 10e-9 / 25, 1, 200, 0, 2e-3, 0, 127},     // 10 ns/div, 2 mV/div
    {5, 200e-9 / 25, 5, 500, 0, 50e-3, 1, 127},   // 200 ns/div, 50 mV/div at 10X
    {9, 5e-6 / 25, 9, 500, 1, 0.5, 0, 100},       // 5 us/div, 500 of the decade below 1 V/div
    {12, 50e-6 / 25, 3, 100, 0, 10e-3, 2, 160},   // 50 us/div, 10 mV/div at 100X
    {14, 250e-6 / 25, 8, 500, 0, 0.5, 0, 127},    // 250 us/div, 0.5 V/div
    {18, 5e-3 / 25, 11, 500, 0, 5.0, 3, 60},      // 5 ms/div, 5 V/div at 1000X
    {21, 50e-3 / 25, 6, 100, 0, 0.1, 0, 200},     // 50 ms/div, 0.1 V/div
};

// The interpolated time (samples) from leaving `from` to reaching `to`, on
// the first such transition in time order; levels are sample values.
double transition_time(const Samples& s, double from, double to) {
  const bool rising_value = to > from;  // sample values growing: a falling voltage
  auto past = [&](double v, double level) { return rising_value ? v >= level : v <= level; };
  auto before = [&](double v, double level) { return rising_value ? v <= level : v >= level; };
  double left = -1;
  for (int t = 1; t < measured_samples; ++t) {
    const double a = s[measured_samples - t];
    const double b = s[measured_samples - 1 - t];
    if (before(a, from) && !before(b, from)) left = t - 1 + (from - a) / (b - a);
    if (left >= 0 && !past(a, to) && past(b, to)) return t - 1 + (to - a) / (b - a) - left;
  }
  return -1;
}

TEST(WaveformTable, EveryReadoutAgreesWithTheReference) {
  if (!test::fonts_drawn()) GTEST_SKIP() << "glyph tables are still blank";
  for (const Wave& w : waves) {
    for (const Settings& set : settings_table) {
      test::Scope scope;
      InstrumentState& st = scope.state;
      st.timebase_index = set.timebase;
      st.ch1_vdiv_index = set.vdiv_step;
      st.ch1_vdiv_mantissa = set.mantissa;
      st.ch1_vdiv_decade_down = set.decade_down;
      st.ch1_probe = set.probe;
      st.ch1_position = set.zero_level;

      std::uint32_t seed = 7;
      std::array<Samples, 4> frames;
      for (int k = 0; k < 4; ++k) frames[k] = generate(w, k, seed);

      // Voltage references from the samples.
      const double volts_per_level = set.volts_per_div / 25 * std::pow(10.0, set.probe);
      const double p = set.zero_level;
      double pk = 0, max = 0, min = 0, mean = 0, square_sum = 0;
      for (const Samples& f : frames) {
        double lo = 255, hi = 0;
        for (std::uint8_t v : f) {
          lo = std::fmin(lo, v);
          hi = std::fmax(hi, v);
          mean += (p - v) / (4.0 * measured_samples);
          square_sum += (v - p) * (v - p) / (4.0 * measured_samples);
        }
        pk += (hi - lo) / 4;
        max += (p - lo) / 4;
        min += (p - hi) / 4;
      }
      // Time references from the generator and the edges of the samples.
      const double dt = set.sample_seconds;
      const int min_cycles = static_cast<int>((measured_samples - 1 - 120) / w.period);
      double rise = 0, fall = 0;
      for (const Samples& f : frames) {
        double lo = 255, hi = 0;
        for (std::uint8_t v : f) {
          lo = std::fmin(lo, v);
          hi = std::fmax(hi, v);
        }
        const double eighth = (hi - lo) / 8;
        rise += transition_time(f, hi - eighth, lo + eighth) / 4;
        fall += transition_time(f, lo + eighth, hi - eighth) / 4;
      }
      struct Expect {
        MeasureKind kind;
        double value;
        double tolerance;  // besides the last digit
      };
      const double edge_jitter = 2.0 / min_cycles;  // samples per period
      const Expect expects[] = {
          {MeasureKind::PeakToPeak, pk * volts_per_level, 0.5 * volts_per_level},
          {MeasureKind::Max, max * volts_per_level, 0.5 * volts_per_level},
          {MeasureKind::Min, min * volts_per_level, 0.5 * volts_per_level},
          {MeasureKind::Rms, std::sqrt(square_sum) * volts_per_level, volts_per_level},
          {MeasureKind::Mean, mean * volts_per_level, volts_per_level},
          {MeasureKind::Frequency, 1 / (w.period * dt), edge_jitter / w.period / (w.period * dt)},
          {MeasureKind::Period, w.period * dt, edge_jitter * dt},
          // The count runs from after the last bottom-band sample through the
          // first top-band one (one sample more than the transition on
          // average), plus the half sample of the rounding.
          {MeasureKind::RiseTime, (rise + 1.5) * dt, 1.5 * dt},
          {MeasureKind::FallTime, (fall + 1.5) * dt, 1.5 * dt},
          {MeasureKind::PosWidth, (w.duty * w.period + 0.5) * dt, (1.0 + w.noise * 0.5) * dt},
          {MeasureKind::NegWidth, ((1 - w.duty) * w.period + 0.5) * dt, (1.0 + w.noise * 0.5) * dt},
      };
      // Five boxes at a time.
      for (std::size_t first = 0; first < std::size(expects); first += 5) {
        st.measure_box_kind = {};
        for (std::size_t b = 0; b < 5 && first + b < std::size(expects); ++b) {
          scope.assign(static_cast<int>(b), expects[first + b].kind);
        }
        scope.reset();
        scope.m.ch1_measure_panel = {};
        for (const Samples& f : frames) {
          std::copy(f.begin(), f.end(), scope.ch1.begin());
          scope.frames(1);
        }
        for (std::size_t b = 0; b < 5 && first + b < std::size(expects); ++b) {
          const Expect& e = expects[first + b];
          const std::string text = scope.text(static_cast<int>(b));
          const Reading r = parse(text);
          ASSERT_TRUE(r.ok) << w.name << " step " << int{set.timebase} << " kind "
                            << static_cast<int>(e.kind) << ": \"" << text << "\"";
          EXPECT_NEAR(r.value, e.value, e.tolerance + r.lsb + 1e-12 * std::fabs(e.value))
              << w.name << ", timebase " << int{set.timebase} << ", volts/div step "
              << int{set.vdiv_step} << ", kind " << static_cast<int>(e.kind) << ": \"" << text
              << "\"";
        }
      }
    }
  }
}

}  // namespace
}  // namespace vr
