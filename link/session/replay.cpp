#include "link/session/replay.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "link/frames.h"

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
    : reader_(std::move(reader)), clock_(clock), control_(control), link_(link), base_last_(clock.now_ms()) {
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
  // The timeline goes on from the moment sought, now.
  last_end_at_ms_ = target;
  last_end_link_ms_ = link_ms_;
  behind_ms_ = 0;
  restart_timeline();
  // Requests that follow a seek are answered as a new exchange; a read met
  // first has lost its request and would answer the wrong one.
  if (t.kind == Transfer::Kind::write) writes_.push_back(std::move(t));
  frame_start_ = false;
}

bool ReplayTransport::between_transfers() {
  if (!started_) {
    started_ = true;
    restart_timeline();
  }
  if (control_ == nullptr) return false;
  bool sought = false;
  const auto take_seek = [&] {
    if (const std::int64_t to = control_->seek_to_ms.exchange(-1); to >= 0) {
      seek(to);
      sought = true;
    }
  };
  take_seek();
  if (!control_->paused.load()) return sought;
  while (control_->paused.load() && !stopping()) {
    clock_.sleep_ms(slice_ms);
    take_seek();
  }
  // The time paused is no part of the timeline.
  restart_timeline();
  return sought;
}

double ReplayTransport::base_now() {
  const std::uint32_t now = clock_.now_ms();
  base_ms_ += static_cast<double>(static_cast<std::uint32_t>(now - base_last_));
  base_last_ = now;
  return base_ms_;
}

double ReplayTransport::speed() const {
  double speed = control_ != nullptr ? control_->speed.load() : 1.0;
  if (!(speed >= ReplayControl::min_speed)) speed = ReplayControl::min_speed;  // also NaN
  return std::min(speed, ReplayControl::max_speed);
}

void ReplayTransport::restart_timeline() {
  due_ms_ = base_now();
  due_speed_ = speed();
}

void ReplayTransport::pass(std::uint32_t ms, bool link_time) {
  if (link_time) link_ms_ += ms;
  due_ms_ += static_cast<double>(ms) / due_speed_;
  catch_up();
}

void ReplayTransport::catch_up() {
  while (!stopping()) {
    const double now = base_now();
    if (const double s = speed(); s != due_speed_) {
      // What is left of the wait goes at the new speed.
      if (due_ms_ > now) due_ms_ = now + (due_ms_ - now) * due_speed_ / s;
      due_speed_ = s;
    }
    const double left = due_ms_ - now;
    if (left <= 0) {
      if (-left > max_lag_ms) due_ms_ = now;
      return;
    }
    clock_.sleep_ms(std::min(static_cast<std::uint32_t>(std::ceil(left)), slice_ms));
  }
}

void ReplayTransport::play(const Transfer& t) {
  const std::int64_t duration = t.duration_ms;
  // The capture's time from the last transfer's end to this one's, less
  // what the link's own pauses took of it and this transfer's duration.
  // A gap they overran is made up from the next ones, so the replay keeps
  // to the capture's moments instead of drifting behind them.
  const std::int64_t gap = t.at_ms - last_end_at_ms_ - static_cast<std::int64_t>(link_ms_ - last_end_link_ms_) -
                           duration + behind_ms_;
  if (gap > 0) {
    // Outside the transfer as the link times it: it passed between its
    // calls. With the transfer, no longer than the link's longest time-out,
    // as a duration is: a damaged timestamp, or a PC that slept, costs a
    // second at most.
    const std::int64_t most = std::max<std::int64_t>(transfer_timeout_ms - duration, 0);
    pass(static_cast<std::uint32_t>(std::min(gap, most)), false);
    behind_ms_ = 0;
  } else {
    // Further behind than a time-out: the capture's clock went back (a
    // damaged or reordered record), which is nothing to make up.
    behind_ms_ = gap < -static_cast<std::int64_t>(transfer_timeout_ms) ? 0 : gap;
  }
  pass(t.duration_ms, true);
  last_end_at_ms_ = t.at_ms;
  last_end_link_ms_ = link_ms_;
}

int ReplayTransport::write(int, const std::uint8_t* buffer, int length, int) {
  between_transfers();
  const Transfer* t = take(Transfer::Kind::write);
  if (t == nullptr) return 0;
  play(*t);
  const int n = std::clamp(t->result, 0, std::max(length, 0));
  if (n == length && length >= 8 && buffer != nullptr) {
    last_sequence_ = static_cast<std::uint16_t>(buffer[6] | (buffer[7] << 8));
    have_sequence_ = true;
  }
  frame_start_ = true;
  return n;
}

int ReplayTransport::read(int, std::uint8_t* buffer, int length, int) {
  if (between_transfers()) {
    // The response this read waits for is gone with the seek: it times out
    // at once, on the link's time alone, and the link starts a new exchange
    // with the first request after the point sought. Answering it with a
    // later response instead would leave every later request one exchange
    // behind its response.
    link_ms_ += transfer_timeout_ms;
    last_end_link_ms_ = link_ms_;
    return 0;
  }
  const Transfer* t = take(Transfer::Kind::read);
  if (t == nullptr) return 0;
  play(*t);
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
