// Persistence: the traces of the last records of each channel, drawn by the
// PC over the screen picture in a colour that fades with their age, or of
// every record since the last clear ("infinite"). It lives beside the
// instrument's layers and never writes into them, so the picture the
// instrument's logic draws, the remote picture and Save (unless asked) stay
// as they are.
//
// Plain logic without Qt: for each channel and pixel of the waveform window
// it keeps the number of the last record whose trace lit it, so the age of
// a pixel is a subtraction and a change of depth needs no record kept.
// Records are counted as they are taken: one take is one record for both
// channels, whether or not a channel's trace lit anything in it.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "screen/canvas.h"
#include "screen/screen_store.h"

namespace vr {

// The layers the channels' live traces are published to, and their
// colours (0x00BBGGRR, as the layers').
inline constexpr std::array<std::uint8_t, 2> persistence_trace_slots = {1, 6};

// Depths: 0 is off; persistence_infinite keeps every record until cleared.
inline constexpr int persistence_off = 0;
inline constexpr int persistence_infinite = -1;
// The choices the window offers, after Off.
inline constexpr std::array<int, 4> persistence_depths = {8, 32, 128, persistence_infinite};
// An infinite persistence fades over this many records, then stays at the
// ramp's dark end: an old trace stays visible, a recent one stands out.
inline constexpr int persistence_infinite_ramp = 128;

// The colour of a pixel `age` records old (0: the newest record) at
// `depth`, from `colour` (0x00BBGGRR) at age 0 down to a quarter of it at
// the oldest kept, as a 0xFFRRGGBB pixel (compose.h's sink order).
std::uint32_t persistence_pixel(std::uint32_t colour, int age, int depth);

class Persistence {
 public:
  Persistence();

  // 0 (off: what was kept is cleared), N > 0 records, or persistence_infinite.
  void set_depth(int depth);
  int depth() const { return depth_; }
  bool on() const { return depth_ != persistence_off; }
  // Forgets every trace kept; the depth stays.
  void clear();

  // Takes the channels' trace layers of one record (a layer not visible
  // counts as dark). Nothing while off.
  void add(const std::array<Plane, layer_count>& slots, const std::array<std::uint8_t, layer_count>& visible);
  // As add, but only when a trace layer differs from the one taken last:
  // the window's tick sees the same record again until the next arrives.
  // True when it took one.
  bool add_if_changed(const std::array<Plane, layer_count>& slots,
                      const std::array<std::uint8_t, layer_count>& visible);
  std::uint64_t records() const { return records_; }

  // The age in records of pixel (x, y) of `channel` (0 or 1): 0 when the
  // newest record lit it; -1 when no record kept lit it (outside the
  // waveform window always).
  int age(int channel, int x, int y) const;

  // Draws the kept traces into a 320 x 240 picture of 0xFFRRGGBB pixels,
  // `stride` pixels per row, where it shows background (0xFF000000) only:
  // the instrument's own pixels, the live trace among them, stay on top.
  // Where both channels lit a pixel the younger shows (CH1 at the same
  // age, as its layer lies above CH2's). Returns the number drawn.
  int paint(std::uint32_t* pixels, int stride) const;

 private:
  static constexpr int width = 251;   // waveform_left .. waveform_right
  static constexpr int height = 201;  // waveform_top .. waveform_bottom
  int depth_ = persistence_off;
  std::uint64_t records_ = 0;
  // Record number + 1 of the last record that lit each pixel; 0: none.
  std::array<std::vector<std::uint64_t>, 2> last_lit_;
  std::array<Plane, 2> taken_{};
  std::array<bool, 2> taken_visible_{};
};

}  // namespace vr
