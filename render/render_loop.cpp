// The render loop: start-up, the 20 ms cycle with its settings and
// trace-data steps, the view dispatch, the held redraw and the XY
// persistence rotation.
#include "render/render_loop.h"

#include <utility>

#include "render/frame.h"
#include "render/status_layers.h"
#include "render/traces.h"

namespace vr {
namespace {

// Redraws the instrument screen layer by layer from rs.local, a private copy of the mirror renewed
// at the start of a cycle. render_steps applies changed settings first, then new trace data, and
// view_dispatch draws one view: spectrum, XY, held, slow sweep or live. Settings and trace data
// meet in capture_pending: settings_step raises it, and the next trace_data_step stores the
// current settings as the reference that held records are re-scaled against. The canvas is one
// shared scratch plane, so a layer must be drawn and published before the next one begins.
constexpr std::uint8_t ch1_trace_slot = 1;
constexpr std::uint8_t math_slot = 4;
constexpr std::uint8_t ch2_trace_slot = 6;
constexpr std::uint8_t ready_status = 7;
constexpr std::uint8_t finish_status = 8;
constexpr std::uint8_t slow_sweep_above = 21;

// The math operation that math_setting selects, or -1 for none: bit 6 is
// ignored, bit 7 set (or a value of 3 and up) means no math trace.
int math_operation(std::uint8_t math_setting) {
  // The mask drops bit 6 and keeps bit 7: 0x42 gives operation 2, while 0x80 stays 128 and gives
  // -1. Settings 3 and 4, which select the spectrum in settings_step, also give -1.
  const int op = math_setting & 0xBF;
  return op < 3 ? op : -1;
}

// This overwrites the canvas, so it must not be called between drawing a layer and publishing it.
void blank(ScreenStore& screen, std::uint8_t slot) {
  clear_canvas(screen);
  publish_layer(screen, slot);
}

// Blanking the XY slots also forgets the group being collected, so that
// dots erased from the screen never come back with the next XY step.
void blank_xy(ScreenStore& screen, RenderState& rs) {
  // xy_persistence_step is left as it is, so the next record goes on at the step reached and the
  // interrupted group ends with fewer than four records.
  for (int slot = 7; slot <= 9; ++slot) blank(screen, static_cast<std::uint8_t>(slot));
  rs.xy_dots.fill(0);
}

// Besides drawing, these calls set the volts/div values in rs. They must therefore run before
// compute_channels or capture_settings reads those values.
void draw_status_layers(RenderContext& ctx, RenderState& rs) {
  draw_ch1_status_layer(ctx.screen, rs.local, rs.fft_active != 0, rs.ch1_volts_per_div);
  draw_ch2_status_layer(ctx.screen, rs.local, rs.fft_active != 0, rs.ch2_volts_per_div);
}

// Stores the present settings as those of the shown record. The scales and volts/div must be up to
// date, so the menu column and status layers have to be drawn first.
void capture_settings(RenderState& rs) {
  const InstrumentState& s = rs.local.state;
  rs.timebase_scale_at_capture = rs.scales.timebase_scale;
  rs.horizontal_position_at_capture = rs.horizontal_position;
  rs.ch1_volts_per_div_at_capture = rs.ch1_volts_per_div;
  rs.ch2_volts_per_div_at_capture = rs.ch2_volts_per_div;
  rs.fft_rate_at_capture = s.fft_rate;
  rs.ch1_position_at_capture = s.ch1_position;
  rs.ch2_position_at_capture = s.ch2_position;
}

// Right after capture_settings the current and captured values are equal, and the result is the
// identity window 0..250.
void compute_sweep(RenderState& rs) {
  rs.sweep_window = compute_sweep_window(rs.scales.timebase_scale, rs.timebase_scale_at_capture,
                                         rs.horizontal_position, rs.horizontal_position_at_capture);
}

void compute_channels(RenderState& rs) {
  const InstrumentState& s = rs.local.state;
  rs.ch1_window = compute_channel_window(rs.ch1_volts_per_div, rs.ch1_volts_per_div_at_capture,
                                         s.ch1_position, rs.ch1_position_at_capture);
  rs.ch2_window = compute_channel_window(rs.ch2_volts_per_div, rs.ch2_volts_per_div_at_capture,
                                         s.ch2_position, rs.ch2_position_at_capture);
}

// A band is 11 rows high, both ends included, and is cleared over the full strip width.
void clear_box_band(Strip& strip, int box) {
  for (int row = box_row(box); row <= box_row(box) + 10; ++row)
    for (int c = 0; c < strip_columns; ++c) strip[static_cast<std::size_t>(c + strip_columns * row)] = 0;
}

// Leaves the slots of the selected view alone, so their last picture stays until new drawing
// replaces it. In spectrum mode that is slot 4, shared with the math trace; in XY mode it is slots
// 7 to 9; otherwise it is the traces of the channels switched on.
void blank_trace_layers(RenderContext& ctx, RenderState& rs) {
  const InstrumentState& s = rs.local.state;
  if (rs.fft_active != 0) {
    blank(ctx.screen, ch1_trace_slot);
    blank(ctx.screen, ch2_trace_slot);
    blank_xy(ctx.screen, rs);
  } else if (s.xy_mode != 0) {
    blank(ctx.screen, math_slot);
    blank(ctx.screen, ch1_trace_slot);
    blank(ctx.screen, ch2_trace_slot);
  } else {
    blank(ctx.screen, math_slot);
    blank_xy(ctx.screen, rs);
    if (s.ch1_display_on == 0) blank(ctx.screen, ch1_trace_slot);
    if (s.ch2_display_on == 0) blank(ctx.screen, ch2_trace_slot);
  }
}

void settings_step(RenderContext& ctx, RenderState& rs) {
  InstrumentState& s = rs.local.state;
  ChangeFlags& flags = rs.local.flags;
  // The references are not updated here, because the record on screen still belongs to the old
  // settings. The next trace data does that.
  rs.capture_pending = 1;
  // This must be settled first: the blanking, the menu column and the status layers below depend
  // on it.
  rs.fft_active = (s.math_setting == 3 || s.math_setting == 4) ? 1 : 0;

  if (flags.trace_clear_pending != 0) {
    blank_trace_layers(ctx, rs);
    flags.trace_clear_pending = 0;
  }
  // Comparing with the status last drawn avoids redrawing the graticule on settings changes that
  // leave the status word as it was.
  if (s.acquisition_status != rs.acquisition_status_shown) {
    rs.acquisition_status_shown = s.acquisition_status;
    draw_graticule(ctx.screen, rs.acquisition_status_shown);
  }
  for (int i = 0; i < measure_box_count; ++i) {
    // A reference, so that the reset at the end of the loop body reaches the flag itself. One flag
    // clears the same box in the strips of both channels.
    std::uint8_t& changed = flags.state_changed_5[static_cast<std::size_t>(i)];
    if (changed == 0) continue;
    clear_box_band(ctx.measurements.ch1_measure_panel, i);
    clear_box_band(ctx.measurements.ch2_measure_panel, i);
    changed = 0;
  }
  rs.horizontal_position = horizontal_position_of(s);

  // Order matters from here on: the menu column fills rs.scales and the status layers fill the
  // volts/div values, which the two window computations below read.
  draw_menu_column(ctx.screen, s, rs.fft_active != 0, rs.scales);
  draw_status_layers(ctx, rs);

  compute_sweep(rs);
  compute_channels(rs);
  ctx.clock.sleep_ms(settings_pause_ms);
  reset_measurements(ctx.measurements, s);
  flags.settings_changed = 0;
}

// When settings and trace data come in one payload, this runs after settings_step. The new
// settings then become the reference at once and the windows return to identity.
void trace_data_step(RenderContext& ctx, RenderState& rs) {
  if (rs.capture_pending != 0) {
    capture_settings(rs);
    compute_sweep(rs);
    compute_channels(rs);
  }
  rs.capture_pending = 0;
  rs.local.flags.trace_data_changed = 0;
  rs.new_trace_data = true;
  // A record arriving while "Ready" is shown turns the word into "Finish". Both the local status
  // and the shown one are set, so the next settings_step sees no difference unless a newer status
  // has been taken by then.
  if (rs.acquisition_status_shown == ready_status) {
    rs.local.state.acquisition_status = finish_status;
    rs.acquisition_status_shown = finish_status;
    draw_graticule(ctx.screen, rs.acquisition_status_shown);
  }
}

// What one XY record does: the slot it is published to, the step that follows, and whether its
// group is then complete.
struct XyStep {
  std::uint8_t slot;
  std::uint8_t next;
  bool clear_after;
};

// Steps 1 to 4 go to slot 7, 5 to 8 to slot 8 and 9 to 12 to slot 9. Step 12 takes the last
// return, as does a value out of range such as 0, which restarts the rotation at 1.
XyStep xy_step(std::uint8_t step) {
  if (step >= 1 && step <= 11) {
    const std::uint8_t slot = step <= 4 ? 7 : step <= 8 ? 8 : 9;
    return {slot, static_cast<std::uint8_t>(step + 1), step == 4 || step == 8};
  }
  return {9, 1, true};
}

// Publishes the growing group again with each record, so new dots show at once. The first record
// of a new group replaces the oldest group, so once the rotation is full the screen holds the dots
// of 9 to 12 records: two full groups and the current one.
void xy_persistence_step(RenderContext& ctx, RenderState& rs) {
  plot_xy_dots(rs.xy_dots, rs.local.ch1_trace, rs.local.ch2_trace);
  const XyStep step = xy_step(rs.xy_persistence_step);
  ctx.screen.canvas = rs.xy_dots;
  publish_layer(ctx.screen, step.slot);
  rs.xy_persistence_step = step.next;
  // Cleared after publishing, so the full group stays on screen while the next one starts empty.
  if (step.clear_after) rs.xy_dots.fill(0);
}

// Runs in each cycle without new trace data in the normal view, so a settings change shows on the
// old record. Both channels share work_record, so the first must be drawn before the second is
// resampled.
void held_redraw(RenderContext& ctx, RenderState& rs) {
  const Mirror& m = rs.local;
  if (m.state.ch1_display_on != 0 && m.flags.ch1_trace_status == 1) {
    resample_held_record(m.ch1_trace, rs.ch1_window, rs.sweep_window, rs.work_record);
    draw_gapped_trace(ctx.screen, ch1_trace_slot, rs.work_record);
  }
  if (m.state.ch2_display_on != 0 && m.flags.ch2_trace_status == 1) {
    resample_held_record(m.ch2_trace, rs.ch2_window, rs.sweep_window, rs.work_record);
    draw_gapped_trace(ctx.screen, ch2_trace_slot, rs.work_record);
  }
}

void live_traces(RenderContext& ctx, RenderState& rs) {
  const Mirror& m = rs.local;
  const InstrumentState& s = m.state;
  Measurements& meas = ctx.measurements;
  const bool measuring = is_measure_page(s.menu_page);
  // The math trace is computed from both records even when a channel's own trace is switched off.
  if (const int op = math_operation(s.math_setting); op >= 0) {
    clear_canvas(ctx.screen);
    draw_math_trace(ctx.screen.canvas, m.ch1_trace, m.ch2_trace, op);
    publish_layer(ctx.screen, math_slot);
  }
  if (s.ch1_display_on != 0) {
    // Measured before drawing, because the trace drawing is handed the measurement strip.
    if (measuring) measure_frame(meas, 0, s, m.ch1_trace);
    draw_live_channel_trace(ctx.screen, ch1_trace_slot, m.ch1_trace, meas.ch1_measure_panel, measuring);
  }
  if (s.ch2_display_on != 0) {
    if (measuring) measure_frame(meas, 1, s, m.ch2_trace);
    draw_live_channel_trace(ctx.screen, ch2_trace_slot, m.ch2_trace, meas.ch2_measure_panel, measuring);
  }
}

void view_dispatch(RenderContext& ctx, RenderState& rs) {
  const Mirror& m = rs.local;
  const InstrumentState& s = m.state;
  if (rs.fft_active != 0) {
    // A spectrum record already held is drawn again without new data, so changes of scale or
    // window take effect at once.
    if (rs.new_trace_data || m.flags.fft_record_status == 1) {
      // If the rate has changed since the capture, the spectrum is drawn dotted until new trace
      // data brings a new reference.
      const bool solid = s.fft_rate == rs.fft_rate_at_capture;
      draw_spectrum(ctx.screen, s, rs.scales, m.fft_record, rs.fft_work, rs.work_record, solid,
                    &rs.spectrum_shown);
    }
    return;
  }
  if (s.xy_mode != 0) {
    // A cycle without a new record must not step the rotation, or the same dots would use up a
    // group's places.
    if (rs.new_trace_data) xy_persistence_step(ctx, rs);
    return;
  }
  if (!rs.new_trace_data) {
    held_redraw(ctx, rs);
    return;
  }
  // Time bases from index 22 up plot the record directly, without a math trace or measurements.
  if (s.timebase_index > slow_sweep_above) {
    if (s.ch1_display_on != 0) draw_gapped_trace(ctx.screen, ch1_trace_slot, m.ch1_trace);
    if (s.ch2_display_on != 0) draw_gapped_trace(ctx.screen, ch2_trace_slot, m.ch2_trace);
    return;
  }
  live_traces(ctx, rs);
}

}  // namespace

void render_start_up(RenderContext& ctx, RenderState& rs) {
  start_mirror(ctx.shared, rs.local);
  ctx.measurements.ch1_measure_panel.fill(0);
  ctx.measurements.ch2_measure_panel.fill(0);

  // Must come before the other layers, because it publishes a blank canvas to slots 0 to 11.
  draw_screen_frame(ctx.screen);
  draw_graticule(ctx.screen, rs.acquisition_status_shown);
  draw_menu_column(ctx.screen, rs.local.state, rs.fft_active != 0, rs.scales);
  draw_status_layers(ctx, rs);

  capture_settings(rs);
  compute_sweep(rs);
}

bool render_take(RenderContext& ctx, RenderState& rs) {
  ctx.clock.sleep_ms(render_cycle_ms);
  take_mirror(ctx.shared, rs.local);
  return rs.local.flags.payload_arrived == 1;
}

void render_steps(RenderContext& ctx, RenderState& rs) {
  // Reset in each cycle; left set, it would draw an old record as live and advance the XY rotation
  // without new data.
  rs.new_trace_data = false;
  ChangeFlags& flags = rs.local.flags;
  if (flags.payload_arrived == 1) {
    flags.payload_arrived = 0;
    if (flags.settings_changed != 0) settings_step(ctx, rs);
    if (flags.trace_data_changed == 1) trace_data_step(ctx, rs);
  }
  // Cleared after the settings step, so a menu column drawn in this cycle still sees the busy
  // item.
  rs.local.state.menu_busy_item = 0;
  view_dispatch(ctx, rs);
}

void render_cycle(RenderContext& ctx, RenderState& rs) {
  // The result can be ignored, since render_steps tests payload_arrived itself.
  render_take(ctx, rs);
  render_steps(ctx, rs);
}

void render_thread_main(RenderContext& ctx, RenderState& rs, RenderControl& control, CycleObserver* observer) {
  render_start_up(ctx, rs);
  tell_cycle_end(ctx.screen);
  // Tested between cycles only, so a stop waits for the running cycle, including its sleeps.
  while (!control.stop_requested.load(std::memory_order_acquire)) {
    const bool took = render_take(ctx, rs);
    if (observer != nullptr) observer->cycle_taken(ctx, rs, took);
    render_steps(ctx, rs);
    tell_cycle_end(ctx.screen);
  }
}

std::thread start_render_thread(RenderContext ctx, RenderState& rs, RenderControl& control,
                                CycleObserver* observer) {
  // Lets a control be used again after an earlier stop. It also drops a stop requested before this
  // call.
  control.stop_requested.store(false, std::memory_order_release);
  // The context is copied into the thread, but its members are references, so the objects behind
  // them are shared.
  return std::thread([ctx, &rs, &control, observer]() mutable { render_thread_main(ctx, rs, control, observer); });
}

void stop_render_thread(RenderControl& control, std::thread& thread) {
  control.stop_requested.store(true, std::memory_order_release);
  // Must not be called on the render thread, which cannot join itself.
  if (thread.joinable()) thread.join();
}

}  // namespace vr
