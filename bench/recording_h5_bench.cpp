// H5RecordingWriter::append: one channel record with its time and
// settings written and flushed (the flush of each of its three datasets,
// as a recording does), per iteration; the file on /tmp, or under
// TMPDIR. The CSV recording's text for the same record beside it, for the
// share of the writer's cost that is formatting.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "formats/recording_csv.h"
#include "formats/recording_h5.h"

namespace {

vr::ChannelRecord sample_record() {
  vr::ChannelRecord r{};
  for (std::size_t i = 0; i < r.size(); ++i) r[i] = static_cast<std::uint8_t>(60 + (i * 13) % 140);
  return r;
}

void BM_H5AppendWithFlush(benchmark::State& bench) {
  const char* tmp = std::getenv("TMPDIR");
  std::string path = std::string(tmp != nullptr ? tmp : "/tmp") + "/bench_h5.XXXXXX";
  const int fd = ::mkstemp(path.data());
  auto writer = vr::H5RecordingWriter::open(path, fd, 0);
  if (!writer) {
    bench.SkipWithError(writer.cause().c_str());
    return;
  }
  const vr::ChannelRecord record = sample_record();
  vr::InstrumentState state;
  std::int64_t ms = 0;
  std::string why;
  for (auto _ : bench) {
    ms += 100;
    if ((*writer)->append(state, record, 0, ms, why) != vr::H5RecordingWriter::Appended::written) {
      bench.SkipWithError(why.c_str());
      break;
    }
  }
  bench.counters["bytes_per_record"] =
      static_cast<double>((*writer)->size()) / static_cast<double>(std::max<std::uint64_t>(1, (*writer)->records(0)));
  writer = vr::failure("closed");
  ::close(fd);
  ::unlink(path.c_str());
  bench.SetItemsProcessed(bench.iterations());
}
BENCHMARK(BM_H5AppendWithFlush)->Unit(benchmark::kMicrosecond);

void BM_CsvRowsOfARecord(benchmark::State& bench) {
  const vr::ChannelRecord record = sample_record();
  vr::InstrumentState state;
  std::uint64_t n = 0;
  for (auto _ : bench) benchmark::DoNotOptimize(vr::record_rows(state, record, 0, ++n, 1'798'000'000'000));
  bench.SetItemsProcessed(bench.iterations());
}
BENCHMARK(BM_CsvRowsOfARecord)->Unit(benchmark::kMicrosecond);

}  // namespace
