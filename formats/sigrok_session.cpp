#include "formats/sigrok_session.h"

#include <zip.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <span>

#include "formats/image_file.h"
#include "formats/units.h"
#include "menus/horizontal_status.h"
#include "render/rescale.h"

namespace vr {
namespace {

struct ArchiveCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct SourceFreer {
  void operator()(zip_source_t* s) const { zip_source_free(s); }
};

std::vector<std::uint8_t> little_endian_floats(const std::vector<float>& values) {
  std::vector<std::uint8_t> out(values.size() * 4);
  for (std::size_t i = 0; i < values.size(); ++i) {
    std::uint32_t bits;
    std::memcpy(&bits, &values[i], 4);
    for (int b = 0; b < 4; ++b) out[4 * i + static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(bits >> (8 * b));
  }
  return out;
}

// Adds a file from a copy of `bytes` that the archive owns and frees.
Status add_file(zip_t* archive, const char* name, std::span<const std::uint8_t> bytes) {
  void* copy = std::malloc(bytes.empty() ? 1 : bytes.size());
  if (copy == nullptr) return failure("out of memory");
  if (!bytes.empty()) std::memcpy(copy, bytes.data(), bytes.size());
  zip_source_t* source = zip_source_buffer(archive, copy, bytes.size(), 1);
  if (source == nullptr) std::free(copy);
  if (source == nullptr || zip_file_add(archive, name, source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) < 0) {
    const std::string why = std::string("cannot add ") + name + ": " + zip_strerror(archive);
    if (source != nullptr) zip_source_free(source);
    return failure(why);
  }
  return {};
}

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

std::optional<std::uint64_t> sample_rate_hz(const InstrumentState& s) {
  const std::optional<float> scale = timebase_scale_of(s.timebase_index);
  if (!scale || !(*scale >= 1.0f)) return std::nullopt;
  // Every scale of the table divides 10^10.
  return static_cast<std::uint64_t>(std::llround(1e10 / static_cast<double>(*scale)));
}

std::vector<AnalogChannel> exported_channels(const InstrumentState& s, const ChannelRecord& ch1,
                                             const ChannelRecord& ch2) {
  std::vector<AnalogChannel> out;
  const ChannelRecord* records[] = {&ch1, &ch2};
  for (int ch = 0; ch < 2; ++ch) {
    if (!channel_exported(s, ch)) continue;
    AnalogChannel c{ch == 0 ? "CH1" : "CH2", {}};
    c.volts.reserve(record_samples);
    for (int n = record_samples - 1; n >= 0; --n) {
      const auto v = sample_volts_10nv(s, ch, record_sample(*records[ch], n));
      c.volts.push_back(v ? static_cast<float>(static_cast<double>(*v) / 1e8) : std::numeric_limits<float>::quiet_NaN());
    }
    out.push_back(std::move(c));
  }
  return out;
}

Result<std::vector<std::uint8_t>> sigrok_session_bytes(std::uint64_t sample_rate,
                                                       const std::vector<AnalogChannel>& channels) {
  zip_error_t e;
  zip_error_init(&e);
  std::unique_ptr<zip_source_t, SourceFreer> memory(zip_source_buffer_create(nullptr, 0, 0, &e));
  if (!memory) {
    const std::string why = zip_error_strerror(&e);
    zip_error_fini(&e);
    return failure(why);
  }
  // The archive closes into `memory`, which outlives it.
  zip_source_keep(memory.get());
  std::unique_ptr<zip_t, ArchiveCloser> archive(zip_open_from_source(memory.get(), ZIP_TRUNCATE, &e));
  if (!archive) {
    const std::string why = zip_error_strerror(&e);
    zip_error_fini(&e);
    zip_source_free(memory.get());  // the reference zip_open_from_source did not take
    return failure(why);
  }
  zip_error_fini(&e);

  // "sigrok version" names the libsigrok release whose file format this
  // follows; readers take the device section only.
  std::string metadata = "[global]\nsigrok version=0.5.2\n\n[device 1]\n";
  metadata += "samplerate=" + std::to_string(sample_rate) + " Hz\n";
  metadata += "total analog=" + std::to_string(channels.size()) + '\n';
  for (std::size_t i = 0; i < channels.size(); ++i)
    metadata += "analog" + std::to_string(i + 1) + '=' + channels[i].name + '\n';

  if (Status added = add_file(archive.get(), "version", bytes_of("2")); !added.ok()) return added;
  if (Status added = add_file(archive.get(), "metadata", bytes_of(metadata)); !added.ok()) return added;
  for (std::size_t i = 0; i < channels.size(); ++i) {
    const std::string name = "analog-1-" + std::to_string(i + 1) + "-1";
    if (Status added = add_file(archive.get(), name.c_str(), little_endian_floats(channels[i].volts)); !added.ok())
      return added;
  }
  if (zip_close(archive.get()) < 0) {
    return failure(zip_strerror(archive.get()));
  }
  archive.release();  // zip_close freed it

  // Read the finished archive back out of the memory source.
  zip_source_t* src = memory.get();
  if (zip_source_open(src) < 0) return failure("cannot read the archive back");
  std::vector<std::uint8_t> out;
  zip_int64_t size = -1;
  if (zip_source_seek(src, 0, SEEK_END) == 0) size = zip_source_tell(src);
  if (size > 0 && zip_source_seek(src, 0, SEEK_SET) == 0) {
    out.resize(static_cast<std::size_t>(size));
    if (zip_source_read(src, out.data(), out.size()) != size) out.clear();
  }
  zip_source_close(src);
  if (out.empty()) return failure("cannot read the archive back");
  return out;
}

Status export_sigrok_session(const Mirror& mirror, const std::string& path) {
  const std::optional<std::uint64_t> rate = sample_rate_hz(mirror.state);
  const std::vector<AnalogChannel> channels = exported_channels(mirror.state, mirror.ch1_trace, mirror.ch2_trace);
  // Refused before any file is touched; "no channel" without a code, as the
  // box has always said it.
  if (channels.empty()) return failure("no channel is on screen");
  if (!rate) return failure("Cannot write " + path + ": the time base gives no sample rate", e_fail);
  const Result<std::vector<std::uint8_t>> bytes = sigrok_session_bytes(*rate, channels);
  if (!bytes) return failure("Cannot write " + path + ": " + bytes.cause(), e_fail);
  return replace_file(path, *bytes);
}

}  // namespace vr
