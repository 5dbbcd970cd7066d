/*
 * Checks how readings become statistics, from single values up to the measuring thread. Records
 * are announced by raising a trace's version in a mirror: the board measures a channel when its
 * version has changed, and the live measurements take a snapshot of the mirror, step the board and
 * hand the records to an attached sink. Fake engines and clocks stand in for the instrument, so
 * the numbers of records, copies and waits can be compared exactly. The thread is started after
 * the mirror is set up, and stopped and joined before the objects it uses go away.
 */
#include "engine/measurements.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "tests/engine/virtual_records.h"

namespace vr {
namespace {

// numpy's mean and std (ddof=0), by two passes.
struct TwoPass {
  double mean = 0;
  double deviation = 0;
};
TwoPass two_pass(const std::vector<double>& v) {
  TwoPass out;
  for (double x : v) out.mean += x;
  out.mean /= static_cast<double>(v.size());
  // The second pass needs the finished mean, and the list must not be empty. For 1, 2, 4 and 8 the
  // mean is 3.75, the squares add up to 28.75, and the deviation is sqrt(7.1875), about 2.681.
  double sq = 0;
  for (double x : v) sq += (x - out.mean) * (x - out.mean);
  out.deviation = std::sqrt(sq / static_cast<double>(v.size()));
  return out;
}

TEST(Statistics, AgreeWithTwoPassesAndCountInvalidReadingsApart) {
  struct Case {
    const char* what;
    std::vector<double> values;
  };
  const Case cases[] = {
      {"one reading", {2.5e-3}},
      {"a few", {1.0, 2.0, 4.0, 8.0}},
      // A large offset, where a sum of squares loses every digit of the
      // deviation: a frequency of 1 MHz varying by millihertz.
      {"large offset", {1e6 + 0.001, 1e6 + 0.002, 1e6 + 0.003, 1e6 + 0.004}},
      {"negative volts", {-0.25, -0.5, -0.125}},
  };
  for (const Case& c : cases) {
    Statistics s;
    for (double v : c.values) {
      s.add(v);
      // A missing reading after each value shows that it changes neither the count nor the sums,
      // and leaves no current reading at the end.
      s.add(std::nullopt);
    }
    const TwoPass want = two_pass(c.values);
    EXPECT_EQ(s.count, c.values.size()) << c.what;
    EXPECT_EQ(s.invalid, c.values.size()) << c.what;
    EXPECT_FALSE(s.current) << c.what << ": the last reading was invalid";
    EXPECT_NEAR(s.mean, want.mean, 1e-12 * std::abs(want.mean)) << c.what;
    // The absolute 1e-12 is for a deviation of 0, as with one reading, where a relative tolerance
    // would allow no rounding.
    EXPECT_NEAR(s.deviation(), want.deviation, 1e-9 * std::max(want.deviation, 1e-12) + 1e-12) << c.what;
    EXPECT_EQ(s.min, *std::min_element(c.values.begin(), c.values.end())) << c.what;
    EXPECT_EQ(s.max, *std::max_element(c.values.begin(), c.values.end())) << c.what;
  }
}

// A square wave of 50 samples high and 50 low on CH1, which is switched on.
std::unique_ptr<Mirror> square_mirror() {
  auto m = std::make_unique<Mirror>();
  m->state.ch1_display_on = 1;
  m->state.ch2_display_on = 0;
  // Samples 0 to 49 are 180, 50 to 99 are 80 and so on: a period of 100 samples.
  for (std::size_t i = 0; i < m->ch1_trace.size(); ++i) m->ch1_trace[i] = (i / 50) % 2 == 0 ? 180 : 80;
  return m;
}

TEST(MeasurementBoard, MeasuresEachNewRecordOnceAndRestartsOnNewSettings) {
  auto m = square_mirror();
  MeasurementBoard board;
  EXPECT_EQ(board.step(*m).count, 0u) << "no record yet";
  m->versions.ch1_trace = 1;
  m->versions.ch2_trace = 1;  // CH2 is off: never measured
  const MeasurementBoard::Step first = board.step(*m);
  ASSERT_EQ(first.count, 1u);
  EXPECT_EQ(first.records[0].channel, 0);
  EXPECT_EQ(first.records[0].values, read_all(m->state, 0, m->ch1_trace));
  EXPECT_EQ(board.step(*m).count, 0u) << "the same record again";
  m->versions.ch1_trace = 2;
  // The samples are the same as before; the new version alone makes it another record.
  EXPECT_EQ(board.step(*m).count, 1u);
  EXPECT_EQ(board.channel(0).records, 2u);
  EXPECT_EQ(board.channel(1).records, 0u);
  EXPECT_FALSE(board.channel(1).on);

  // Another volts/div: the readings are another population.
  m->state.ch1_vdiv_index = static_cast<std::uint8_t>(m->state.ch1_vdiv_index + 1);
  m->versions.ch1_trace = 3;
  board.step(*m);
  // One and not three: the statistics restart before the record with the new settings is counted,
  // so that record is their first.
  EXPECT_EQ(board.channel(0).records, 1u);
  EXPECT_TRUE(board.channel(0).restarted_by_settings);

  board.reset();
  EXPECT_EQ(board.channel(0).records, 0u);
  // A reading is counted either as valid or as invalid, so only a sum of 0 shows that both were
  // cleared.
  EXPECT_EQ(board.channel(0).of(Reading::peak_to_peak).count + board.channel(0).of(Reading::peak_to_peak).invalid, 0u);
  EXPECT_FALSE(board.channel(0).restarted_by_settings);
}

TEST(MeasurementBoard, DutyCycleIsTheWidthOverThePeriod) {
  auto m = square_mirror();
  const ReadingValues v = read_all(m->state, 0, m->ch1_trace);
  const auto& width = v[static_cast<std::size_t>(Reading::pos_width)];
  const auto& period = v[static_cast<std::size_t>(Reading::period)];
  const auto& duty = v[static_cast<std::size_t>(Reading::duty_cycle)];
  ASSERT_TRUE(width && period && duty);
  EXPECT_DOUBLE_EQ(*duty, 100.0 * *width / *period);
  // A flat trace has no edges: no times and no duty cycle, but volts.
  std::fill(m->ch1_trace.begin(), m->ch1_trace.end(), 128);
  const ReadingValues flat = read_all(m->state, 0, m->ch1_trace);
  EXPECT_FALSE(flat[static_cast<std::size_t>(Reading::duty_cycle)]);
  EXPECT_FALSE(flat[static_cast<std::size_t>(Reading::frequency)]);
  EXPECT_TRUE(flat[static_cast<std::size_t>(Reading::peak_to_peak)]);
}

class FakeEngine final : public EngineView {
 public:
  std::unique_ptr<Mirror> mirror = square_mirror();
  // Atomic, as the measuring thread takes snapshots while the test reads the count.
  std::atomic<int> copies{0};
  bool snapshot(Mirror& out) override {
    ++copies;
    out = *mirror;
    return true;
  }
};

class ManualClock final : public Clock {
 public:
  // Time stands still: the test that uses this clock calls poll itself and needs no waiting.
  std::uint32_t now_ms() override { return 0; }
  void sleep_ms(std::uint32_t) override {}
};

class Collect final : public MeasurementSink {
 public:
  std::vector<int> channels;
  std::size_t take_at_most = 100;
  bool take(const RecordReadings& r, std::int64_t, std::uint32_t) override {
    channels.push_back(r.channel);
    // The record that reaches the bound is still kept, and the false then ends the sink. With a
    // bound of 2 the first take returns true and the second false, so of four records the sink
    // holds two.
    return channels.size() < take_at_most;
  }
};

TEST(LiveMeasurements, TheSinkSeesTheRecordsTheStatisticsCountUntilItEnds) {
  FakeEngine engine;
  ManualClock clock;
  LinkRecords records;
  LiveMeasurements measurements(engine, records, clock);
  auto sink = std::make_shared<Collect>();
  sink->take_at_most = 2;
  measurements.attach(sink);
  for (std::uint32_t version = 1; version <= 4; ++version) {
    engine.mirror->versions.ch1_trace = version;
    measurements.poll(0);
  }
  EXPECT_EQ(measurements.copy()[0].records, 4u);
  EXPECT_EQ(sink->channels, (std::vector<int>{0, 0})) << "a sink that has ended gets no more";
  EXPECT_FALSE(measurements.sink_attached());
}

bool wait_until(const std::function<bool()>& done) {
  // Up to 10 s of real time, with a last look after the final sleep.
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

TEST(LiveMeasurements, TheThreadMeasuresEachRecordOfAFastBurstOnceAndSleepsBetween) {
  // A record every 7 ms, CH1 and CH2 in turn: three in each render cycle.
  FakeEngine engine;
  engine.mirror->state.ch2_display_on = 1;
  VirtualClock clock;
  constexpr std::uint64_t count = 120;
  test::VirtualRecords records(clock, 7, count, [&engine](std::uint64_t n) {
    ++(n % 2 == 1 ? engine.mirror->versions.ch1_trace : engine.mirror->versions.ch2_trace);
  });
  LiveMeasurements measurements(engine, records, clock);
  measurements.start();
  // One wait for each of the 120 records and one more, the 121st, in which the thread is now
  // asleep. Checking sooner would catch it in the middle of the burst.
  ASSERT_TRUE(wait_until([&] { return records.waits() == count + 1; })) << "asleep after the last record";
  clock.advance(1000);  // a second with no record: nothing wakes for it
  // Real time, so that a thread wrongly woken by the virtual second would get to run and be
  // noticed.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(records.waits(), count + 1);
  EXPECT_EQ(records.timeouts(), 0u);
  EXPECT_EQ(engine.copies.load(), static_cast<int>(count) + 1) << "one copy per record and the first";
  const std::vector<HistoryEntry> measured = measurements.history_since(0);
  // The numbers must run from 1 without a gap and the channels take turns, so a record missed or
  // measured twice shows up here even if the totals agree.
  ASSERT_EQ(measured.size(), count);
  for (std::uint64_t n = 1; n <= count; ++n) {
    EXPECT_EQ(measured[n - 1].number, n);
    EXPECT_EQ(measured[n - 1].channel, n % 2 == 1 ? 0 : 1) << "record " << n;
  }
  EXPECT_EQ(measurements.copy()[0].records, count / 2);
  EXPECT_EQ(measurements.copy()[1].records, count / 2);
  // The request comes first, since join waits for the thread to end.
  measurements.request_stop();
  measurements.join();
}

}  // namespace
}  // namespace vr
