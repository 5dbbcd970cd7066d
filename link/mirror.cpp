#include "link/mirror.h"

namespace vr {
namespace {

// Moves the edge flags from `from` into `to`: a flag raised on either side
// stays raised; the shared side is cleared, since the render thread now
// owns the event.
void move_edge_flags(ChangeFlags& from, ChangeFlags& to) {
  to.payload_arrived |= from.payload_arrived;
  to.trace_clear_pending |= from.trace_clear_pending;
  to.settings_changed |= from.settings_changed;
  to.trace_data_changed |= from.trace_data_changed;
  for (std::size_t i = 0; i < from.state_changed_5.size(); ++i) {
    to.state_changed_5[i] |= from.state_changed_5[i];
    from.state_changed_5[i] = 0;
  }
  from.payload_arrived = 0;
  from.trace_clear_pending = 0;
  from.settings_changed = 0;
  from.trace_data_changed = 0;
  // The status bytes are levels, not edges: the render side only reads them.
  to.ch1_trace_status = from.ch1_trace_status;
  to.ch2_trace_status = from.ch2_trace_status;
  to.fft_record_status = from.fft_record_status;
}

}  // namespace

bool take_mirror(SharedMirror& shared, Mirror& local) {
  std::lock_guard<std::mutex> guard(shared.lock);
  Mirror& s = shared.data;
  if (s.flags.payload_arrived == 0) return false;
  if (s.versions.state != local.versions.state) local.state = s.state;
  if (s.versions.ch1_trace != local.versions.ch1_trace) local.ch1_trace = s.ch1_trace;
  if (s.versions.ch2_trace != local.versions.ch2_trace) local.ch2_trace = s.ch2_trace;
  if (s.versions.fft_record != local.versions.fft_record) local.fft_record = s.fft_record;
  for (int i = 0; i < ref_buffer_count; ++i)
    if (s.versions.ref_buffers[i] != local.versions.ref_buffers[i])
      local.ref_buffers[i] = s.ref_buffers[i];
  local.versions = s.versions;
  move_edge_flags(s.flags, local.flags);
  return true;
}

void start_mirror(SharedMirror& shared, Mirror& local) {
  std::lock_guard<std::mutex> guard(shared.lock);
  Mirror& s = shared.data;
  s.ch1_trace.fill(0);
  s.ch2_trace.fill(0);
  for (RefBuffer& ref : s.ref_buffers) ref[248] = 1;
  ChangeFlags flags = local.flags;
  local = s;
  local.flags = flags;
  move_edge_flags(s.flags, local.flags);
  local.flags.payload_arrived = 0;
}

}  // namespace vr
