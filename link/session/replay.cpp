#include "link/session/replay.h"

#include <algorithm>
#include <cstring>

namespace vr {

Status load_capture(const std::string& path, RecordedSession& session) {
  session = RecordedSession{};
  CaptureReader reader;
  if (Status opened = reader.open(path, [&](const std::string& w) { session.warnings.push_back(w); }); !opened.ok())
    return opened;
  Transfer t;
  while (reader.next(t)) (t.kind == Transfer::Kind::write ? session.writes : session.reads).push_back(std::move(t));
  session.skipped = reader.skipped();
  session.span_ms = static_cast<std::uint32_t>(reader.length_ms());
  return {};
}

ReplayTransport::ReplayTransport(CaptureReader reader, Clock& clock, ReplayControl* control, LinkControl* link)
    : reader_(std::move(reader)), clock_(clock), control_(control), link_(link) {
  if (control_ != nullptr) {
    control_->length_ms.store(reader_.length_ms());
    control_->position_ms.store(0);
    control_->ended.store(false);
  }
}

bool ReplayTransport::stopping() const {
  return link_ != nullptr && link_->stop_requested.load(std::memory_order_acquire);
}

void ReplayTransport::end() {
  if (exhausted()) return;
  ended_.store(true, std::memory_order_release);
  writes_.clear();
  reads_.clear();
  if (control_ != nullptr) control_->ended.store(true);
  if (link_ != nullptr) link_->status.set(LinkCause::replay_ended, "replay ended");
}

bool ReplayTransport::fill(Transfer::Kind kind) {
  std::deque<Transfer>& mine = kind == Transfer::Kind::write ? writes_ : reads_;
  std::deque<Transfer>& other = kind == Transfer::Kind::write ? reads_ : writes_;
  Transfer t;
  while (mine.empty()) {
    if (at_end_ || !reader_.next(t)) {
      at_end_ = true;
      return false;
    }
    if (t.kind == kind) {
      mine.push_back(std::move(t));
      break;
    }
    if (other.size() >= max_waiting) {
      other.pop_front();
      ++dropped_;
    }
    other.push_back(std::move(t));
  }
  return true;
}

const Transfer* ReplayTransport::take(Transfer::Kind kind) {
  if (exhausted()) return nullptr;
  if (!fill(kind)) {
    end();
    return nullptr;
  }
  std::deque<Transfer>& mine = kind == Transfer::Kind::write ? writes_ : reads_;
  std::deque<Transfer>& other = kind == Transfer::Kind::write ? reads_ : writes_;
  current_ = std::move(mine.front());
  mine.pop_front();
  if (control_ != nullptr) control_->position_ms.store(current_.at_ms);
  // One transfer ahead, so the replay is seen to end with the last one
  // played; otherwise it ends at the first call whose kind has run out.
  fill(kind);
  if (at_end_ && mine.empty() && other.empty()) end();
  return &current_;
}

void ReplayTransport::seek(std::int64_t to_ms) {
  const std::int64_t target = std::clamp<std::int64_t>(to_ms, 0, reader_.length_ms());
  writes_.clear();
  reads_.clear();
  if (control_ == nullptr || exhausted() || target < control_->position_ms.load()) {
    reader_.rewind();
    at_end_ = false;
  }
  Transfer t;
  while (true) {
    if (at_end_ || !reader_.next(t)) {
      end();
      return;
    }
    if (t.at_ms >= target) break;
  }
  if (exhausted()) {
    // Played again from an earlier moment: the instrument is back.
    ended_.store(false, std::memory_order_release);
    if (control_ != nullptr) control_->ended.store(false);
    if (link_ != nullptr && link_->status.snapshot().cause == LinkCause::replay_ended) link_->status.clear();
  }
  if (control_ != nullptr) control_->position_ms.store(t.at_ms);
  // Requests that follow a seek are answered as a new exchange; a read met
  // first has lost its request and would answer the wrong one.
  if (t.kind == Transfer::Kind::write) writes_.push_back(std::move(t));
  frame_start_ = false;
}

void ReplayTransport::between_transfers() {
  if (control_ == nullptr) return;
  const std::int64_t seek_to = control_->seek_to_ms.exchange(-1);
  if (seek_to >= 0) seek(seek_to);
  while (control_->paused.load() && !stopping()) {
    clock_.sleep_ms(slice_ms);
    const std::int64_t again = control_->seek_to_ms.exchange(-1);
    if (again >= 0) seek(again);
  }
}

void ReplayTransport::wait(std::uint32_t recorded_ms) {
  double speed = control_ != nullptr ? control_->speed.load() : 1.0;
  if (!(speed >= ReplayControl::min_speed)) speed = ReplayControl::min_speed;  // also NaN
  speed = std::min(speed, ReplayControl::max_speed);
  std::uint32_t left = static_cast<std::uint32_t>(static_cast<double>(recorded_ms) / speed + 0.5);
  while (left > 0 && !stopping()) {
    const std::uint32_t ms = std::min(left, slice_ms);
    clock_.sleep_ms(ms);
    left -= ms;
  }
}

int ReplayTransport::write(int, const std::uint8_t* buffer, int length, int) {
  between_transfers();
  const Transfer* t = take(Transfer::Kind::write);
  if (t == nullptr) return 0;
  wait(t->duration_ms);
  const int n = std::clamp(t->result, 0, std::max(length, 0));
  if (n == length && length >= 8 && buffer != nullptr) {
    last_sequence_ = static_cast<std::uint16_t>(buffer[6] | (buffer[7] << 8));
    have_sequence_ = true;
  }
  frame_start_ = true;
  return n;
}

int ReplayTransport::read(int, std::uint8_t* buffer, int length, int) {
  between_transfers();
  const Transfer* t = take(Transfer::Kind::read);
  if (t == nullptr) return 0;
  wait(t->duration_ms);
  const std::size_t n = std::min<std::size_t>(t->data.size(), static_cast<std::size_t>(std::max(length, 0)));
  if (n > 0) std::memcpy(buffer, t->data.data(), n);
  if (frame_start_ && have_sequence_ && n >= 8 && (buffer[4] | (buffer[5] << 8)) == 266) {
    buffer[6] = static_cast<std::uint8_t>(last_sequence_);
    buffer[7] = static_cast<std::uint8_t>(last_sequence_ >> 8);
  }
  frame_start_ = false;
  return static_cast<int>(n);
}

}  // namespace vr
