// sigrok session files (.sr, the srzip format version 2 that libsigrok,
// sigrok-cli and PulseView read): a zip archive holding
//   version            "2"
//   metadata           INI text: [global] and [device 1] with the sample
//                      rate, "total analog" and analog<i>=<channel name>
//   analog-1-<i>-1     channel i's samples, little-endian float32 volts
//   vr520-record       the panel's own member: the record as the
//                      instrument sent it and the settings it was drawn
//                      with (INI text, below), so that the panel can open
//                      its sessions again; sigrok's readers pass over it
// with i counting the analog channels from 1 (no logic channels). The
// archive is built in memory with libzip and then written as Save writes a
// picture, so an existing file is replaced whole or not at all.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "link/instrument_state.h"
#include "link/mirror.h"

namespace vr {

inline constexpr std::string_view export_sr_filter = "sigrok session (*.sr)";
inline constexpr std::string_view export_sr_extension = "sr";

struct AnalogChannel {
  std::string name;
  std::vector<float> volts;  // NaN where a sample has no data
};

// The sample rate of a record in hertz: two samples per display point, 50
// per division, so 10^10 / timebase_scale (a scale unit is 5 ns per
// division); nothing for a time base above 30.
std::optional<std::uint64_t> sample_rate_hz(const InstrumentState& state);

// The channels exported (CH1, CH2; those switched off or replaced by the
// spectrum left out), each with the 512 samples the CSV export writes, in
// time order.
std::vector<AnalogChannel> exported_channels(const InstrumentState& state, const ChannelRecord& ch1,
                                             const ChannelRecord& ch2);

// The archive's bytes, or libzip's text of what failed; `panel_record`
// (panel_record_text) goes in as the panel's member unless it is empty.
Result<std::vector<std::uint8_t>> sigrok_session_bytes(std::uint64_t sample_rate,
                                                       const std::vector<AnalogChannel>& channels,
                                                       std::string_view panel_record = {});

inline constexpr std::string_view sigrok_panel_member = "vr520-record";

// The panel's member of a session holding `state`'s exported channels:
//   [vr520-record]
//   format=1
//   <setting>=<decimal>       the settings that give the samples their
//                             volts and times, the channels' display and
//                             the trigger, by their InstrumentState names
//   ch1=<1024 hex digits>     each exported channel's 512 bytes as sent
std::string panel_record_text(const InstrumentState& state, const ChannelRecord& ch1, const ChannelRecord& ch2);

// The settings the panel's member stores, each read back into a state;
// false when one is missing or out of its field's range.
struct PanelRecord {
  InstrumentState state;             // the rest as at power-up
  std::array<bool, 2> has{};
  std::array<ChannelRecord, 2> trace{};
};
Result<PanelRecord> parse_panel_record(std::string_view text);

// Ok when `path` is a zip archive with a session's version and metadata
// members, whoever wrote it; otherwise why not (libzip's text for an
// archive it cannot read).
Status sigrok_session_archive(const std::string& path);

// Writes the channels of `mirror` as a session file at `path`. Refused,
// with nothing written, when no channel is on screen ("no channel is on
// screen", no code) or the time base has no rate (e_fail); a failure of
// libzip carries its text (e_fail); otherwise write_failure's
// (image_file.h).
Status export_sigrok_session(const Mirror& mirror, const std::string& path);

}  // namespace vr
