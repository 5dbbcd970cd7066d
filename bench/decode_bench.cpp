// Decoding rate of the two payloads the link sees most: the complete dump
// (type 31, 6242 bytes: state block, two records, twenty references) and
// the two channel records (type 6, 1024 bytes). One core, no lock.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "link/mirror.h"

namespace {

std::vector<std::uint8_t> payload(std::size_t n) {
  std::vector<std::uint8_t> p(n);
  for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return p;
}

void decode(benchmark::State& state, std::uint8_t type, std::size_t bytes) {
  std::vector<std::uint8_t> p = payload(8184);
  if (type == 31) p[97] = 0;
  vr::Mirror mirror;
  for (auto _ : state) {
    vr::decode_payload(mirror, type, p);
    benchmark::DoNotOptimize(mirror);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}

void BM_DecodeDump(benchmark::State& state) { decode(state, 31, 6242); }
void BM_DecodeChannelRecords(benchmark::State& state) { decode(state, 6, 1024); }

BENCHMARK(BM_DecodeDump);
BENCHMARK(BM_DecodeChannelRecords);

}  // namespace
