// The render loop: the body of the render thread. It takes up what the
// link decoded, redraws what the change flags ask for, publishes it into
// the layer slots, and draws the waveform view the settings select.
//
// Slots: 0 CH1 status, 1 CH1 trace, 2 and 3 blank, 4 math or spectrum,
// 5 CH2 status, 6 CH2 trace, 7..9 XY dots (three groups of four records),
// 10 graticule, 11 menu column, 12 frame.
//
// The loop works on its own copy of the mirror (RenderState::local), taken
// at the start of each cycle from the shared one under the mirror lock, so
// it never draws a half-decoded record and loses no flag. The only other
// lock is the screen lock inside publish_layer. Time comes from the Clock,
// so tests run cycles in virtual time.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <thread>

#include "link/clock.h"
#include "link/mirror.h"
#include "menus/menu_column.h"
#include "readouts/measure.h"
#include "render/rescale.h"
#include "render/spectrum.h"
#include "screen/screen_store.h"

namespace vr {

inline constexpr std::uint32_t render_cycle_ms = 20;
inline constexpr std::uint32_t settings_pause_ms = 30;

// Everything the loop keeps between cycles. One instance per render
// thread; a test makes a fresh one.
struct RenderState {
  Mirror local;        // the loop's own copy of the mirrored instrument
  MenuScales scales;   // filled by draw_menu_column

  std::uint8_t fft_active = 0;
  std::uint8_t capture_pending = 0;

  // Settings when the shown records were captured.
  float timebase_scale_at_capture = 5.0f;
  float horizontal_position = 0.0f;
  float horizontal_position_at_capture = 0.0f;
  std::uint8_t ch1_position_at_capture = 0;
  std::uint8_t ch2_position_at_capture = 0;
  float ch1_volts_per_div = 0.0f;  // set by the status layers, millivolts
  float ch2_volts_per_div = 0.0f;
  float ch1_volts_per_div_at_capture = 0.0f;
  float ch2_volts_per_div_at_capture = 0.0f;
  std::uint8_t fft_rate_at_capture = 0;

  SweepWindow sweep_window{0.0f, 0.0f};
  ChannelWindow ch1_window{18.0f, 218.0f};
  ChannelWindow ch2_window{18.0f, 218.0f};

  std::uint8_t acquisition_status_shown = 3;
  std::uint8_t xy_persistence_step = 5;  // 1..12; the first step is 5
  bool new_trace_data = false;

  std::array<std::uint8_t, held_point_count> work_record{};
  FftWork fft_work{};
  // The spectrum last drawn, copied out by the window for its markers.
  SpectrumShown spectrum_shown;
  // The XY accumulation of the current group, kept apart from the canvas
  // so that drawing between two XY steps never mixes into a group.
  Plane xy_dots{};
};

// What the loop draws into and reads from; all outlive the loop.
struct RenderContext {
  ScreenStore& screen;
  SharedMirror& shared;
  Measurements& measurements;
  Clock& clock;
};

// Start-up: takes the whole mirror, clears the records and strips, marks
// every reference empty, draws the frame, graticule, menu column and both
// status layers, and captures the current settings.
void render_start_up(RenderContext& ctx, RenderState& rs);

// One cycle: sleep 20 ms, take up a decoded payload (settings step, with
// its 30 ms pause, then trace-data step), clear menu_busy_item, and run the
// view dispatch. It is render_take followed by render_steps.
void render_cycle(RenderContext& ctx, RenderState& rs);

// The cycle's first half: sleeps 20 ms and takes up what the link decoded
// into rs.local. True when a payload was taken (rs.local.flags then hold
// the flags as taken, payload_arrived raised).
bool render_take(RenderContext& ctx, RenderState& rs);

// The rest of the cycle on rs.local as it stands: the settings and
// trace-data steps when payload_arrived is 1, then the busy item and the
// view dispatch. It never reads ctx.shared, so a replay that rebuilt
// rs.local from kept records draws exactly what the live loop drew; with
// payload_arrived 0 it is a cycle in which nothing arrived.
void render_steps(RenderContext& ctx, RenderState& rs);

// Told of every cycle on the render thread, between its take and its
// steps, e.g. to keep what was taken. It must not draw.
class CycleObserver {
 public:
  virtual ~CycleObserver() = default;
  // `took`: a payload was taken; rs.local holds it as taken, and the
  // screen and measurements are as the previous cycle left them.
  virtual void cycle_taken(const RenderContext& ctx, const RenderState& rs, bool took) = 0;
};

// Asks a running loop to end after its current cycle.
struct RenderControl {
  std::atomic<bool> stop_requested{false};
};

// The thread body: start-up, then cycles until a stop is requested, each
// shown to `observer` (if given) between its take and its steps, and its
// end told through the screen store's cycle_notice (tell_cycle_end).
void render_thread_main(RenderContext& ctx, RenderState& rs, RenderControl& control,
                        CycleObserver* observer = nullptr);

// Starts render_thread_main on a new thread. The context's objects, `rs`,
// `control` and `observer` must outlive the thread; join it
// (stop_render_thread) before the screen store goes away.
std::thread start_render_thread(RenderContext ctx, RenderState& rs, RenderControl& control,
                                CycleObserver* observer = nullptr);

// Requests the stop and joins the thread (if it is joinable); returns once
// the loop has finished its current cycle.
void stop_render_thread(RenderControl& control, std::thread& thread);

}  // namespace vr
