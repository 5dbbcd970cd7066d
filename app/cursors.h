// The window's own cursors and spectrum markers: where they are on the
// instrument screen and what they read. They are the PC's, drawn over the
// picture and never into the instrument's layers.
//
// Positions are instrument pixels: time cursors are columns, voltage
// cursors rows, both kept inside the waveform window (x 13..263, rows
// 18..218). Readings come from the settings on screen through the same
// scale functions as the CSV export (formats/units.h), so a cursor reads
// what an exported sample at its place would; the values of the channels
// at the time cursors come from the records through the same functions.
// No Qt here.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "formats/units.h"
#include "link/instrument_state.h"
#include "link/mirror.h"
#include "render/frame.h"
#include "render/spectrum.h"

namespace vr {

// Cursors are kept inside the waveform window.
inline constexpr int cursor_left = waveform_left;
inline constexpr int cursor_right = waveform_right;
inline constexpr int cursor_top = waveform_top;
inline constexpr int cursor_bottom = waveform_bottom;
inline constexpr int grid_division_px = 25;
// How far a moved time cursor reaches for an edge to snap to: half a
// division, near enough that the edge it takes is the one it was put by.
inline constexpr int snap_reach_px = 12;

enum class CursorId : int { t1, t2, v1, v2, f };

// Voltage cursors are rows; time and frequency cursors columns.
constexpr bool is_row_cursor(CursorId id) { return id == CursorId::v1 || id == CursorId::v2; }

struct CursorSettings {
  bool time_shown = false;
  bool volts_shown = false;
  bool frequency_shown = false;  // the spectrum view's cursor and peak table
  int channel = 0;               // voltage cursors read CH1 (0) or CH2 (1)
  std::array<int, 2> x{88, 188};
  std::array<int, 2> y{68, 168};
  int frequency_x = 138;
  CursorId selected = CursorId::t1;
  // A time cursor that is moved lands on the nearest edge of CH1 (0) or
  // CH2 (1) within snap_reach_px.
  bool snap = false;
  int snap_channel = 0;
};

// The cursors that can be seen and dragged in the current view.
std::vector<CursorId> visible_cursors(const CursorSettings& c, bool spectrum);

// Puts cursor `id` at column x or row y (the other is ignored), clamped to
// the waveform window.
void place_cursor(CursorSettings& c, CursorId id, int x, int y);

// Moves cursor `id` by `pixels` along its axis (right and down positive).
void move_cursor(CursorSettings& c, CursorId id, int pixels);

// The visible cursor whose line lies nearest (x, y), within `reach` pixels;
// nothing when none does.
std::optional<CursorId> cursor_near(const CursorSettings& c, bool spectrum, int x, int y, int reach);

// The visible cursor after the selected one, in the order t1 t2 V1 V2 (f in
// the spectrum view); the selected one stays when nothing is visible.
CursorId next_cursor(const CursorSettings& c, bool spectrum);

struct CursorReadout {
  std::optional<std::int64_t> t1, t2, dt;  // tenths of a nanosecond
  std::optional<double> inverse_dt_hz;     // nothing for dt 0
  std::optional<std::int64_t> v1, v2, dv;  // tens of nanovolts
  // Each channel's voltage at t1 and t2, [channel][cursor], in tens of
  // nanovolts at the probe tip; only the form with the records fills it.
  std::array<std::array<std::optional<std::int64_t>, 2>, 2> at{};
};

CursorReadout read_cursors(const InstrumentState& state, const CursorSettings& c);
// The same, with the channels' voltages at the time cursors from the
// records in `mirror`.
CursorReadout read_cursors(const Mirror& mirror, const CursorSettings& c);

// The voltage of channel 0 or 1 of `record` at `tenth_ns` after the trigger
// point, at the probe tip: the samples and their times as the CSV export
// has them, interpolated linearly between the two samples around that time
// (a sample's own time reads the sample). Nothing where the record has no
// data: the channel off or not on screen, no scale, the time outside the
// record's samples, or either sample around it of value 0.
std::optional<std::int64_t> volts_at_time(const InstrumentState& state, const ChannelRecord& record, int channel,
                                          std::int64_t tenth_ns);

// The column of the edge of channel 0 or 1 of `mirror` nearest column x,
// within snap_reach_px: a place where the trace on screen (samples 0..500,
// columns 263..13) crosses the middle between its smallest and largest
// sample, rising or falling, as the column nearest the crossing between
// the two samples. `direction` +1 takes only an edge at x or right of it,
// -1 at x or left of it, 0 either. Nothing for a channel not on screen or a
// trace that spans less than a third of a division (noise about a level
// would cross its middle everywhere).
std::optional<int> edge_column_near(const Mirror& mirror, int channel, int x, int direction);

// With snapping on, puts time cursor `id` on the column edge_column_near
// gives for its column and the settings' channel; anything else, or with no
// edge in reach, stays where it is. A key's move passes its direction, so
// the next press leaves the edge the cursor is on.
void snap_time_cursor(CursorSettings& c, CursorId id, const Mirror& mirror, int direction);

struct FrequencyReading {
  std::optional<double> hz;
  std::optional<double> db;  // of the point drawn in that column
};

// The frequency cursor at column x over the spectrum in `shown`, read
// through the screen's "Hz/Div" and dB/div. Nothing where the column lies
// outside the bins or no spectrum was drawn yet.
FrequencyReading read_frequency(const InstrumentState& state, const SpectrumCopy& shown, int x);

// A peak's level is on the screen's dB scale, that of render/spectrum.h:
// 20 log10 of the magnitude in sample steps (trace units, 25 a division)
// after the screen's shaping, so 0 dB is a sine of one step's amplitude on
// a bin through the rectangular window (the other windows read lower by
// their gain, Hann 6 dB) and -40 dB the floor the screen draws.
struct SpectrumPeak {
  int bin = 0;
  double hz = 0;
  double db = 0;
  bool operator==(const SpectrumPeak&) const = default;
};

// The distinct peaks among the bins on screen, the `count` highest, listed
// by frequency so that refreshes of the same signal keep their rows. A
// peak is a local maximum standing 15 dB above the spectrum's median
// (the noise floor) and 6 dB above the lowest ground between it and any
// higher bin, outside the main lobe of a higher peak. The constant term
// (bin 0) is no peak. Nothing without a spectrum drawn.
std::vector<SpectrumPeak> spectrum_peaks(const InstrumentState& state, const SpectrumCopy& shown,
                                         std::size_t count = 5);

// What the readout beside the window shows of the cursors on screen, one
// line a reading, for the legend of a saved picture: "Δt", "1/Δt" and,
// for each channel on screen, "CH1 at t1", "CH1 at t2" (CH2 alike) with the
// time cursors, "ΔV CH1" (or CH2) with the voltage cursors, and in the
// spectrum view "f" and "Level" with the frequency cursor; each caption
// and the reading's text apart by a space. Empty when none is shown.
std::vector<std::string> cursor_legend(const Mirror& mirror, const SpectrumCopy& shown, const CursorSettings& c);

// Readings as text with four significant digits and an SI prefix, e.g.
// "1.000 ms", "-2.48 V", "2.500 kHz"; "--" for nothing.
std::string time_text(std::optional<std::int64_t> tenth_ns);
std::string volts_text(std::optional<std::int64_t> ten_nv);
// A channel's value at a time cursor: as volts_text, but "—" where the
// record has no data (the readout's "--" says a cursor is not shown).
std::string value_text(std::optional<std::int64_t> ten_nv);
std::string hertz_text(std::optional<double> hz);
std::string db_text(std::optional<double> db);

}  // namespace vr
