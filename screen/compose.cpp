// The composition works on whole bytes rather than pixels. Slots that lie
// next to each other in slot order and share a colour form one group whose
// bytes can be ORed together: within a group the winner's colour is the
// same whichever slot wins. Groups are then taken in slot order, each
// claiming the pixels that no earlier group claimed, and an 8-pixel byte is
// written with a mask table instead of a bit loop.
#include "screen/compose.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace vr {
namespace {

struct SlotGroups {
  int count = 0;
  std::array<int, layer_count> first{};  // first slot of each group
  std::array<int, layer_count> end{};    // one past its last slot
};

constexpr SlotGroups make_groups(ColourColumn column) {
  SlotGroups g;
  auto colour = [column](int s) {
    return column == ColourColumn::screen ? layer_colours[s].screen_colour
                                          : layer_colours[s].print_colour;
  };
  for (int s = 0; s < layer_count; ++s) {
    if (g.count > 0 && colour(s) == colour(g.first[g.count - 1])) {
      g.end[g.count - 1] = s + 1;
    } else {
      g.first[g.count] = s;
      g.end[g.count] = s + 1;
      ++g.count;
    }
  }
  return g;
}

constexpr SlotGroups screen_groups = make_groups(ColourColumn::screen);
constexpr SlotGroups print_groups = make_groups(ColourColumn::print);

// Eight 32-bit pixels as one value, so a blend is a few vector operations.
typedef std::uint32_t Lanes __attribute__((vector_size(32)));

// expand[m] lane i is all ones when bit 7 - i of m is set (pixel i of the byte).
struct ExpandTable {
  Lanes lane[256];
};
ExpandTable make_expand() {
  ExpandTable t{};
  for (int m = 0; m < 256; ++m)
    for (int i = 0; i < 8; ++i) t.lane[m][i] = (m & (0x80 >> i)) ? 0xFFFFFFFFu : 0u;
  return t;
}
const ExpandTable expand = make_expand();

// byte_lanes.mask[m]: byte b of the word (in memory order) all ones when bit
// b of m is set, so eight bits of a row mask select eight plane bytes.
struct ByteLanes {
  std::uint64_t mask[256];
};
ByteLanes make_byte_lanes() {
  ByteLanes t{};
  for (int m = 0; m < 256; ++m)
    for (int b = 0; b < 8; ++b) {
      if ((m & (1 << b)) == 0) continue;
      const unsigned shift = std::endian::native == std::endian::little ? 8u * static_cast<unsigned>(b)
                                                                        : 8u * static_cast<unsigned>(7 - b);
      t.mask[m] |= std::uint64_t{0xFF} << shift;
    }
  return t;
}
const ByteLanes byte_lanes = make_byte_lanes();

// Byte b (0 = lowest address) of a word loaded from memory.
inline std::uint8_t byte_of(std::uint64_t word, int b) {
  const unsigned shift = std::endian::native == std::endian::little
                             ? 8u * static_cast<unsigned>(b)
                             : 8u * static_cast<unsigned>(7 - b);
  return static_cast<std::uint8_t>(word >> shift);
}

}  // namespace

void compose_screen(ScreenStore& screen, PixelSink sink, ColourColumn column) {
  std::lock_guard<std::mutex> guard(screen.lock);
  compose_rows(screen.layer_slots, screen.layer_visible, sink, column, 0, screen_height);
}

void compose_rows(const std::array<Plane, layer_count>& slots, const std::array<std::uint8_t, layer_count>& visible,
                  PixelSink sink, ColourColumn column, int first_row, int end_row,
                  const std::array<std::uint64_t, screen_height>* row_bytes) {
  const SlotGroups& groups = column == ColourColumn::screen ? screen_groups : print_groups;
  first_row = std::max(first_row, 0);
  end_row = std::min(end_row, screen_height);

  // The visible slots of each group; a group with none is dropped.
  std::array<std::array<const std::uint8_t*, layer_count>, layer_count> members{};
  std::array<int, layer_count> member_count{};
  std::array<Lanes, layer_count> colour{};
  int group_count = 0;
  for (int g = 0; g < groups.count; ++g) {
    int n = 0;
    for (int s = groups.first[g]; s < groups.end[g]; ++s)
      if (visible[static_cast<std::size_t>(s)] == 1) members[group_count][n++] = slots[static_cast<std::size_t>(s)].data();
    if (n == 0) continue;
    member_count[group_count] = n;
    const LayerColour& lc = layer_colours[groups.first[g]];
    const std::uint32_t pixel =
        sink_pixel(column == ColourColumn::screen ? lc.screen_colour : lc.print_colour);
    colour[group_count] = Lanes{} + pixel;
    ++group_count;
  }
  if (group_count == 0) return;

  // The bytes asked for, as a mask over each 8-byte word of a row.
  constexpr int words = plane_stride / 8;
  std::array<std::uint64_t, words> word_mask;
  word_mask.fill(~std::uint64_t{0});

  for (int y = first_row; y < end_row; ++y) {
    if (row_bytes != nullptr) {
      const std::uint64_t bytes = (*row_bytes)[static_cast<std::size_t>(y)];
      if (bytes == 0) continue;
      for (int w = 0; w < words; ++w) word_mask[static_cast<std::size_t>(w)] = byte_lanes.mask[(bytes >> (8 * w)) & 0xFFu];
    }
    std::uint32_t* row = sink.pixels + (y - sink.first_row) * sink.stride;
    const std::size_t base = static_cast<std::size_t>(y * plane_stride);
    // Eight bytes (64 pixels) at a time, so empty stretches cost little.
    for (int c8 = 0; c8 < plane_stride; c8 += 8) {
      const std::uint64_t wanted = word_mask[static_cast<std::size_t>(c8 / 8)];
      if (wanted == 0) continue;
      // own[g]: the pixels group g lights and no earlier group does.
      std::array<std::uint64_t, layer_count> own;
      std::uint64_t cover = 0;
      for (int g = 0; g < group_count; ++g) {
        std::uint64_t bits = 0;
        for (int k = 0; k < member_count[g]; ++k) {
          std::uint64_t word;
          std::memcpy(&word, members[g][k] + base + c8, sizeof word);
          bits |= word;
        }
        bits &= wanted;
        own[g] = bits & ~cover;
        cover |= bits;
      }
      if (cover == 0) continue;

      for (int b = 0; b < 8; ++b) {
        const std::uint8_t covered = byte_of(cover, b);
        if (covered == 0) continue;
        std::uint32_t* px = row + 8 * (c8 + b);
        Lanes out;
        if (covered == 0xFF) {
          out = Lanes{};
        } else {
          std::memcpy(&out, px, sizeof out);
          out &= ~expand.lane[covered];
        }
        std::uint8_t left = covered;
        for (int g = 0; left != 0; ++g) {
          const std::uint8_t mine = byte_of(own[g], b);
          if (mine == 0) continue;
          out |= colour[g] & expand.lane[mine];
          left = static_cast<std::uint8_t>(left & ~mine);
        }
        std::memcpy(px, &out, sizeof out);
      }
    }
  }
}

}  // namespace vr
