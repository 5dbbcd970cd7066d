// Spectrum computation and drawing.
#include "render/spectrum.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "render/traces.h"

namespace vr {
namespace {

// Turns a record of 1024 real samples into 513 magnitudes and then into 251 trace values, which
// are plotted and published as one layer. The work array is used twice: window_fft_record fills it
// with windowed samples and fft_magnitudes overwrites its start with the magnitudes, so the two
// must run in that order before spectrum_points. The transform packs the real samples into 512
// complex points and separates the halves afterwards. Windows, twiddles and the bit reversal come
// from one set of tables built at first use.
constexpr int half = fft_size / 2;  // complex points of the packed transform

float stored(double v) { return static_cast<float>(v); }

struct Tables {
  // Window tables T[0..512] of windows 1..3 (index 0 unused).
  std::array<std::array<float, fft_bins>, 4> window{};
  // e^(-2 pi i k / 1024) for k = 0..512; the 512-point twiddles are the
  // even entries.
  std::array<float, fft_bins> cos_k{};
  std::array<float, fft_bins> sin_k{};  // sign included: -sin(2 pi k / 1024)
  // Bit reversal of 9-bit indices.
  std::array<std::uint16_t, half> reversed{};
};

// The windows are symmetric, so entries 0 to 512 are enough. Windows 1 to 3 rise from 0 at n = 0
// to 1 at n = 512, apart from rounding.
Tables make_tables() {
  Tables t;
  for (int n = 0; n < fft_bins; ++n) {
    const double th = 2.0 * std::numbers::pi * n / fft_size;
    t.window[1][static_cast<std::size_t>(n)] = stored(0.5 - 0.5 * std::cos(th));
    t.window[2][static_cast<std::size_t>(n)] =
        stored(0.21557895 - 0.41663158 * std::cos(th) + 0.27726316 * std::cos(2 * th) -
               0.08336842 * std::cos(3 * th) + 0.00715789 * std::cos(4 * th));
    t.window[3][static_cast<std::size_t>(n)] =
        stored(0.35875 - 0.48829 * std::cos(th) + 0.14125 * std::cos(2 * th) - 0.01171 * std::cos(3 * th));
    t.cos_k[static_cast<std::size_t>(n)] = stored(std::cos(th));
    t.sin_k[static_cast<std::size_t>(n)] = stored(-std::sin(th));
  }
  for (int i = 0; i < half; ++i) {
    int r = 0;
    // Moves bit b to bit 8 - b: index 1 becomes 256 and index 3 becomes 384.
    for (int b = 0; b < 9; ++b) r |= ((i >> b) & 1) << (8 - b);
    t.reversed[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(r);
  }
  return t;
}

// Constant once built; the first call builds it (thread-safe).
const Tables& tables() {
  static const Tables t = make_tables();
  return t;
}

struct Complex {
  float re;
  float im;
};

// In-place 512-point radix-2 decimation-in-time FFT, forward direction.
void fft_512(std::array<Complex, half>& z, const Tables& t) {
  for (int i = 0; i < half; ++i) {
    const int r = t.reversed[static_cast<std::size_t>(i)];
    // The test swaps a pair once; without it the second visit would undo the swap.
    if (r > i) std::swap(z[static_cast<std::size_t>(i)], z[static_cast<std::size_t>(r)]);
  }
  for (int size = 2; size <= half; size *= 2) {
    // Size 2 uses entry 0 alone, and size 512 steps by 2 up to entry 510, so the index stays
    // inside the tables.
    const int stride = fft_size / size;  // twiddle index step in the 1024 table
    for (int start = 0; start < half; start += size) {
      for (int j = 0; j < size / 2; ++j) {
        const float wr = t.cos_k[static_cast<std::size_t>(j * stride)];
        const float wi = t.sin_k[static_cast<std::size_t>(j * stride)];
        Complex& a = z[static_cast<std::size_t>(start + j)];
        Complex& b = z[static_cast<std::size_t>(start + j + size / 2)];
        const float tr = wr * b.re - wi * b.im;
        const float ti = wr * b.im + wi * b.re;
        // b is written before a because both results need the old a.
        b = {a.re - tr, a.im - ti};
        a = {a.re + tr, a.im + ti};
      }
    }
  }
}

}  // namespace

float fft_window_table(int window_index, int n) {
  // Window 0 has no table and weights by 1, whatever n is.
  if (window_index == 0) return 1.0f;
  if (window_index < 1 || window_index > 3 || n < 0 || n >= fft_bins) return 0.0f;
  return tables().window[static_cast<std::size_t>(window_index)][static_cast<std::size_t>(n)];
}

bool window_fft_record(const FftRecord& record, std::uint8_t window_index, FftWork& work) {
  // work is left untouched on failure, so the caller must not transform it.
  if (window_index > 3) return false;
  if (window_index == 0) {
    for (int n = 0; n < fft_size; ++n) work[static_cast<std::size_t>(n)] = record[static_cast<std::size_t>(n)];
    return true;
  }
  const auto& table = tables().window[window_index];
  for (int n = 0; n < fft_size; ++n) {
    // The second half reads the table backwards: n = 513 uses entry 511 and n = 1023 uses entry 1.
    const float w = table[static_cast<std::size_t>(n <= half ? n : fft_size - n)];
    work[static_cast<std::size_t>(n)] = stored(static_cast<double>(record[static_cast<std::size_t>(n)]) * w);
  }
  return true;
}

void fft_magnitudes(FftWork& work) {
  const Tables& t = tables();
  std::array<Complex, half> z;
  constexpr float scale = 1.0f / half;
  // Even samples become the real parts and odd samples the imaginary parts, so a 512-point
  // transform covers 1024 samples.
  for (int k = 0; k < half; ++k)
    z[static_cast<std::size_t>(k)] = {work[static_cast<std::size_t>(2 * k)], work[static_cast<std::size_t>(2 * k + 1)]};
  fft_512(z, t);
  for (Complex& c : z) c = {c.re * scale, c.im * scale};

  // Split: with Zc = conj(Z[512 - k]), the even half E = (Z + Zc) / 2 and
  // the odd half O = -i (Z - Zc) / 2; X[k] = E + e^(-2 pi i k / 1024) O.
  for (int k = 0; k < fft_bins; ++k) {
    const Complex zk = z[static_cast<std::size_t>(k % half)];
    // The outer remainder maps k = 0 and k = 512 to point 0, which is its own partner; k = 1 pairs
    // with 511.
    const Complex zn = z[static_cast<std::size_t>((half - k % half) % half)];
    const float er = 0.5f * (zk.re + zn.re);
    const float ei = 0.5f * (zk.im - zn.im);
    const float orr = 0.5f * (zk.im + zn.im);
    const float oi = -0.5f * (zk.re - zn.re);
    const float wr = t.cos_k[static_cast<std::size_t>(k)];
    const float wi = t.sin_k[static_cast<std::size_t>(k)];
    const float xr = er + (wr * orr - wi * oi);
    const float xi = ei + (wr * oi + wi * orr);
    // Overwriting work is possible because z holds its own copy. Together with the earlier 1/512
    // the result is the transform divided by 1024: a constant input of 1 without a window gives 1
    // in bin 0. Entries from 513 on keep the windowed samples.
    work[static_cast<std::size_t>(k)] = 0.5f * std::sqrt(xr * xr + xi * xi);
  }
}

// Trace units for a factor of ten in magnitude; an index of 4 or more gives 25.
int spectrum_db_factor(std::uint8_t db_scale_index) {
  switch (db_scale_index) {
    case 0: return 500;
    case 1: return 250;
    case 2: return 100;
    case 3: return 50;
    default: return 25;
  }
}

// The gain rises from 1 at 0.01 to 2 at 0.5, where it meets the upper branch: both give 1.0 at d =
// 0.5. The floor of 0.01 also replaces zero and NaN, which keeps the logarithm in spectrum_points
// finite.
double spectrum_shaped(double d) {
  if (!(d >= 0.01)) return 0.01;
  if (d > 0.5) return 2.0 * d;
  return d * ((d - 0.01) / 0.49 + 1.0);
}

void spectrum_points(const FftWork& magnitudes, const SpectrumScale& scale,
                     std::span<std::uint8_t, 251> points) {
  const int factor = spectrum_db_factor(scale.db_scale_index);
  int previous = scale.first_bin;
  for (int j = 0; j < 251; ++j) {
    // Integer division: with bin_step 500 a point moves 2 bins, while with a bin_step below 250
    // neighbouring points can share a bin.
    const int bin = scale.first_bin + j * scale.bin_step / 250;
    // Points are stored in reverse, because display point 0 is at the right edge.
    std::uint8_t& point = points[static_cast<std::size_t>(250 - j)];
    const int from = previous;
    // Updated before the range test, so points without a bin still move the start of the next peak
    // search.
    previous = bin;
    if (bin < 0 || bin > 512) {
      // 0 marks a point without a bin; real values are held to 1..254 below so that they cannot be
      // taken for it.
      point = 0;
      continue;
    }
    // Peak picking over the bins this point moved past.
    double d = magnitudes[static_cast<std::size_t>(bin)];
    // Keeps a narrow peak visible when a point covers several bins. With bin_step 1000 and
    // first_bin 0, point j = 1 takes the largest of bins 1 to 4. The lower limit of 0 protects the
    // index when the range starts at a negative bin.
    for (int b = std::max(from + 1, 0); b < bin; ++b) d = std::max(d, static_cast<double>(magnitudes[static_cast<std::size_t>(b)]));

    const float shaped = stored(spectrum_shaped(d));
    // Smaller magnitudes give larger values: at vertical position 100 and factor 50, a shaped
    // value of 1 gives 100 and 0.1 gives 150.
    const float y = stored(scale.vertical_position - std::log10(static_cast<double>(shaped)) * factor);
    if (y > 254.0f) {
      point = 254;
    } else if (!(y >= 1.0f)) {
      point = 1;
    } else {
      point = static_cast<std::uint8_t>(y);
    }
  }
}

void draw_spectrum(ScreenStore& screen, const InstrumentState& state, const MenuScales& scales,
                   const FftRecord& record, FftWork& work, std::span<std::uint8_t, 251> points,
                   bool solid, SpectrumShown* shown) {
  // An unknown window index ends the call before the canvas is touched, so the layer keeps its
  // last picture.
  if (!window_fft_record(record, state.fft_window_index, work)) return;
  fft_magnitudes(work);
  const SpectrumScale scale{scales.fft_first_bin, scales.fft_bin_step, state.fft_db_scale_index,
                            state.fft_vertical_position};
  spectrum_points(work, scale, points);
  clear_canvas(screen);
  plot_trace_columns(screen.canvas, points, solid ? Join::skip_zero : Join::dotted, Combine::overwrite, true);
  publish_layer(screen, spectrum_slot);
  // work and scale are handed over together, so the copied magnitudes match the scale they were
  // drawn with. A null pointer skips this.
  if (shown != nullptr) shown->publish(work, scale);
}

}  // namespace vr
