// How long the emulated instrument takes to answer: one exchange (write
// the request, read the whole answer) for a sync, a poll with a record,
// and a poll with a spectrum record.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "link/clock.h"
#include "sim/emulator.h"
#include "sim/panel.h"

namespace {

std::vector<std::uint8_t> request(std::uint8_t command, std::uint8_t key, std::uint16_t sequence) {
  std::vector<std::uint8_t> f(128, 0);
  f[0] = command;
  f[1] = key;
  f[4] = 0x0A;
  f[5] = 0x01;
  f[6] = static_cast<std::uint8_t>(sequence);
  f[7] = static_cast<std::uint8_t>(sequence >> 8);
  f[8] = 0xA5;
  f[9] = 0x5A;
  f[10] = 0xAA;
  f[11] = 0x55;
  return f;
}

void exchange(vr::sim::EmulatedInstrument& sim, std::uint8_t command, std::uint8_t key,
              std::uint16_t sequence, std::vector<std::uint8_t>& buffer) {
  const std::vector<std::uint8_t> r = request(command, key, sequence);
  sim.write(vr::pipe_out, r.data(), 128, 1000);
  sim.read(vr::pipe_in, buffer.data(), 128, 1000);
  const int length = buffer[2] | buffer[3] << 8;
  const int rest = (((length + 11) & ~3) + 4 + 127) / 128 * 128 - 128;
  if (rest > 0) sim.read(vr::pipe_in, buffer.data() + 128, rest, 1000);
}

void run(benchmark::State& state, std::uint8_t command, const std::vector<std::uint8_t>& setup) {
  vr::VirtualClock clock;
  vr::sim::EmulatedInstrument sim{clock};
  std::vector<std::uint8_t> buffer(8192);
  std::uint16_t sequence = 0;
  for (std::uint8_t key : setup) exchange(sim, 0xD2 ^ 0x88, key, ++sequence, buffer);
  for (auto _ : state) {
    clock.advance(110);  // a record is due at every poll
    exchange(sim, command, 0, ++sequence, buffer);
    benchmark::DoNotOptimize(buffer.data());
  }
}

void BM_Sync(benchmark::State& state) { run(state, 0xE1, {}); }
void BM_PollBothChannels(benchmark::State& state) { run(state, 0xD2, {7, 7}); }
void BM_PollSpectrum(benchmark::State& state) { run(state, 0xD2, {6, 0, 1, 1, 1}); }

BENCHMARK(BM_Sync);
BENCHMARK(BM_PollBothChannels);
BENCHMARK(BM_PollSpectrum);

}  // namespace
