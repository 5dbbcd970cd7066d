/*
 * Turns the mirrored instrument data into CSV text and writes it to disk. The spectrum view
 * decides which of two builders runs; both put the column names first, then the "#" settings
 * lines, then the data rows. Times, voltages and levels are passed to plain_decimal as scaled
 * integers. The text is complete in memory before replace_file is called.
 */
#include "formats/waveform_export.h"

#include <cmath>
#include <ctime>
#include <cstdio>
#include <span>

#include "formats/image_file.h"
#include "menus/horizontal_status.h"
#include "render/rescale.h"

namespace vr {

std::string settings_comment(const InstrumentState& s, std::string_view taken) {
  std::string out;
  if (const auto tenths = time_per_div_tenth_ns(s))
    out += "# time/div (s): " + plain_decimal(*tenths, tenth_ns_decimals) + '\n';
  for (int ch = 0; ch < 2; ++ch) {
    const std::string name = ch == 0 ? "CH1" : "CH2";
    const auto c = channel_fields(s, ch);
    out += "# " + name + ": " + (c.display_on != 0 ? "on" : "off");
    // A range or probe code without a scale drops only this phrase; the channel still gets its
    // line, even when it is off.
    if (const auto vdiv = volts_per_div_10nv(s, ch)) out += ", volts/div (V) " + plain_decimal(*vdiv, ten_nv_decimals);
    const std::int64_t probe = probe_factor(c.probe);
    if (probe != 0) out += ", probe " + std::to_string(probe) + 'X';
    out += '\n';
  }
  const int source = s.trigger_source == 1 ? 1 : 0;
  out += std::string("# trigger: ") + (source == 0 ? "CH1" : "CH2") + (s.edge_slope == 0 ? " rising" : " falling");
  // The trigger level is a screen position like a sample, so the sample conversion serves for it:
  // with position 128 and level 103 it lies 25 steps, one division, above ground, which prints as
  // 0.1 at 100 mV/div and a 1X probe. Level 0 yields no voltage, and the phrase is left out.
  if (const auto level = sample_volts_10nv(s, source, channel_fields(s, source).trigger_level))
    out += ", level (V) " + plain_decimal(*level, ten_nv_decimals);
  out += '\n';
  if (spectrum_view(s)) {
    constexpr const char* windows[] = {"rectangular", "Hann", "flat top", "Blackman-Harris"};
    constexpr int db_per_div[] = {1, 2, 5, 10};
    const FftScale scale = fft_scale_of(s);
    // Hz/div is rounded to hundredths: 12.5 becomes 1250 and prints as 12.5. A dB index past the
    // table reads as 20, a window index past it as "none".
    out += "# spectrum of " + std::string(s.math_setting == 4 ? "CH2" : "CH1") + ": Hz/div " +
           plain_decimal(std::llround(scale.hz_per_div * 100), 2) + ", dB/div " +
           std::to_string(s.fft_db_scale_index < 4 ? db_per_div[s.fft_db_scale_index] : 20) + ", window " +
           (s.fft_window_index < 4 ? windows[s.fft_window_index] : "none") + '\n';
  }
  if (!taken.empty()) out += "# taken: " + std::string(taken) + '\n';
  return out;
}

std::string utc_now_text() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  char text[32];
  // The stamp takes 20 characters plus the terminator, which strftime leaves out of its count.
  const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return std::string(text, n);
}

std::string waveform_csv(const InstrumentState& s, const ChannelRecord& ch1, const ChannelRecord& ch2,
                         std::string_view taken) {
  const ChannelRecord* records[] = {&ch1, &ch2};
  const bool shown[] = {channel_exported(s, 0), channel_exported(s, 1)};
  std::string out = "time (s)";
  if (shown[0]) out += ",CH1 (V)";
  if (shown[1]) out += ",CH2 (V)";
  out += '\n';
  out += settings_comment(s, taken);
  out.reserve(out.size() + static_cast<std::size_t>(record_samples) * 40);
  // With scale 1 and no trigger offset, the first row is (250 - 511) tenths of a nanosecond,
  // printed as -0.0000000261.
  for (int n = record_samples - 1; n >= 0; --n) {
    if (const auto t = sample_time_tenth_ns(s, n)) out += plain_decimal(*t, tenth_ns_decimals);
    for (int ch = 0; ch < 2; ++ch) {
      if (!shown[ch]) continue;
      // The comma goes out before the value is known, so a sample without data still holds its
      // place and CH2 stays in its column.
      out += ',';
      if (const auto v = sample_volts_10nv(s, ch, record_sample(*records[ch], n)))
        out += plain_decimal(*v, ten_nv_decimals);
    }
    out += '\n';
  }
  return out;
}

std::string spectrum_csv(const InstrumentState& s, const FftRecord& record, std::string_view taken) {
  std::string out = "frequency (Hz),level (dB)\n" + settings_comment(s, taken);
  char row[64];
  for (const SpectrumBin& b : spectrum_bins(s, record)) {
    // Integers and fixed decimals only: the C locale's point, always.
    const long long milli_hz = std::llround(b.hz * 1000.0);
    const long long milli_db = std::llround(b.db * 1000.0);
    // The constant term is the samples' mean, not a frequency in the
    // signal, and stands far above every tone (the 8-bit samples sit about
    // code 128): it goes into a comment line, so the rows plot the spectrum
    // and the value is still in the file.
    if (b.bin == 0) {
      out += "# constant term (0 Hz, not in the rows), level (dB): " + plain_decimal(milli_db, 3) + '\n';
      continue;
    }
    // A 64-bit value takes at most 21 characters in this form, so two of them with comma, newline
    // and terminator need 45 of the 64 bytes.
    std::snprintf(row, sizeof row, "%s,%s\n", plain_decimal(milli_hz, 3).c_str(), plain_decimal(milli_db, 3).c_str());
    out += row;
  }
  return out;
}

Status export_waveform(const Mirror& mirror, const std::string& path) {
  const std::string taken = utc_now_text();
  const std::string text = spectrum_view(mirror.state)
                               ? spectrum_csv(mirror.state, mirror.fft_record, taken)
                               : waveform_csv(mirror.state, mirror.ch1_trace, mirror.ch2_trace, taken);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  return replace_file(path, std::span<const std::uint8_t>(bytes, text.size()));
}

std::string export_failure_text(const Status& failed) { return failure_text("Export data failed", failed); }

}  // namespace vr
