// The signals at the emulated inputs and their sampling.
//
// A source is what the probe tip sees: a periodic square or sine wave plus
// Gaussian noise. A channel's `Waveform` is that source as the acquisition
// sees it after the probe (divided by its factor), the coupling (AC removes
// the mean, ground leaves a flat line) and the inversion. Everything here
// is a pure function of its inputs except the seeded noise generator.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace vr::sim {

enum class Shape : std::uint8_t { square, sine };

struct Source {
  Shape shape = Shape::square;
  double frequency_hz = 1000.0;
  double low_volts = 0.0;   // the square's low level, the sine's trough
  double high_volts = 3.0;  // the square's high level, the sine's crest
  double edge_seconds = 0;  // rise and fall time of the square's edges
  double noise_rms_volts = 0;
};

// CH1: the probe-compensation output, 1 kHz, 0 V to 3 V, 2 us edges.
inline constexpr Source probe_compensation{Shape::square, 1000.0, 0.0, 3.0, 2e-6, 0.0};
// CH2: 2.5 kHz, 1 V amplitude about 0 V, 20 mV rms of noise.
inline constexpr Source noisy_sine{Shape::sine, 2500.0, -1.0, 1.0, 0.0, 0.02};

// y(t) = mid + half * shape(frequency * t); half < 0 for an inverted input.
struct Waveform {
  Shape shape = Shape::square;
  double frequency_hz = 1000.0;
  double mid = 0;
  double half = 0;
  double edge_fraction = 0;  // edge time as a fraction of the period
  double noise_rms = 0;
};

struct InputSettings {
  std::uint8_t coupling = 0;  // 0 DC, 1 AC, 2 ground
  std::uint8_t probe = 0;     // 0 1X, 1 10X, 2 100X, 3 1000X
  bool invert = false;
  bool bw_limit = false;      // halves the noise
  int averages = 1;           // averaging divides the noise by its root
};

Waveform input_waveform(const Source& source, const InputSettings& in);

// The noiseless value at time t (seconds).
double value_at(const Waveform& w, double t);
inline double lowest(const Waveform& w) { return w.mid - (w.half < 0 ? -w.half : w.half); }
inline double highest(const Waveform& w) { return w.mid + (w.half < 0 ? -w.half : w.half); }

// The first time at or after t0 at which the noiseless waveform passes
// `level` going up (`rising`) or down; nothing for a flat waveform or a
// level outside its swing.
std::optional<double> next_crossing(const Waveform& w, double t0, double level, bool rising);

// Seeded Gaussian noise, the same sequence on every platform.
class Noise {
 public:
  explicit Noise(std::uint64_t seed) : state_(seed) {}
  double gaussian();
  double uniform();  // (0, 1]

 private:
  std::uint64_t next();
  std::uint64_t state_;
  bool have_spare_ = false;
  double spare_ = 0;
};

// Trace units: `position` is 0 V, 25 units a division, larger is lower.
// Rounded and limited to 1..255, since 0 marks a point without data.
std::uint8_t trace_value(double volts, double volts_per_div, int position);

struct Scale {
  double volts_per_div = 0.5;
  int position = 127;
};

// One sample of the waveform at time t with noise, in trace units.
std::uint8_t sample(const Waveform& w, double t, const Scale& scale, Noise& noise);

// A 512-byte channel record whose point 0 (the latest) lies at time
// `t_latest` and point j at t_latest - j * dt: even samples in bytes 0 to
// 255, the odd samples half a point further back in bytes 256 to 511.
void sample_record(const Waveform& w, double t_latest, double dt, const Scale& scale,
                   Noise& noise, std::span<std::uint8_t, 512> out);

// A 1024-byte spectrum record: sample n at t0 + n / rate.
void sample_spectrum_record(const Waveform& w, double t0, double rate, const Scale& scale,
                            Noise& noise, std::span<std::uint8_t, 1024> out);

}  // namespace vr::sim
