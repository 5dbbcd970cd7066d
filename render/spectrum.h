// The spectrum view: the magnitude spectrum of the 1024-sample spectrum
// record, computed on the PC, mapped onto 251 screen points with peak
// picking and drawn in decibels into slot 4.
//
// All of the transform runs in 32-bit floats, as the instrument's screen
// does it: the 1024 real samples are packed as 512 complex values, put
// through a 512-point radix-2 FFT, scaled by 1/512 and split into the
// spectrum of the real input. mag[k] = |X[k]| / 1024, so a constant a gives
// mag[0] = a and a sine of amplitude A on a bin gives A / 2.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <span>

#include "link/instrument_state.h"
#include "link/mirror.h"
#include "menus/menu_column.h"
#include "screen/screen_store.h"

namespace vr {

inline constexpr int fft_size = 1024;
inline constexpr int fft_bins = 513;  // bins 0..512 of a real input
inline constexpr std::uint8_t spectrum_slot = 4;

// The render thread's spectrum work area: first the windowed input, then
// the magnitudes in entries 0..512.
using FftWork = std::array<float, fft_size>;

// Window table value T[n] (n = 0..512) of window 1 (Hann), 2 (flat top) or
// 3 (Blackman-Harris); 1 for the rectangular window 0, 0 for any other.
float fft_window_table(int window_index, int n);

// fft_work[n] = fft_record[n] times the window value of sample n (T[n],
// or T[1024 - n] above 512). Returns false and leaves `work` alone for a
// window index above 3.
bool window_fft_record(const FftRecord& record, std::uint8_t window_index, FftWork& work);

// Replaces the windowed input in work[0..1023] by the magnitudes mag[k] in
// work[0..512]; entries 513..1023 keep intermediate values.
void fft_magnitudes(FftWork& work);

struct SpectrumScale {
  std::int16_t first_bin = 0;
  std::int16_t bin_step = 0;
  std::uint8_t db_scale_index = 0;
  std::int16_t vertical_position = 0;
};

// The dB trace-value factor F of a scale index: 500, 250, 100, 50 or 25.
int spectrum_db_factor(std::uint8_t db_scale_index);

// The magnitude as the dB scale shows it: 0.01 at least, doubled above
// 0.5, and bent smoothly in between. Its base-10 logarithm times the dB
// factor is the height on screen in trace units.
double spectrum_shaped(double magnitude);

// Maps the magnitudes onto the 251 screen points, the lowest frequency in
// points[250] (x 13). A point whose bin is outside 0..512 is 0 (a gap);
// every other point is 1..254.
void spectrum_points(const FftWork& magnitudes, const SpectrumScale& scale,
                     std::span<std::uint8_t, 251> points);

// The magnitudes of the spectrum last drawn and the scale it was drawn at,
// for the window's markers. `version` moves with every spectrum drawn.
struct SpectrumCopy {
  std::array<float, fft_bins> magnitudes{};
  SpectrumScale scale;
  std::uint32_t version = 0;
};

// The render thread publishes into it, other threads copy it out; the lock
// is held for the copy of two kilobytes only.
class SpectrumShown {
 public:
  SpectrumShown() = default;
  // Copyable, so that a whole render state can be kept and restored; the
  // copy takes the source's lock.
  SpectrumShown(const SpectrumShown& other) : now_(other.copy()) {}
  SpectrumShown& operator=(const SpectrumShown& other) {
    if (this == &other) return *this;
    const SpectrumCopy taken = other.copy();
    std::lock_guard<std::mutex> hold(lock_);
    now_ = taken;
    return *this;
  }

  void publish(const FftWork& magnitudes, const SpectrumScale& scale) {
    std::lock_guard<std::mutex> hold(lock_);
    for (std::size_t k = 0; k < now_.magnitudes.size(); ++k) now_.magnitudes[k] = magnitudes[k];
    now_.scale = scale;
    ++now_.version;
  }
  SpectrumCopy copy() const {
    std::lock_guard<std::mutex> hold(lock_);
    return now_;
  }

 private:
  mutable std::mutex lock_;
  SpectrumCopy now_;
};

// The whole view: window, transform, points, and (canvas cleared) the trace
// drawn with skip_zero joins if `solid` or dotted ones otherwise, published
// to slot 4 and, if given, to `shown`. With a window index above 3 nothing
// is drawn and slot 4 keeps its content.
void draw_spectrum(ScreenStore& screen, const InstrumentState& state, const MenuScales& scales,
                   const FftRecord& record, FftWork& work, std::span<std::uint8_t, 251> points,
                   bool solid, SpectrumShown* shown = nullptr);

}  // namespace vr
