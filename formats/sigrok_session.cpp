/*
 * Packs the exported channels into a zip session and reads such sessions back. Export derives the
 * sample rate, the volts and the panel's record text from one state, builds the archive in memory
 * and then replaces the file. Reading takes settings and traces from the panel's record alone,
 * computes rate and volts again with the same functions, and compares them with the archive's
 * other members. A change to the volts conversion or to the metadata's wording can therefore make
 * sessions already saved fail to open.
 */
#include "formats/sigrok_session.h"

#include <zip.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <span>

#include "formats/held_readers.h"
#include "formats/image_file.h"
#include "formats/units.h"
#include "menus/horizontal_status.h"
#include "render/rescale.h"

namespace vr {
namespace {

// For an archive being written: an early return drops it without writing anything out.
struct ArchiveCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
// Gives up one reference; libzip frees the source when the last one goes.
struct SourceFreer {
  void operator()(zip_source_t* s) const { zip_source_free(s); }
};

// Shifting fixes the byte order whatever the host's is: 1.0f has the bits 0x3F800000 and is stored
// as 00 00 80 3F. Bit patterns are copied untouched, NaN included.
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
  // malloc, because libzip releases the buffer with free. malloc(0) may return null, which would
  // look like running out of memory, so an empty member asks for one byte.
  void* copy = std::malloc(bytes.empty() ? 1 : bytes.size());
  if (copy == nullptr) return failure("out of memory");
  if (!bytes.empty()) std::memcpy(copy, bytes.data(), bytes.size());
  // The last argument hands `copy` to the source. From here it is freed through the source, and
  // directly only if no source was made.
  zip_source_t* source = zip_source_buffer(archive, copy, bytes.size(), 1);
  if (source == nullptr) std::free(copy);
  // zip_file_add takes over the source only on success; after a failure it must still be freed
  // here, once the error text has been built.
  if (source == nullptr || zip_file_add(archive, name, source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) < 0) {
    const std::string why = std::string("cannot add ") + name + ": " + zip_strerror(archive);
    if (source != nullptr) zip_source_free(source);
    return failure(why);
  }
  return {};
}

// A view, not a copy: the text must live until add_file has copied it, which it does before
// returning.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The settings the panel's member stores, by name; each is read back
// within its field's width.
struct StoredSetting {
  std::string_view name;
  std::uint8_t InstrumentState::*u8 = nullptr;
  std::uint16_t InstrumentState::*u16 = nullptr;
  std::uint32_t InstrumentState::*u32 = nullptr;
};
using S = InstrumentState;
// One table drives both directions: panel_record_text writes its rows in this order and
// parse_panel_record looks names up in it. Each row sets exactly one of the three pointers. The
// parser demands every row's name, so adding a row makes records written without it unreadable.
constexpr StoredSetting stored_settings[] = {
    {"ch1_display_on", &S::ch1_display_on},       {"ch2_display_on", &S::ch2_display_on},
    {"ch1_coupling", &S::ch1_coupling},           {"ch2_coupling", &S::ch2_coupling},
    {"ch1_probe", &S::ch1_probe},                 {"ch2_probe", &S::ch2_probe},
    {"ch1_invert", &S::ch1_invert},               {"ch2_invert", &S::ch2_invert},
    {"ch1_position", &S::ch1_position},           {"ch2_position", &S::ch2_position},
    {"ch1_vdiv_index", &S::ch1_vdiv_index},       {"ch2_vdiv_index", &S::ch2_vdiv_index},
    {"ch1_vdiv_mantissa", nullptr, &S::ch1_vdiv_mantissa},
    {"ch2_vdiv_mantissa", nullptr, &S::ch2_vdiv_mantissa},
    {"ch1_vdiv_decade_down", &S::ch1_vdiv_decade_down},
    {"ch2_vdiv_decade_down", &S::ch2_vdiv_decade_down},
    {"ch1_trigger_level", &S::ch1_trigger_level}, {"ch2_trigger_level", &S::ch2_trigger_level},
    {"timebase_index", &S::timebase_index},       {"hpos_coarse_sign", &S::hpos_coarse_sign},
    {"hpos_fine_sign", &S::hpos_fine_sign},       {"hpos_coarse", nullptr, nullptr, &S::hpos_coarse},
    {"hpos_fine", &S::hpos_fine},                 {"trig_type", &S::trig_type},
    {"edge_source", &S::edge_source},             {"edge_slope", &S::edge_slope},
    {"trig_mode", &S::trig_mode},                 {"edge_coupling", &S::edge_coupling},
    {"trigger_source", &S::trigger_source},       {"math_setting", &S::math_setting},
};

// The 32-bit pointer is used without a test, as the one left when the other two are null.
std::uint64_t setting_value(const InstrumentState& s, const StoredSetting& f) {
  return f.u8 != nullptr ? s.*f.u8 : f.u16 != nullptr ? s.*f.u16 : s.*f.u32;
}

// The largest value the field can hold, so 256 is refused for an 8-bit setting and accepted for a
// 16-bit one.
std::uint64_t setting_limit(const StoredSetting& f) {
  return f.u8 != nullptr ? 0xff : f.u16 != nullptr ? 0xffff : 0xffffffff;
}

// The value must already be within setting_limit: the casts drop higher bits, and 256 would be
// stored in an 8-bit field as 0.
void set_setting(InstrumentState& s, const StoredSetting& f, std::uint64_t v) {
  if (f.u8 != nullptr) s.*f.u8 = static_cast<std::uint8_t>(v);
  else if (f.u16 != nullptr) s.*f.u16 = static_cast<std::uint16_t>(v);
  else s.*f.u32 = static_cast<std::uint32_t>(v);
}

// Takes lower case only, the form panel_record_text writes: 'c' gives 12, 'C' gives -1.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// For archives opened read-only, where closing has no changes to write and just frees the handle.
struct ArchiveReader {
  void operator()(zip_t* z) const { zip_close(z); }
};
struct MemberCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// No member of a session the panel writes comes near this; a larger one
// is refused before it is read into memory.
constexpr zip_uint64_t member_limit = 1u << 20;

// A member's bytes; nothing when it is missing. A member too large or
// that cannot be read fails.
Result<std::optional<std::string>> read_member(zip_t* archive, const std::string& name) {
  zip_stat_t st;
  zip_stat_init(&st);
  // Any failure of zip_stat counts as a missing member; the caller decides whether that matters.
  if (zip_stat(archive, name.c_str(), 0, &st) != 0) return std::optional<std::string>();
  // The size must be known as well as small, since the buffer is allocated from it.
  if ((st.valid & ZIP_STAT_SIZE) == 0 || st.size > member_limit) return failure("its member " + name + " is too large");
  std::unique_ptr<zip_file_t, MemberCloser> f(zip_fopen(archive, name.c_str(), 0));
  if (!f) return failure("its member " + name + " cannot be read: " + zip_strerror(archive));
  std::string bytes(static_cast<std::size_t>(st.size), '\0');
  // One read has to deliver the whole member; a short count is a failure. An empty member skips
  // the read and returns an empty string, which differs from a missing one.
  if (!bytes.empty() && zip_fread(f.get(), bytes.data(), bytes.size()) != static_cast<zip_int64_t>(bytes.size()))
    return failure("its member " + name + " cannot be read: " + zip_file_strerror(f.get()));
  return std::optional<std::string>(std::move(bytes));
}

}  // namespace

namespace {

// libzip's text for an error code of zip_open.
std::string open_error_text(int err) {
  zip_error_t e;
  zip_error_init_with_code(&e, err);
  // Copied into a string before zip_error_fini, which may free the text.
  std::string why = zip_error_strerror(&e);
  zip_error_fini(&e);
  return why;
}

}  // namespace

Status sigrok_session_archive(const std::string& path) {
  int err = 0;
  // ZIP_CHECKCONS adds consistency checks, so an archive whose headers disagree fails to open.
  std::unique_ptr<zip_t, ArchiveReader> archive(zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err));
  if (!archive) return failure(open_error_text(err));
  // Looks up the names only; neither member is read, so a session of another version passes too.
  if (zip_name_locate(archive.get(), "metadata", 0) < 0 || zip_name_locate(archive.get(), "version", 0) < 0)
    return failure("it has no version or metadata member");
  return {};
}

// Each step narrows what the next may assume: a readable file, a zip, a version 2 session, one
// with a panel record, and lastly one whose samples agree with that record. The first step that
// fails supplies the message.
Result<HeldFile> read_sigrok_session(const std::string& path) {
  if (Status readable = readable_regular_file(path); !readable.ok()) return readable;
  int err = 0;
  std::unique_ptr<zip_t, ArchiveReader> archive(zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err));
  if (!archive) return failure(path + ": not a sigrok session: " + open_error_text(err));
  const auto fail = [&](const std::string& why) { return failure(path + ": " + why); };
  const auto version = read_member(archive.get(), "version");
  const auto metadata = read_member(archive.get(), "metadata");
  if (!version) return fail(version.cause());
  if (!metadata) return fail(metadata.cause());
  // The results have two layers: the tests above caught read errors, and the inner optional is
  // empty when the member is missing.
  if (!*version || !*metadata) return fail("a zip archive that is not a sigrok session (no version or metadata)");
  // The comparison is exact, so "2" followed by a newline is refused.
  if (**version != "2") return fail("a sigrok session of version " + **version + ", not 2");
  const auto panel = read_member(archive.get(), std::string(sigrok_panel_member));
  if (!panel) return fail(panel.cause());
  if (!*panel)
    return fail("a sigrok session from another program: it holds volts without the settings the screen draws "
                "them with, so it cannot be shown as the instrument's records");
  const Result<PanelRecord> record = parse_panel_record(**panel);
  if (!record) return fail(record.cause());

  // The panel's record must be the one whose samples the session holds.
  const std::optional<std::uint64_t> rate = sample_rate_hz(record->state);
  // Volts are computed afresh from the record's raw bytes and settings, through the function the
  // export uses.
  const std::vector<AnalogChannel> channels = exported_channels(record->state, record->trace[0], record->trace[1]);
  // The traces present must be exactly those the settings export. A ch2 line with CH2 switched off
  // fails, and so does a channel on screen without its line.
  const auto exported_as_stored = [&] {
    for (int ch = 0; ch < 2; ++ch)
      if (record->has[static_cast<std::size_t>(ch)] != channel_exported(record->state, ch)) return false;
    return true;
  };
  if (!rate || channels.empty() || !exported_as_stored())
    return fail("its panel record holds no channel on screen with a sample rate");
  // The newlines on both sides make this match whole lines, so "total analog=1" is not found
  // inside "total analog=12".
  if (metadata->value().find("\nsamplerate=" + std::to_string(*rate) + " Hz\n") == std::string::npos ||
      metadata->value().find("\ntotal analog=" + std::to_string(channels.size()) + "\n") == std::string::npos)
    return fail("its metadata does not match the panel's record (the session was changed by another program)");
  for (std::size_t i = 0; i < channels.size(); ++i) {
    const std::string name = "analog-1-" + std::to_string(i + 1) + "-1";
    const auto samples = read_member(archive.get(), name);
    if (!samples) return fail(samples.cause());
    // Compared as bytes, not floats: NaN never equals itself, so a float comparison would reject
    // samples without data.
    const std::vector<std::uint8_t> want = little_endian_floats(channels[i].volts);
    if (!*samples || **samples != std::string(want.begin(), want.end()))
      return fail("its samples of " + channels[i].name +
                  " do not match the panel's record (the session was changed by another program)");
  }
  HeldFile file;
  file.kind = "sigrok session";
  HeldRecord held;
  // The raw trace and settings are handed on, not the volts, which served only for the check.
  held.state = record->state;
  held.has = record->has;
  held.trace = record->trace;
  file.records.push_back(held);
  return file;
}

// A scale of 1000 is 5 us per division; at 50 samples per division that is 100 ns each, and 1e10 /
// 1000 gives 10,000,000 Hz.
std::optional<std::uint64_t> sample_rate_hz(const InstrumentState& s) {
  const std::optional<float> scale = timebase_scale_of(s.timebase_index);
  // Written as a negated comparison so that NaN is refused along with scales below 1.
  if (!scale || !(*scale >= 1.0f)) return std::nullopt;
  // Every scale of the table divides 10^10.
  return static_cast<std::uint64_t>(std::llround(1e10 / static_cast<double>(*scale)));
}

std::vector<AnalogChannel> exported_channels(const InstrumentState& s, const ChannelRecord& ch1,
                                             const ChannelRecord& ch2) {
  std::vector<AnalogChannel> out;
  const ChannelRecord* records[] = {&ch1, &ch2};
  for (int ch = 0; ch < 2; ++ch) {
    // A channel left out takes no place in the list, so CH2 alone becomes analog channel 1.
    if (!channel_exported(s, ch)) continue;
    AnalogChannel c{ch == 0 ? "CH1" : "CH2", {}};
    c.volts.reserve(record_samples);
    // record_sample's index runs against time, so counting down puts the oldest sample first.
    for (int n = record_samples - 1; n >= 0; --n) {
      const auto v = sample_volts_10nv(s, ch, record_sample(*records[ch], n));
      // The value counts steps of 10 nV, 1e8 to the volt: 150,000,000 becomes 1.5. A sample
      // without data becomes NaN rather than being skipped, which would shift the times of those
      // after it.
      c.volts.push_back(v ? static_cast<float>(static_cast<double>(*v) / 1e8) : std::numeric_limits<float>::quiet_NaN());
    }
    out.push_back(std::move(c));
  }
  return out;
}

// Gathers the members in an archive over a memory source, closes it, and reads the bytes back from
// that source. Any error on the way returns libzip's text or a fixed message, never partial bytes.
Result<std::vector<std::uint8_t>> sigrok_session_bytes(std::uint64_t sample_rate,
                                                       const std::vector<AnalogChannel>& channels,
                                                       std::string_view panel_record) {
  zip_error_t e;
  zip_error_init(&e);
  // Starts as an empty buffer that libzip grows when the archive is written.
  std::unique_ptr<zip_source_t, SourceFreer> memory(zip_source_buffer_create(nullptr, 0, 0, &e));
  if (!memory) {
    const std::string why = zip_error_strerror(&e);
    zip_error_fini(&e);
    return failure(why);
  }
  // The archive closes into `memory`, which outlives it.
  zip_source_keep(memory.get());
  // ZIP_TRUNCATE starts a new archive whatever the source holds. Declared after `memory`, the
  // archive is also destroyed before it on an early return.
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
  // read_sigrok_session searches for this line and the next exactly as spelt here, so the two
  // functions must change together.
  metadata += "samplerate=" + std::to_string(sample_rate) + " Hz\n";
  metadata += "total analog=" + std::to_string(channels.size()) + '\n';
  for (std::size_t i = 0; i < channels.size(); ++i)
    metadata += "analog" + std::to_string(i + 1) + '=' + channels[i].name + '\n';

  if (Status added = add_file(archive.get(), "version", bytes_of("2")); !added.ok()) return added;
  if (Status added = add_file(archive.get(), "metadata", bytes_of(metadata)); !added.ok()) return added;
  for (std::size_t i = 0; i < channels.size(); ++i) {
    // Counts from 1, in step with the analog<i> names in the metadata.
    const std::string name = "analog-1-" + std::to_string(i + 1) + "-1";
    if (Status added = add_file(archive.get(), name.c_str(), little_endian_floats(channels[i].volts)); !added.ok())
      return added;
  }
  // The member name is copied to a std::string because add_file needs a terminated C string, which
  // a string_view does not promise.
  if (!panel_record.empty())
    if (Status added = add_file(archive.get(), std::string(sigrok_panel_member).c_str(), bytes_of(panel_record));
        !added.ok())
      return added;
  // The archive is put together only here. When this fails the handle stays open, so its error
  // text can still be read and the deleter then discards it.
  if (zip_close(archive.get()) < 0) {
    return failure(zip_strerror(archive.get()));
  }
  archive.release();  // zip_close freed it

  // Read the finished archive back out of the memory source.
  zip_source_t* src = memory.get();
  if (zip_source_open(src) < 0) return failure("cannot read the archive back");
  std::vector<std::uint8_t> out;
  // Stays -1 unless both the seek and the tell succeed. Each failed step below leaves `out` empty,
  // and the single test after closing catches them all.
  zip_int64_t size = -1;
  if (zip_source_seek(src, 0, SEEK_END) == 0) size = zip_source_tell(src);
  if (size > 0 && zip_source_seek(src, 0, SEEK_SET) == 0) {
    out.resize(static_cast<std::size_t>(size));
    // A short read throws away what arrived.
    if (zip_source_read(src, out.data(), out.size()) != size) out.clear();
  }
  zip_source_close(src);
  if (out.empty()) return failure("cannot read the archive back");
  return out;
}

// Writes the heading, the format, one decimal line per table row, then the hex traces. Reading the
// text back with parse_panel_record gives the same settings and bytes.
std::string panel_record_text(const InstrumentState& s, const ChannelRecord& ch1, const ChannelRecord& ch2) {
  std::string out = "[" + std::string(sigrok_panel_member) + "]\nformat=1\n";
  for (const StoredSetting& f : stored_settings)
    out += std::string(f.name) + '=' + std::to_string(setting_value(s, f)) + '\n';
  const ChannelRecord* records[] = {&ch1, &ch2};
  constexpr char digits[] = "0123456789abcdef";
  for (int ch = 0; ch < 2; ++ch) {
    // No line is written for this channel, and the parser then leaves its `has` flag false.
    if (!channel_exported(s, ch)) continue;
    out += ch == 0 ? "ch1=" : "ch2=";
    for (const std::uint8_t b : *records[ch]) {
      // High half first: 0x3c is written as "3c".
      out += digits[b >> 4];
      out += digits[b & 15];
    }
    out += '\n';
  }
  return out;
}

// Works through the text a line at a time, skipping blank ones. Lines after the heading may come
// in any order, and a repeated key overwrites the earlier value.
Result<PanelRecord> parse_panel_record(std::string_view text) {
  PanelRecord r;
  std::vector<bool> seen(std::size(stored_settings), false);
  bool header = false, format = false;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // Without a final newline the rest is the last line, and emptying `text` ends the loop.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty()) continue;
    // The first line that is not blank must be the heading. Empty text never gets this far and
    // fails below for want of a format.
    if (!header) {
      if (line != "[" + std::string(sigrok_panel_member) + "]") return failure("its panel record has no heading");
      header = true;
      continue;
    }
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) return failure("its panel record has a line without '='");
    const std::string_view key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "ch1" || key == "ch2") {
      const std::size_t ch = key == "ch2" ? 1 : 0;
      // The exact length keeps the indexing below in range, at two digits to a byte.
      if (value.size() != 2 * r.trace[ch].size()) return failure("its panel record's " + std::string(key) + " is not 512 bytes");
      for (std::size_t i = 0; i < r.trace[ch].size(); ++i) {
        const int hi = hex_digit(value[2 * i]), lo = hex_digit(value[2 * i + 1]);
        if (hi < 0 || lo < 0) return failure("its panel record's " + std::string(key) + " is not hexadecimal");
        // "3c" gives 3 * 16 + 12 = 60.
        r.trace[ch][i] = static_cast<std::uint8_t>(hi * 16 + lo);
      }
      r.has[ch] = true;
      continue;
    }
    std::uint64_t v = 0;
    // Ten digits are enough for 4294967295, the largest 32-bit setting, and keep the sum far from
    // overflowing 64 bits. The check comes before the name is looked up, so an unknown setting
    // must be a number too.
    if (value.empty() || value.size() > 10) return failure("its panel record's " + std::string(key) + " is not a number");
    for (const char c : value) {
      if (c < '0' || c > '9') return failure("its panel record's " + std::string(key) + " is not a number");
      v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (key == "format") {
      if (v != 1) return failure("its panel record is of format " + std::string(value) + ", which this panel does not read");
      format = true;
      continue;
    }
    for (std::size_t i = 0; i < std::size(stored_settings); ++i) {
      if (stored_settings[i].name != key) continue;
      // Tested before storing, because set_setting would cut the value down silently.
      if (v > setting_limit(stored_settings[i])) return failure("its panel record's " + std::string(key) + " is out of range");
      set_setting(r.state, stored_settings[i], v);
      seen[i] = true;
    }
    // A setting a later panel adds is passed over.
  }
  if (!format) return failure("its panel record has no format");
  // A missing setting is refused, since it would otherwise keep its power-up value and give the
  // samples wrong volts or times.
  for (std::size_t i = 0; i < seen.size(); ++i)
    if (!seen[i]) return failure("its panel record lacks " + std::string(stored_settings[i].name));
  return r;
}

// Everything that can be refused or fail in memory comes first; replace_file is reached only with
// a finished archive.
Status export_sigrok_session(const Mirror& mirror, const std::string& path) {
  const std::optional<std::uint64_t> rate = sample_rate_hz(mirror.state);
  const std::vector<AnalogChannel> channels = exported_channels(mirror.state, mirror.ch1_trace, mirror.ch2_trace);
  // Refused before any file is touched; "no channel" without a code, as the
  // box has always said it.
  if (channels.empty()) return failure("no channel is on screen");
  if (!rate) return failure("Cannot write " + path + ": the time base gives no sample rate", e_fail);
  // The volts and the panel's record come from the same mirror, which is what lets
  // read_sigrok_session match them later.
  const Result<std::vector<std::uint8_t>> bytes = sigrok_session_bytes(
      *rate, channels, panel_record_text(mirror.state, mirror.ch1_trace, mirror.ch2_trace));
  if (!bytes) return failure("Cannot write " + path + ": " + bytes.cause(), e_fail);
  return replace_file(path, *bytes);
}

}  // namespace vr
