/*
 * Remembers, for two trace layers, which record last lit each pixel of the waveform window, and
 * paints those pixels in colours that dim with age. add stamps lit pixels with the running record
 * count; add_if_changed calls it only when a layer or its visibility differs from what add last
 * took. age subtracts a stamp from the count, and paint turns ages into colours through
 * persistence_pixel. Old stamps are not removed as they expire: the depth filters them when they
 * are read.
 */
#include "app/persistence.h"

#include <algorithm>
#include <cstring>

#include "render/frame.h"
#include "screen/compose.h"

namespace vr {
namespace {

// Ties the literal 251 and 201 of the class, which size and index last_lit_, to the window's real
// bounds.
static_assert(waveform_right - waveform_left + 1 == 251 && waveform_bottom - waveform_top + 1 == 201);

constexpr std::array<std::uint32_t, 2> channel_colours = {layer_colours[persistence_trace_slots[0]].screen_colour,
                                                          layer_colours[persistence_trace_slots[1]].screen_colour};

}  // namespace

std::uint32_t persistence_pixel(std::uint32_t colour, int age, int depth) {
  const int span = depth == persistence_infinite ? persistence_infinite_ramp : std::max(depth, 1);
  const int a = std::clamp(age, 0, span - 1);
  // In 256ths: 256 at age 0 down to 64 at the oldest.
  const std::uint32_t k = span <= 1 ? 256u : static_cast<std::uint32_t>(256 - 192 * a / (span - 1));
  const auto part = [&](int shift) { return (((colour >> shift) & 0xFFu) * k / 256u) << shift; };
  return sink_pixel(part(0) | part(8) | part(16));
}

Persistence::Persistence() {
  for (auto& pixels : last_lit_) pixels.assign(static_cast<std::size_t>(width) * height, 0);
}

void Persistence::set_depth(int depth) {
  if (depth < 0) depth = persistence_infinite;
  // Only switching off clears. Going from 8 to 32 keeps the stamps, so traces 8 to 31 records old
  // show again at once.
  if (depth == persistence_off) clear();
  depth_ = depth;
}

void Persistence::clear() {
  for (auto& pixels : last_lit_) std::fill(pixels.begin(), pixels.end(), 0);
  taken_visible_ = {};
  records_ = 0;
}

void Persistence::add(const std::array<Plane, layer_count>& slots, const std::array<std::uint8_t, layer_count>& visible) {
  if (!on()) return;
  // Counted before stamping, so the first record is 1 and a stamp of 0 keeps meaning "never lit".
  ++records_;
  for (std::size_t c = 0; c < 2; ++c) {
    const std::uint8_t slot = persistence_trace_slots[c];
    // Copied even when the layer is hidden, because add_if_changed compares the bytes of hidden
    // layers too.
    taken_[c] = slots[slot];
    taken_visible_[c] = visible[slot] == 1;
    if (!taken_visible_[c]) continue;
    const Plane& plane = slots[slot];
    std::uint64_t* out = last_lit_[c].data();
    for (int y = 0; y < height; ++y) {
      const std::uint8_t* row = plane.data() + (y + waveform_top) * plane_stride;
      // A trace lights a few pixels of a row: dark bytes are passed over.
      for (int b = waveform_left / 8; b <= waveform_right / 8; ++b) {
        if (row[b] == 0) continue;
        // Clipped to the window, since its edges need not fall on byte boundaries; the highest bit
        // of a byte is its leftmost pixel.
        for (int sx = std::max(b * 8, waveform_left); sx < std::min(b * 8 + 8, waveform_right + 1); ++sx)
          if ((row[b] & (0x80u >> (sx % 8))) != 0) out[y * width + sx - waveform_left] = records_;
      }
    }
  }
}

bool Persistence::add_if_changed(const std::array<Plane, layer_count>& slots,
                                 const std::array<std::uint8_t, layer_count>& visible) {
  if (!on()) return false;
  // After clear the next record is taken even if it equals the planes still held in taken_.
  bool changed = records_ == 0;
  for (std::size_t c = 0; c < 2 && !changed; ++c) {
    const std::uint8_t slot = persistence_trace_slots[c];
    changed = (visible[slot] == 1) != taken_visible_[c] || std::memcmp(slots[slot].data(), taken_[c].data(), plane_bytes) != 0;
  }
  if (changed) add(slots, visible);
  return changed;
}

int Persistence::age(int channel, int x, int y) const {
  if (channel < 0 || channel > 1 || x < waveform_left || x > waveform_right || y < waveform_top || y > waveform_bottom)
    return -1;
  const std::uint64_t lit =
      last_lit_[static_cast<std::size_t>(channel)][static_cast<std::size_t>((y - waveform_top) * width + x - waveform_left)];
  if (lit == 0 || !on()) return -1;
  const std::uint64_t a = records_ - lit;
  // At depth 8, ages 0 to 7 are kept and 8 is already too old.
  if (depth_ != persistence_infinite && a >= static_cast<std::uint64_t>(depth_)) return -1;
  return static_cast<int>(std::min<std::uint64_t>(a, 0x7FFFFFFF));
}

int Persistence::paint(std::uint32_t* pixels, int stride) const {
  if (!on() || records_ == 0) return 0;
  int drawn = 0;
  for (int y = waveform_top; y <= waveform_bottom; ++y) {
    std::uint32_t* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = waveform_left; x <= waveform_right; ++x) {
      if (row[x] != 0xFF000000u) continue;
      // Where both lit a pixel the younger shows; CH1 at the same age, as
      // its layer lies above CH2's.
      const int a1 = age(0, x, y);
      const int a2 = age(1, x, y);
      if (a1 < 0 && a2 < 0) continue;
      const int c = a1 >= 0 && (a2 < 0 || a1 <= a2) ? 0 : 1;
      row[x] = persistence_pixel(channel_colours[static_cast<std::size_t>(c)], c == 0 ? a1 : a2, depth_);
      ++drawn;
    }
  }
  return drawn;
}

}  // namespace vr
