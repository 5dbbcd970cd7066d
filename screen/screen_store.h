// The screen store: the canvas, the sixteen published layer slots, their
// visible flags and colours, the screen lock and the publish counter.
//
// One instance lives in the running program and is passed by reference.
// The canvas belongs to the render thread alone. The slots and the visible
// flags are only touched under `lock`: a slot is always written whole by
// publish_layer and read whole by the composition. screen_change_count has
// one writer (the render thread) and one reader (the window). The render
// thread tells the end of each cycle through `cycle_notice`, so the window
// needs no clock of its own to learn of a new picture.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

#include "screen/canvas.h"

namespace vr {

inline constexpr int layer_count = 16;

// Colours are 0x00BBGGRR (red in the low byte).
struct LayerColour {
  std::uint32_t screen_colour;
  std::uint32_t print_colour;
};

inline constexpr std::array<LayerColour, layer_count> layer_colours = {{
    {0x0000FFFF, 0x0000FFFF},  // 0  CH1 status, markers, CH1 references
    {0x0000FFFF, 0x0000FFFF},  // 1  CH1 trace and readout strip
    {0x0000FFFF, 0x0000FFFF},  // 2  published blank, never drawn
    {0x0000FFFF, 0x0000FFFF},  // 3  published blank, never drawn
    {0x0000FFFF, 0x0000FFFF},  // 4  math trace or spectrum
    {0x00FFDE6F, 0x00FFDE6F},  // 5  CH2 status, markers, CH2 references
    {0x00FFDE6F, 0x00FFDE6F},  // 6  CH2 trace and readout strip
    {0x00FFDE6F, 0x00FFDE6F},  // 7  XY dots, first group
    {0x00FFDE6F, 0x00FFDE6F},  // 8  XY dots, second group
    {0x00FFDE6F, 0x00FFDE6F},  // 9  XY dots, third group
    {0x00FFFFFF, 0x00DEDEDE},  // 10 graticule and status word
    {0x001C2ECE, 0x001C2ECE},  // 11 menus and status texts
    {0x009C6330, 0x009C6330},  // 12 screen frame
    {0x00A5A5A5, 0x00A5A5A5},  // 13 never published
    {0x00000000, 0x00000000},  // 14 never published
    {0x00000000, 0x00000000},  // 15 never published
}};

// Told on the render thread at the end of each of its cycles. It must
// return quickly and must not draw: the render loop waits for it.
class CycleListener {
 public:
  virtual ~CycleListener() = default;
  // `picture_changed`: since the last cycle told so, a publish changed a
  // slot's bytes or made it visible, and screen_change_count moved.
  virtual void cycle_ended(bool picture_changed) = 0;
};

// Where the end of the render cycles is told; one listener at a time.
class CycleNotice {
 public:
  // Null ends the telling. Returns once a call in progress has ended, so
  // the listener may go away then.
  void listen(CycleListener* listener) {
    std::lock_guard<std::mutex> hold(lock_);
    listener_ = listener;
  }
  // Ends the telling if `listener` is the one told, as listen(nullptr).
  void forget(const CycleListener* listener) {
    std::lock_guard<std::mutex> hold(lock_);
    if (listener_ == listener) listener_ = nullptr;
  }
  void tell(bool picture_changed) {
    std::lock_guard<std::mutex> hold(lock_);
    if (listener_ != nullptr) listener_->cycle_ended(picture_changed);
  }

 private:
  std::mutex lock_;
  CycleListener* listener_ = nullptr;
};

struct ScreenStore {
  Plane canvas{};
  std::array<Plane, layer_count> layer_slots{};
  std::array<std::uint8_t, layer_count> layer_visible{};  // only 1 counts
  std::mutex lock;
  std::atomic<std::uint32_t> screen_change_count{0};
  // Raised by a publish that changed its slot; taken by tell_cycle_end.
  // A slot published again as it was (a held trace redrawn every cycle)
  // leaves it, so the window is not woken for the same picture.
  std::atomic<std::uint8_t> slots_changed{0};
  std::uint32_t told_change_count = 0;  // the render thread's alone
  CycleNotice cycle_notice;
};

// Copies the canvas into `slot` under the lock and marks it visible; moves
// screen_change_count by one when the canvas had a lit pixel. A slot of 16
// or above changes nothing. The canvas is left as it is.
void publish_layer(ScreenStore& screen, std::uint8_t slot);

// The end of a render cycle, on the render thread: tells the listener, and
// whether the cycle's publishes changed the picture. A change made by blank
// publishes alone waits for the next publish that moves the counter, as the
// window's repaint rule does.
void tell_cycle_end(ScreenStore& screen);

// Clears the canvas to background.
inline void clear_canvas(ScreenStore& screen) { screen.canvas.fill(0); }

}  // namespace vr
