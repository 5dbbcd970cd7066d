#include "link/link_thread.h"

#include <pthread.h>

#include <mutex>
#include <span>

namespace vr {

LinkThread::LinkThread(LinkControl& control, SharedMirror& mirror, Transport& transport, Clock& clock)
    : control_(control), mirror_(mirror), transport_(transport), clock_(clock) {}

LinkThread::~LinkThread() {
  if (thread_.joinable()) stop_and_join();
}

void LinkThread::mark_linked() {
  std::int32_t offline = connection_offline;
  control_.connection_state.compare_exchange_strong(offline, connection_linked);
}

int LinkThread::read_response() {
  mark_linked();
  clock_.sleep_ms(link_response_wait_ms);
  return static_cast<int>(receive_response(frames_, transport_, clock_));
}

// The response is in the receive buffer: code at byte 0, type at byte 1.
// Yields the next step: 1 to poll on, 0 to synchronise again.
int LinkThread::process_response() {
  const std::uint8_t code = frames_.receive_buffer[0];
  const std::uint8_t type = frames_.receive_buffer[1];
  const bool payload_type = type >= 4 && type <= 31;
  const bool synchronised = control_.connection_state.load() == connection_synchronised;

  if (code == response_code_data && !synchronised) {
    control_.connection_state.store(connection_linked);
    return 0;
  }
  if (code == response_code_data || code == response_code_sync) {
    bool new_record = false;
    {
      // The whole receive buffer after the header: each type takes its
      // fixed share of it whatever length the frame declared.
      std::lock_guard<std::mutex> guard(mirror_.lock);
      const MirrorVersions& v = mirror_.data.versions;
      const std::uint32_t records_before = v.ch1_trace + v.ch2_trace;
      if (payload_type)
        decode_payload(mirror_.data, type,
                       std::span<const std::uint8_t>(frames_.receive_buffer).subspan(payload_offset));
      else
        note_undecoded_response(mirror_.data);
      new_record = v.ch1_trace + v.ch2_trace != records_before;
    }
    if (new_record) control_.records.tell();
    if (code == response_code_sync) control_.connection_state.store(connection_synchronised);
    return 1;
  }
  if (synchronised) return 1;
  control_.connection_state.store(connection_linked);
  return 0;
}

void LinkThread::step() {
  int next = 0;
  switch (link_step_) {
    case 0:
      next = static_cast<int>(send_request(frames_, control_, transport_, clock_, command_sync));
      break;
    case 1:
      next = static_cast<int>(send_request(frames_, control_, transport_, clock_, command_poll));
      break;
    case 2:
      next = read_response();
      break;
    case 3:
    case 4:
    case 5:
      mark_linked();
      clock_.sleep_ms(link_settle_ms);
      next = 0;
      break;
    case 6:
      mark_linked();
      next = process_response();
      link_step_ = next;
      clock_.sleep_ms(link_settle_ms);
      break;
    case 7:
      clock_.sleep_ms(link_settle_ms);
      next = read_response();
      break;
    default:
      control_.connection_state.store(connection_offline);
      // Presses made for an instrument that went away are not kept for
      // the next one.
      control_.keys.clear();
      clock_.sleep_ms(link_offline_retry_ms);
      next = 0;
      break;
  }
  link_step_ = next;
}

void LinkThread::run() {
  while (!control_.stop_requested.load()) step();
}

void LinkThread::start() {
  if (thread_.joinable()) return;
  thread_ = std::thread([this] { run(); });
  // Named, so that top and /proc tell the threads apart.
  pthread_setname_np(thread_.native_handle(), "vr-link");
}

void LinkThread::stop_and_join() {
  control_.stop_requested.store(true);
  if (thread_.joinable()) thread_.join();
}

}  // namespace vr
