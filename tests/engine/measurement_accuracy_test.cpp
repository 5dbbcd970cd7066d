// The PC's readings against the emulated instrument's known signals: the
// emulator, the link thread and the render thread run in virtual time as
// the offline renderer runs them, and the live measurements poll the
// shared mirror as they do in the program.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "engine/engine_view.h"
#include "engine/measurements.h"
#include "link/key_codes.h"
#include "link/link_control.h"
#include "link/link_thread.h"
#include "link/mirror.h"
#include "link/session/cooperative_clock.h"
#include "readouts/edges.h"
#include "readouts/measure.h"
#include "render/render_loop.h"
#include "screen/screen_store.h"
#include "sim/emulator.h"

namespace vr {
namespace {

// The emulator with the program's two loops over it, the shared mirror
// open to the measurements as the engine's snapshot is.
class EmulatedBench final : public EngineView {
 public:
  CooperativeClock clock;
  sim::EmulatedInstrument instrument{clock};
  LinkControl link;

  bool snapshot(Mirror& out) override {
    std::lock_guard<std::mutex> guard(mirror_->lock);
    out = mirror_->data;
    return true;
  }

  // Runs both loops while `drive` runs as the participant that lets
  // virtual time pass; they stop when it returns.
  void run(const std::function<void()>& drive) {
    RenderContext context{*screen_, *mirror_, *readouts_, clock};
    RenderControl render_control;
    LinkThread link_thread(link, *mirror_, instrument, clock);
    const int driver = clock.add_participant();
    const int renderer = clock.add_participant();
    const int linker = clock.add_participant();
    clock.attach(driver);
    std::thread render([&] {
      clock.attach(renderer);
      render_thread_main(context, *render_state_, render_control);
      clock.leave();
    });
    std::thread linking([&] {
      clock.attach(linker);
      link_thread.run();
      clock.leave();
    });
    drive();
    render_control.stop_requested.store(true);
    link.stop_requested.store(true);
    clock.leave();
    render.join();
    linking.join();
  }

 private:
  // Large records: kept off the stack.
  std::unique_ptr<ScreenStore> screen_ = std::make_unique<ScreenStore>();
  std::unique_ptr<SharedMirror> mirror_ = std::make_unique<SharedMirror>();
  std::unique_ptr<Measurements> readouts_ = std::make_unique<Measurements>();
  std::unique_ptr<RenderState> render_state_ = std::make_unique<RenderState>();
};

class Collect final : public MeasurementSink {
 public:
  std::vector<RecordReadings> records;
  bool take(const RecordReadings& r, std::int64_t, std::uint32_t) override {
    records.push_back(r);
    return true;
  }
};

struct Press {
  std::uint8_t code;
  int times = 1;
};

std::vector<std::uint8_t> presses(std::initializer_list<Press> list) {
  std::vector<std::uint8_t> out;
  for (const Press& p : list)
    for (int i = 0; i < p.times; ++i) out.push_back(p.code);
  return out;
}

struct Measured {
  std::vector<RecordReadings> records;
};

// Every record of `measure_ms`, measured as the program's measuring thread
// does, after `keys` pressed 300 ms apart once the link is up.
Measured measure_emulator(const std::vector<std::uint8_t>& keys, std::uint32_t measure_ms) {
  auto bench = std::make_unique<EmulatedBench>();
  auto sink = std::make_shared<Collect>();
  LiveMeasurements live(*bench, bench->link.records, bench->clock);
  bench->run([&] {
    bench->clock.sleep_ms(1000);
    for (std::uint8_t k : keys) {
      press_key(bench->link, k);
      bench->clock.sleep_ms(300);
    }
    bench->clock.sleep_ms(1500);
    live.poll(0);  // what came before the settings settled is not counted
    live.attach(sink);
    // A poll each render cycle sees every record the emulator makes.
    for (std::uint32_t t = 0; t < measure_ms; t += render_cycle_ms) {
      bench->clock.sleep_ms(render_cycle_ms);
      live.poll(0);
    }
  });
  return {std::move(sink->records)};
}

struct Expect {
  int channel;
  Reading reading;
  double value;
  double tolerance;  // absolute, in the reading's unit
};

struct Setting {
  const char* name;
  std::vector<std::uint8_t> keys;
  std::vector<int> channels;
  std::vector<Expect> expects;
};

double value_of(const RecordReadings& r, Reading k) {
  const auto& v = r.values[static_cast<std::size_t>(k)];
  return v ? *v : std::nan("");
}

// The emulated signals (sim/signals.h): CH1 a 1 kHz square from 0 V to 3 V
// with 2 us edges; CH2 a 2.5 kHz sine of 1 V amplitude about 0 V.
constexpr double square_rms = 2.1213203435596424;  // 3 V / sqrt(2)
constexpr double sine_rms = 0.70710678118654752;   // 1 V / sqrt(2)

std::vector<Expect> frequency_and_period(int channel, double hz) {
  return {{channel, Reading::frequency, hz, 1e-3 * hz}, {channel, Reading::period, 1 / hz, 1e-3 / hz}};
}

TEST(MeasurementAccuracy, ReadingsOfTheEmulatedSignals) {
  // CH2 on at 1 V/div, averaging 128 (CH2's 20 mV of noise would add some
  // 3 % to its peaks), 500 us/div: a record holds 4.96 periods of the
  // square and 12.4 of the sine, so its mean and RMS stand for the
  // signal's. At the auto set's 250 us/div it holds 2.48 periods of the
  // square, 123 samples high to 120 low: a mean 1.2 % above the square's.
  const std::vector<std::uint8_t> both = presses({{key::ch2_menu, 2},
                                                  {knob_code(knob::ch2_volts_div, -1), 4},
                                                  {key::acquire},
                                                  {key::f2},
                                                  {key::f3, 3},
                                                  {knob_code(knob::time_div, -1)}});
  std::vector<Expect> volts = {
      {0, Reading::peak_to_peak, 3.0, 0.03},  {0, Reading::mean, 1.5, 0.015},
      {0, Reading::rms, square_rms, 0.01 * square_rms},
      {1, Reading::peak_to_peak, 2.0, 0.02},  {1, Reading::mean, 0.0, 0.02},  // 1 % of its swing
      {1, Reading::rms, sine_rms, 0.01 * sine_rms},
  };
  for (int ch : {0, 1}) {
    const auto f = frequency_and_period(ch, ch == 0 ? 1000.0 : 2500.0);
    volts.insert(volts.end(), f.begin(), f.end());
  }
  const Setting settings[] = {
      {"the auto set at power-on, 250 us/div", {}, {0}, frequency_and_period(0, 1000.0)},
      {"both channels, averaging 128, 500 us/div", both, {0, 1}, volts},
  };
  for (const Setting& setting : settings) {
    SCOPED_TRACE(setting.name);
    const Measured m = measure_emulator(setting.keys, 3000);
    std::size_t counted[2] = {};
    for (const RecordReadings& r : m.records) {
      const double sample = sample_seconds(r.state.timebase_index).value_or(0);
      ++counted[r.channel];
      for (const Expect& e : setting.expects) {
        if (e.channel != r.channel) continue;
        EXPECT_NEAR(value_of(r, e.reading), e.value, e.tolerance) << "CH" << r.channel + 1 << " " << info(e.reading).name;
      }
      // The widths of a pulse and of the gap after it make a period; a
      // sample on the middle level may fall to either side.
      const double period = value_of(r, Reading::period);
      EXPECT_NEAR(value_of(r, Reading::pos_width) + value_of(r, Reading::neg_width), period, sample * (1 + 1e-9))
          << "CH" << r.channel + 1 << ": +width " << value_of(r, Reading::pos_width) << " s, -width "
          << value_of(r, Reading::neg_width) << " s, sample " << sample << " s";
      EXPECT_NEAR(value_of(r, Reading::duty_cycle), 50.0, 100.0 * sample / period * (1 + 1e-9))
          << "CH" << r.channel + 1;
    }
    for (int ch : setting.channels) EXPECT_GE(counted[ch], 10u) << "CH" << ch + 1 << " records measured";
  }
}

}  // namespace
}  // namespace vr
