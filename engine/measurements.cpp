/*
 * Measures each channel when a new record shows up in the mirror, adds the values to running
 * statistics and a ring of recent entries, and hands them to the attached sink. A pass goes from
 * poll() through the board's step() and remember(), and ends at the sink. The board, the ring and
 * the sink pointer are shared between threads and touched only under lock_. The mirror copy has no
 * lock, so poll() must not be called from outside while the thread runs.
 */
#include "engine/measurements.h"

#include <algorithm>
#include <cmath>

#include <pthread.h>

#include "formats/units.h"
#include "readouts/measure_value.h"

namespace vr {

ReadingValues read_all(const InstrumentState& state, int channel, const ChannelRecord& record) {
  ReadingValues values{};
  for (const ReadingInfo& r : reading_infos)
    if (r.kind != MeasureKind::Off)
      values[static_cast<std::size_t>(r.reading)] = measure_value(r.kind, state, channel, record, Widths::sound);
  const auto& width = values[static_cast<std::size_t>(Reading::pos_width)];
  const auto& period = values[static_cast<std::size_t>(Reading::period)];
  // A missing width or period leaves the duty cycle empty, and a zero period is kept out of the
  // division. A width of 0.00025 s in a period of 0.001 s gives 25.
  if (width && period && *period > 0)
    values[static_cast<std::size_t>(Reading::duty_cycle)] = 100.0 * *width / *period;
  return values;
}

void Statistics::add(std::optional<double> value) {
  // One NaN or infinity would stay in the sums for good, so it counts as invalid like a missing
  // value and the sums keep what they had.
  if (!value || !std::isfinite(*value)) {
    current.reset();
    ++invalid;
    return;
  }
  const double v = *value;
  current = v;
  if (count == 0) first = min = max = v;
  ++count;
  min = std::min(min, v);
  max = std::max(max, v);
  // Readings 10, 12 and 14 give differences 0, 2 and 4, so sum is 6, sum_sq is 20 and the mean is
  // 10 + 6 / 3 = 12. deviation() then takes the root of (20 - 36 / 3) / 3, about 1.63.
  const double d = v - first;
  sum += d;
  sum_sq += d * d;
  mean = first + sum / static_cast<double>(count);
}

double Statistics::deviation() const {
  if (count < 2) return 0;
  const double n = static_cast<double>(count);
  // Rounding can push the difference slightly below zero when the readings are almost equal, and
  // the root of that would be NaN.
  return std::sqrt(std::max(0.0, (sum_sq - sum * sum / n) / n));
}

ChannelSettings channel_settings(const InstrumentState& state, int channel) {
  const auto f = channel_fields(state, channel);
  return {state.timebase_index, f.vdiv_index, f.vdiv_fine, f.probe, f.coupling};
}

MeasurementBoard::Step MeasurementBoard::step(const Mirror& m) {
  Step out;
  const std::uint32_t versions[] = {m.versions.ch1_trace, m.versions.ch2_trace};
  for (int ch = 0; ch < 2; ++ch) {
    ChannelMeasurements& c = channels_[ch];
    c.on = channel_exported(m.state, ch);
    // The first step measures what is there: a record that has arrived.
    const bool fresh = started_ ? versions[ch] != seen_[ch] : versions[ch] != 0;
    // Noted even for a channel that is off, so a record that came in meanwhile is not measured
    // when the channel is switched on later.
    seen_[ch] = versions[ch];
    if (!fresh || !c.on) continue;
    const ChannelSettings settings = channel_settings(m.state, ch);
    if (c.records > 0 && settings != c.settings) {
      c.stats = {};
      c.records = 0;
      c.restarted_by_settings = true;
    }
    c.settings = settings;
    RecordReadings& r = out.records[out.count++];
    r.channel = ch;
    r.state = m.state;
    r.values = read_all(m.state, ch, m.trace(ch));
    for (std::size_t k = 0; k < reading_count; ++k) c.stats[k].add(r.values[k]);
    ++c.records;
  }
  started_ = true;
  return out;
}

void MeasurementBoard::reset() {
  for (ChannelMeasurements& c : channels_) {
    c.stats = {};
    c.records = 0;
    c.restarted_by_settings = false;
  }
}

LiveMeasurements::LiveMeasurements(EngineView& engine, RecordNotice& records, Clock& clock)
    : engine_(engine), records_(records), clock_(clock), mirror_(std::make_unique<Mirror>()) {}

LiveMeasurements::~LiveMeasurements() {
  request_stop();
  join();
}

void LiveMeasurements::start() {
  if (thread_.joinable()) return;
  thread_ = std::thread([this] { run(); });
  pthread_setname_np(thread_.native_handle(), "vr-measure");
}

void LiveMeasurements::request_stop() {
  // The stop flag goes up before look_: if run() clears look_ just after it is set here, its check
  // on the next line still finds the stop.
  stop_requested_.store(true);
  look_.store(true);
  records_.wake();
}

void LiveMeasurements::join() {
  if (thread_.joinable()) thread_.join();
}

void LiveMeasurements::poll(std::int64_t arrival_ms) {
  // The mirror copy is this thread's own; only the board and the sink are
  // shared with the readers.
  if (!engine_.snapshot(*mirror_)) return;
  std::shared_ptr<MeasurementSink> sink;
  MeasurementBoard::Step step;
  {
    std::lock_guard<std::mutex> hold(lock_);
    step = board_.step(*mirror_);
    remember(step, arrival_ms);
    sink = sink_;
  }
  if (sink == nullptr) return;
  const std::uint32_t now = clock_.now_ms();
  for (std::size_t i = 0; i < step.count; ++i) {
    // Called without the lock, so a slow sink does not hold up copy() or history_since(); the
    // local pointer keeps it alive if detach() runs meanwhile.
    if (sink->take(step.records[i], arrival_ms, now)) continue;
    std::lock_guard<std::mutex> hold(lock_);
    // Another sink may have been attached during take(), and that one must stay.
    if (sink_ == sink) sink_.reset();
    break;
  }
}

void LiveMeasurements::run() {
  // The count before the copy: a record told between the two is then seen
  // again at once rather than missed.
  std::uint64_t seen = records_.told();
  poll(wall_ms_now());
  while (!stop_requested_.load()) {
    const std::uint64_t told = records_.wait(seen, look_, time_to_sink_end());
    look_.store(false);
    if (stop_requested_.load()) break;
    if (told != seen) {
      seen = told;
      poll(wall_ms_now());
    }
    check_sink_time();
  }
}

std::shared_ptr<MeasurementSink> LiveMeasurements::current_sink() {
  std::lock_guard<std::mutex> hold(lock_);
  return sink_;
}

std::optional<std::uint32_t> LiveMeasurements::time_to_sink_end() {
  const std::shared_ptr<MeasurementSink> sink = current_sink();
  if (sink == nullptr) return std::nullopt;
  return sink->time_left_ms(clock_.now_ms());
}

void LiveMeasurements::check_sink_time() {
  const std::shared_ptr<MeasurementSink> sink = current_sink();
  if (sink == nullptr) return;
  const std::uint32_t now = clock_.now_ms();
  // A sink without a limit gives nothing, which also differs from 0, so it stays attached and
  // time_passed() is not asked.
  if (sink->time_left_ms(now) != 0u || sink->time_passed(now)) return;
  std::lock_guard<std::mutex> hold(lock_);
  if (sink_ == sink) sink_.reset();
}

MeasurementsCopy LiveMeasurements::copy() const {
  std::lock_guard<std::mutex> hold(lock_);
  return {board_.channel(0), board_.channel(1)};
}

void LiveMeasurements::reset() {
  std::lock_guard<std::mutex> hold(lock_);
  board_.reset();
}

void LiveMeasurements::attach(std::shared_ptr<MeasurementSink> sink) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    sink_ = std::move(sink);
  }
  // A sleeping thread learns the sink's time limit.
  look_.store(true);
  records_.wake();
}

void LiveMeasurements::detach() {
  std::lock_guard<std::mutex> hold(lock_);
  sink_.reset();
}

void LiveMeasurements::remember(const MeasurementBoard::Step& step, std::int64_t arrival_ms) {
  if (history_.empty() && step.count > 0) history_.resize(history_size);
  for (std::size_t i = 0; i < step.count; ++i) {
    // The record numbered n lies in slot (n - 1) % 512, so number 513 overwrites number 1.
    HistoryEntry& e = history_[measured_ % history_size];
    e.number = ++measured_;
    e.arrival_ms = arrival_ms;
    e.channel = step.records[i].channel;
    e.values = step.records[i].values;
  }
}

std::vector<HistoryEntry> LiveMeasurements::history_since(std::uint64_t after) const {
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<HistoryEntry> out;
  // With 700 measured and after = 100, oldest is 188 and the loop returns numbers 189 to 700. An
  // after at or past measured_ gives an empty list.
  const std::uint64_t oldest = measured_ > history_size ? measured_ - history_size : 0;
  for (std::uint64_t n = std::max(after, oldest); n < measured_; ++n) out.push_back(history_[n % history_size]);
  return out;
}

bool LiveMeasurements::sink_attached() const {
  std::lock_guard<std::mutex> hold(lock_);
  return sink_ != nullptr;
}

}  // namespace vr
