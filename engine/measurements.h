// The PC's own measurements: every reading the readouts compute, for both
// channels, on each new record, with statistics since the last reset. The
// readings are measure_value's, at full resolution, so the window, the
// remote commands and the measurement log give the same numbers; none of
// the measuring arithmetic is repeated here.
//
// MeasurementBoard is the step logic, fed mirror copies; LiveMeasurements runs
// it on its own thin thread over an EngineView, woken by the link's
// RecordNotice for each new record and by nothing else but a sink's time
// limit, and hands each record's readings to an attached sink (the
// measurement log) on that thread, so the statistics and the log see the
// same records.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/engine_view.h"
#include "link/clock.h"
#include "link/instrument_state.h"
#include "link/mirror.h"
#include "link/record_notice.h"
#include "readouts/measure.h"

namespace vr {

// The rows of the measurement window, in its order; the MEASURE menu's
// kinds and the duty cycle, derived from the positive width and the period.
enum class Reading : std::uint8_t {
  frequency,
  period,
  rise_time,
  fall_time,
  pos_width,
  neg_width,
  duty_cycle,
  rms,
  peak_to_peak,
  mean,
  max,
  min,
};
inline constexpr std::size_t reading_count = 12;

struct ReadingInfo {
  Reading reading;
  std::string_view name;  // as the window's rows and the log's columns say it
  std::string_view unit;  // "Hz", "s", "V" or "%"
  MeasureKind kind;       // the readout's kind; Off for the derived duty cycle
};

inline constexpr std::array<ReadingInfo, reading_count> reading_infos = {{
    {Reading::frequency, "Frequency", "Hz", MeasureKind::Frequency},
    {Reading::period, "Period", "s", MeasureKind::Period},
    {Reading::rise_time, "Rise time", "s", MeasureKind::RiseTime},
    {Reading::fall_time, "Fall time", "s", MeasureKind::FallTime},
    {Reading::pos_width, "+Width", "s", MeasureKind::PosWidth},
    {Reading::neg_width, "-Width", "s", MeasureKind::NegWidth},
    {Reading::duty_cycle, "Duty cycle", "%", MeasureKind::Off},
    {Reading::rms, "RMS", "V", MeasureKind::Rms},
    {Reading::peak_to_peak, "Peak-to-peak", "V", MeasureKind::PeakToPeak},
    {Reading::mean, "Mean", "V", MeasureKind::Mean},
    {Reading::max, "Maximum", "V", MeasureKind::Max},
    {Reading::min, "Minimum", "V", MeasureKind::Min},
}};

constexpr const ReadingInfo& info(Reading r) { return reading_infos[static_cast<std::size_t>(r)]; }

using ReadingValues = std::array<std::optional<double>, reading_count>;

// Every reading of one record of channel 0 or 1; nothing where the record
// gives no valid value (no edge, a flat or clipped trace, no scale). The
// pulse widths are the sound ones (Widths::sound), which add up to the
// period; the screen's digits pass it by up to two samples.
ReadingValues read_all(const InstrumentState& state, int channel, const ChannelRecord& record);

// Running statistics of one reading. The sums are of the differences from
// the first reading: a reading varies little against its size (a 1 MHz
// frequency by millihertz), and sums of the readings themselves, or a
// running mean, would lose those digits.
struct Statistics {
  std::optional<double> current;  // the last reading; nothing when it was invalid
  std::uint64_t count = 0;        // valid readings
  std::uint64_t invalid = 0;      // readings with no valid value, not counted
  double mean = 0;
  double min = 0;
  double max = 0;
  double first = 0;   // what the sums are taken from
  double sum = 0;     // of reading - first
  double sum_sq = 0;  // of (reading - first)^2

  void add(std::optional<double> value);
  // The population standard deviation (numpy.std's default); 0 for fewer
  // than two readings.
  double deviation() const;
};

// The settings a channel's readings belong to: readings taken under other
// ones are another population, so a change restarts the statistics.
struct ChannelSettings {
  std::uint8_t timebase_index = 0;
  std::uint8_t vdiv_index = 0;
  std::uint8_t vdiv_fine = 0;
  std::uint8_t probe = 0;
  std::uint8_t coupling = 0;
  bool operator==(const ChannelSettings&) const = default;
};

ChannelSettings channel_settings(const InstrumentState& state, int channel);

struct ChannelMeasurements {
  bool on = false;  // switched on and its trace on screen
  ChannelSettings settings{};
  std::array<Statistics, reading_count> stats{};
  std::uint64_t records = 0;        // measured since the statistics started
  bool restarted_by_settings = false;  // they started at a change of settings, not a reset

  const Statistics& of(Reading r) const { return stats[static_cast<std::size_t>(r)]; }
};

// What one new record gave, for the log.
struct RecordReadings {
  int channel = 0;
  InstrumentState state;  // the settings in force
  ReadingValues values{};
};

class MeasurementBoard {
 public:
  // The readings of the records new in `mirror` since the last step, at
  // most one a channel (the mirror holds the latest record); the first step
  // measures the records already there. Channels that are off are skipped.
  struct Step {
    std::array<RecordReadings, 2> records;
    std::size_t count = 0;
  };
  Step step(const Mirror& mirror);
  // Clears the statistics of both channels.
  void reset();
  const ChannelMeasurements& channel(int ch) const { return channels_[ch == 1 ? 1 : 0]; }

 private:
  std::array<ChannelMeasurements, 2> channels_{};
  std::array<std::uint32_t, 2> seen_{};
  bool started_ = false;
};

// Receives each record's readings on the measuring thread: the log.
class MeasurementSink {
 public:
  virtual ~MeasurementSink() = default;
  // `arrival_ms` is the wall-clock time in ms since 1970, `now_ms` the
  // clock's. False when the sink has ended (it is then detached).
  virtual bool take(const RecordReadings& record, std::int64_t arrival_ms, std::uint32_t now_ms) = 0;
  // How long after `now_ms` the sink ends even if no record comes (a time
  // limit), 0 when that time has come; nothing when it has no limit.
  virtual std::optional<std::uint32_t> time_left_ms(std::uint32_t /*now_ms*/) { return std::nullopt; }
  // Told when that time may have come; false when the sink has ended (it
  // is then detached).
  virtual bool time_passed(std::uint32_t /*now_ms*/) { return true; }
};

// The statistics of both channels as one copy, taken under the lock.
using MeasurementsCopy = std::array<ChannelMeasurements, 2>;

// One record's readings as the window's trend keeps them, numbered in the
// order they were measured.
struct HistoryEntry {
  std::uint64_t number = 0;    // 1 for the first record measured
  std::int64_t arrival_ms = 0; // as poll() was given it
  int channel = 0;
  ReadingValues values{};
};

// The board on its own thread: a mirror copy from the engine each time
// `records` tells of a new record (the first copy at the start measures
// what is there). It sleeps otherwise, with a time-out only while the sink
// has a time limit.
class LiveMeasurements {
 public:
  LiveMeasurements(EngineView& engine, RecordNotice& records, Clock& clock);
  LiveMeasurements(const LiveMeasurements&) = delete;
  LiveMeasurements& operator=(const LiveMeasurements&) = delete;
  ~LiveMeasurements();

  void start();
  void request_stop();
  void join();

  // One step now, on the calling thread: what the thread does for each
  // record told, for tests and the offline renderer in virtual time.
  void poll(std::int64_t arrival_ms);

  MeasurementsCopy copy() const;
  void reset();
  // The sink gets every record measured from now on until it is detached
  // or says it has ended; at most one sink at a time. A sink with a time
  // limit is ended at it though no record comes.
  void attach(std::shared_ptr<MeasurementSink> sink);
  void detach();
  bool sink_attached() const;

  // The records measured after record `after` (0: all still kept), oldest
  // first: the last history_size of them, so a reader that comes back
  // within a few seconds sees every record. A reset keeps them.
  static constexpr std::size_t history_size = 512;
  std::vector<HistoryEntry> history_since(std::uint64_t after) const;

 private:
  void run();
  void remember(const MeasurementBoard::Step& step, std::int64_t arrival_ms);
  // The sink as it is now, taken under the lock.
  std::shared_ptr<MeasurementSink> current_sink();
  // How long the thread may sleep before the sink's limit: nothing for no
  // limit, 0 when it has come.
  std::optional<std::uint32_t> time_to_sink_end();
  // Ends the sink when its limit has come.
  void check_sink_time();

  EngineView& engine_;
  RecordNotice& records_;
  Clock& clock_;
  mutable std::mutex lock_;
  MeasurementBoard board_;
  std::shared_ptr<MeasurementSink> sink_;
  std::unique_ptr<Mirror> mirror_;
  std::atomic<bool> stop_requested_{false};
  std::atomic<bool> look_{false};  // a stop or a new sink: wakes the thread
  std::thread thread_;
  std::vector<HistoryEntry> history_;  // a ring of history_size, under the lock
  std::uint64_t measured_ = 0;         // records measured, the last one's number
};

}  // namespace vr
