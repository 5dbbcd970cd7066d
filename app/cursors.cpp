#include "app/cursors.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "formats/units.h"
#include "menus/horizontal_status.h"
#include "render/rescale.h"

namespace vr {
namespace {

int clamp_x(int x) { return std::clamp(x, cursor_left, cursor_right); }
int clamp_y(int y) { return std::clamp(y, cursor_top, cursor_bottom); }

// Sample n lies at column 263 - n / 2 (formats/units.h), so the waveform
// window's left edge, column 13, is sample 500.
constexpr int sample0_column = 263;
constexpr int last_sample_on_screen = 2 * (sample0_column - cursor_left);
// Trace units, a third of a division: a smaller swing is noise about a
// level, not edges.
constexpr int least_edge_swing = 8;

// The frequency of one bin as the screen draws it: bin_step bins span the
// ten divisions of the "Hz/Div" line.
std::optional<double> bin_hz(const InstrumentState& s, const SpectrumCopy& shown) {
  if (shown.version == 0 || shown.scale.bin_step <= 0) return std::nullopt;
  return 10.0 * fft_hz_per_div(s) / shown.scale.bin_step;
}

// Trace units per decibel: the dB factor is trace units per decade of
// magnitude, twenty decibels.
double units_per_db(const SpectrumCopy& shown) { return spectrum_db_factor(shown.scale.db_scale_index) / 20.0; }

// `v` scaled into 1..1000 with its prefix, four significant digits.
std::string si_text(double v, const char* unit) {
  struct Prefix {
    double factor;
    const char* name;
  };
  constexpr Prefix prefixes[] = {{1e9, "G"}, {1e6, "M"}, {1e3, "k"}, {1, ""}, {1e-3, "m"}, {1e-6, "µ"}, {1e-9, "n"}};
  const double magnitude = std::fabs(v);
  const Prefix* p = magnitude == 0 ? &prefixes[3] : &prefixes[std::size(prefixes) - 1];
  for (const Prefix& candidate : prefixes)
    if (magnitude != 0 && magnitude >= candidate.factor * 0.99995) {
      p = &candidate;
      break;
    }
  const double scaled = v / p->factor;
  const double a = std::fabs(scaled);
  const int decimals = a < 9.9995 ? 3 : a < 99.995 ? 2 : 1;
  char text[48];
  std::snprintf(text, sizeof text, "%.*f %s%s", decimals, scaled, p->name, unit);
  return text;
}

}  // namespace

std::vector<CursorId> visible_cursors(const CursorSettings& c, bool spectrum) {
  std::vector<CursorId> out;
  if (spectrum) {
    if (c.frequency_shown) out.push_back(CursorId::f);
    return out;
  }
  // One by one: GCC 12 warns falsely of an overflow when a list is
  // inserted into the empty vector in an optimised build.
  out.reserve(4);
  for (const CursorId id : {CursorId::t1, CursorId::t2})
    if (c.time_shown) out.push_back(id);
  for (const CursorId id : {CursorId::v1, CursorId::v2})
    if (c.volts_shown) out.push_back(id);
  return out;
}

void place_cursor(CursorSettings& c, CursorId id, int x, int y) {
  switch (id) {
    case CursorId::t1: c.x[0] = clamp_x(x); break;
    case CursorId::t2: c.x[1] = clamp_x(x); break;
    case CursorId::v1: c.y[0] = clamp_y(y); break;
    case CursorId::v2: c.y[1] = clamp_y(y); break;
    case CursorId::f: c.frequency_x = clamp_x(x); break;
  }
}

void move_cursor(CursorSettings& c, CursorId id, int pixels) {
  switch (id) {
    case CursorId::t1: c.x[0] = clamp_x(c.x[0] + pixels); break;
    case CursorId::t2: c.x[1] = clamp_x(c.x[1] + pixels); break;
    case CursorId::v1: c.y[0] = clamp_y(c.y[0] + pixels); break;
    case CursorId::v2: c.y[1] = clamp_y(c.y[1] + pixels); break;
    case CursorId::f: c.frequency_x = clamp_x(c.frequency_x + pixels); break;
  }
}

std::optional<CursorId> cursor_near(const CursorSettings& c, bool spectrum, int x, int y, int reach) {
  std::optional<CursorId> best;
  int best_distance = reach + 1;
  for (const CursorId id : visible_cursors(c, spectrum)) {
    const int distance = id == CursorId::t1   ? std::abs(x - c.x[0])
                         : id == CursorId::t2 ? std::abs(x - c.x[1])
                         : id == CursorId::v1 ? std::abs(y - c.y[0])
                         : id == CursorId::v2 ? std::abs(y - c.y[1])
                                              : std::abs(x - c.frequency_x);
    if (distance < best_distance) {
      best = id;
      best_distance = distance;
    }
  }
  return best;
}

CursorId next_cursor(const CursorSettings& c, bool spectrum) {
  const std::vector<CursorId> shown = visible_cursors(c, spectrum);
  if (shown.empty()) return c.selected;
  const auto at = std::find(shown.begin(), shown.end(), c.selected);
  if (at == shown.end() || at + 1 == shown.end()) return shown.front();
  return *(at + 1);
}

CursorReadout read_cursors(const InstrumentState& s, const CursorSettings& c) {
  CursorReadout r;
  r.t1 = column_time_tenth_ns(s, c.x[0]);
  r.t2 = column_time_tenth_ns(s, c.x[1]);
  if (r.t1 && r.t2) {
    r.dt = *r.t2 - *r.t1;
    if (*r.dt != 0) r.inverse_dt_hz = 1e10 / static_cast<double>(std::llabs(*r.dt));
  }
  r.v1 = row_volts_10nv(s, c.channel, c.y[0]);
  r.v2 = row_volts_10nv(s, c.channel, c.y[1]);
  if (r.v1 && r.v2) r.dv = *r.v2 - *r.v1;
  return r;
}

CursorReadout read_cursors(const Mirror& m, const CursorSettings& c) {
  CursorReadout r = read_cursors(m.state, c);
  const std::optional<std::int64_t> times[] = {r.t1, r.t2};
  for (int ch = 0; ch < 2; ++ch)
    for (int i = 0; i < 2; ++i)
      if (times[i]) r.at[ch][i] = volts_at_time(m.state, m.trace(ch), ch, *times[i]);
  return r;
}

std::optional<std::int64_t> volts_at_time(const InstrumentState& s, const ChannelRecord& record, int channel,
                                          std::int64_t t) {
  if (!channel_exported(s, channel)) return std::nullopt;
  const auto time = [&](int n) { return sample_time_tenth_ns(s, n); };
  const auto volts = [&](int n) { return sample_volts_10nv(s, channel, record_sample(record, n)); };
  // The larger a sample's number, the earlier it was taken.
  const std::optional<std::int64_t> latest = time(0), earliest = time(record_samples - 1);
  if (!latest || !earliest || t > *latest || t < *earliest) return std::nullopt;
  // The later sample of the two around t: time(later) >= t > time(later + 1).
  int later = 0, earlier = record_samples - 1;
  while (earlier - later > 1) {
    const int n = (later + earlier) / 2;
    (*time(n) >= t ? later : earlier) = n;
  }
  if (*time(later) == t) return volts(later);
  if (*time(earlier) == t) return volts(earlier);
  const std::optional<std::int64_t> a = volts(earlier), b = volts(later);
  if (!a || !b) return std::nullopt;
  const double f = static_cast<double>(t - *time(earlier)) / static_cast<double>(*time(later) - *time(earlier));
  return *a + std::llround(static_cast<double>(*b - *a) * f);
}

std::optional<int> edge_column_near(const Mirror& m, int channel, int x, int direction) {
  if (!channel_exported(m.state, channel)) return std::nullopt;
  const ChannelRecord& record = m.trace(channel);
  int lo = 256, hi = -1;
  for (int n = 0; n <= last_sample_on_screen; ++n) {
    const int v = record_sample(record, n);
    if (v == 0) continue;  // no data
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  if (hi - lo < least_edge_swing) return std::nullopt;
  const double middle = (lo + hi) / 2.0;
  std::optional<int> best;
  int best_distance = snap_reach_px + 1;
  for (int n = 0; n < last_sample_on_screen; ++n) {
    const int a = record_sample(record, n), b = record_sample(record, n + 1);
    if (a == 0 || b == 0 || (a > middle) == (b > middle)) continue;
    // Where between sample n and n + 1 (half a column further left) the
    // straight line between them crosses the middle.
    const double crossing = n + (a - middle) / (a - b);
    const int column = static_cast<int>(std::lround(sample0_column - crossing / 2.0));
    if ((direction > 0 && column < x) || (direction < 0 && column > x)) continue;
    const int distance = std::abs(column - x);
    if (distance < best_distance) {
      best = std::clamp(column, cursor_left, cursor_right);
      best_distance = distance;
    }
  }
  return best;
}

void snap_time_cursor(CursorSettings& c, CursorId id, const Mirror& m, int direction) {
  if (!c.snap || (id != CursorId::t1 && id != CursorId::t2)) return;
  int& x = c.x[id == CursorId::t1 ? 0 : 1];
  if (const std::optional<int> edge = edge_column_near(m, c.snap_channel == 1 ? 1 : 0, x, direction)) x = *edge;
}

FrequencyReading read_frequency(const InstrumentState& s, const SpectrumCopy& shown, int x) {
  FrequencyReading r;
  const std::optional<double> per_bin = bin_hz(s, shown);
  if (!per_bin || x < cursor_left || x > cursor_right) return r;
  const int j = x - cursor_left;
  const int bin = shown.scale.first_bin + j * shown.scale.bin_step / 250;
  if (bin < 0 || bin > 512) return r;
  r.hz = (shown.scale.first_bin + j * shown.scale.bin_step / 250.0) * *per_bin;
  // The point drawn in this column, with the screen's own peak picking.
  FftWork work{};
  std::copy(shown.magnitudes.begin(), shown.magnitudes.end(), work.begin());
  std::array<std::uint8_t, 251> points{};
  spectrum_points(work, shown.scale, points);
  const int point = points[static_cast<std::size_t>(250 - j)];
  r.db = (shown.scale.vertical_position - point) / units_per_db(shown);
  return r;
}

std::vector<SpectrumPeak> spectrum_peaks(const InstrumentState& s, const SpectrumCopy& shown, std::size_t count) {
  std::vector<SpectrumPeak> peaks;
  const std::optional<double> per_bin = bin_hz(s, shown);
  if (!per_bin || count == 0) return peaks;
  const int first = std::max(1, static_cast<int>(shown.scale.first_bin));
  const int last = std::min(fft_bins - 1, shown.scale.first_bin + shown.scale.bin_step);
  if (first > last) return peaks;

  // The levels as the screen draws them; every bin of the spectrum is
  // ground for the walks below, also where it lies off screen, so a bin at
  // the screen's edge is judged against what lies beyond it.
  std::array<double, fft_bins> level{};
  for (std::size_t k = 0; k < level.size(); ++k) level[k] = 20.0 * std::log10(spectrum_shaped(shown.magnitudes[k]));

  // The noise floor: the median level of the spectrum without its
  // constant term. The levels of noise bins spread like the magnitude of
  // complex Gaussian noise, P(level > median + x dB) = 2^-(10^(x/10)): the
  // highest of 512 noise bins stands about 10 dB above the median, and one
  // bin in 3e9 reaches 15 dB, so 15 dB keeps noise out of the table on every
  // refresh and still lists a spur well clear of the floor.
  constexpr double above_floor_db = 15.0;
  // A peak rises at least this far above the lowest ground between it and
  // a higher bin on either side (or the end of the spectrum): the ripple
  // of noise on the skirt of a larger peak does not, a second tone does.
  constexpr double prominence_db = 6.0;
  std::array<double, fft_bins - 1> sorted{};
  std::copy(level.begin() + 1, level.end(), sorted.begin());
  std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
  const double floor = sorted[sorted.size() / 2];

  // Within the main lobe of a higher peak a second maximum is that peak's
  // own leakage: the half-width of the main lobe, in bins, of the
  // rectangular, Hann, flat top and Blackman-Harris windows.
  constexpr int lobe_bins[] = {1, 2, 5, 4};
  const int apart = s.fft_window_index < 4 ? lobe_bins[s.fft_window_index] : 1;

  struct Candidate {
    int bin;
    double db;
  };
  std::vector<Candidate> found;
  for (int k = first; k <= last; ++k) {
    const double here = level[static_cast<std::size_t>(k)];
    const double after = k + 1 < fft_bins ? level[static_cast<std::size_t>(k + 1)] : -1e9;
    if (!(here > level[static_cast<std::size_t>(k - 1)] && here >= after) || here < floor + above_floor_db) continue;
    double left = here, right = here;
    for (int j = k - 1; j >= 0 && level[static_cast<std::size_t>(j)] <= here; --j)
      left = std::min(left, level[static_cast<std::size_t>(j)]);
    for (int j = k + 1; j < fft_bins && level[static_cast<std::size_t>(j)] <= here; ++j)
      right = std::min(right, level[static_cast<std::size_t>(j)]);
    if (here - std::max(left, right) < prominence_db) continue;
    // The constant term is no peak, but its leakage is no peak either.
    if (k <= apart && level[0] > here) continue;
    found.push_back({k, here});
  }
  std::stable_sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) { return a.db > b.db; });
  for (const Candidate& c : found) {
    if (peaks.size() == count) break;
    const bool near_higher = std::any_of(peaks.begin(), peaks.end(),
                                         [&](const SpectrumPeak& p) { return std::abs(p.bin - c.bin) <= apart; });
    if (!near_higher) peaks.push_back(SpectrumPeak{c.bin, c.bin * *per_bin, c.db});
  }
  // By frequency, as the screen shows them: the same peaks keep their rows
  // whatever the noise does to their levels.
  std::sort(peaks.begin(), peaks.end(), [](const SpectrumPeak& a, const SpectrumPeak& b) { return a.bin < b.bin; });
  return peaks;
}

std::string time_text(std::optional<std::int64_t> tenth_ns) {
  return tenth_ns ? si_text(static_cast<double>(*tenth_ns) * 1e-10, "s") : "--";
}

std::string volts_text(std::optional<std::int64_t> ten_nv) {
  return ten_nv ? si_text(static_cast<double>(*ten_nv) * 1e-8, "V") : "--";
}

std::string value_text(std::optional<std::int64_t> ten_nv) { return ten_nv ? volts_text(ten_nv) : "—"; }

std::string hertz_text(std::optional<double> hz) { return hz ? si_text(*hz, "Hz") : "--"; }

std::string db_text(std::optional<double> db) {
  if (!db) return "--";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f dB", *db);
  return text;
}

namespace {

std::vector<std::string> legend_lines(const Mirror& mirror, const SpectrumCopy& shown, const CursorSettings& c) {
  const InstrumentState& state = mirror.state;
  std::vector<std::string> lines;
  if (spectrum_view(state)) {
    if (c.frequency_shown) {
      const FrequencyReading f = read_frequency(state, shown, c.frequency_x);
      lines.push_back("f " + hertz_text(f.hz));
      lines.push_back("Level " + db_text(f.db));
    }
    return lines;
  }
  const CursorReadout r = read_cursors(mirror, c);
  if (c.time_shown) {
    lines.push_back("Δt " + time_text(r.dt));
    lines.push_back("1/Δt " + hertz_text(r.inverse_dt_hz));
    // A channel that is off would only add lines of "—".
    for (int ch = 0; ch < 2; ++ch) {
      if (!channel_exported(state, ch)) continue;
      const std::string name = ch == 0 ? "CH1" : "CH2";
      lines.push_back(name + " at t1 " + value_text(r.at[ch][0]));
      lines.push_back(name + " at t2 " + value_text(r.at[ch][1]));
    }
  }
  if (c.volts_shown) lines.push_back(std::string(c.channel == 1 ? "ΔV CH2 " : "ΔV CH1 ") + volts_text(r.dv));
  return lines;
}

}  // namespace

std::vector<std::string> cursor_legend(const Mirror& mirror, const SpectrumCopy& shown, const CursorSettings& c) {
  return legend_lines(mirror, shown, c);
}

}  // namespace vr
