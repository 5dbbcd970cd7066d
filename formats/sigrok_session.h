// sigrok session files (.sr, the srzip format version 2 that libsigrok,
// sigrok-cli and PulseView read): a zip archive holding
//   version            "2"
//   metadata           INI text: [global] and [device 1] with the sample
//                      rate, "total analog" and analog<i>=<channel name>
//   analog-1-<i>-1     channel i's samples, little-endian float32 volts
// with i counting the analog channels from 1 (no logic channels). The
// archive is built in memory with libzip and then written as Save writes a
// picture, so an existing file is replaced whole or not at all.
#pragma once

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

// The archive's bytes, or libzip's text of what failed.
Result<std::vector<std::uint8_t>> sigrok_session_bytes(std::uint64_t sample_rate,
                                                       const std::vector<AnalogChannel>& channels);

// Writes the channels of `mirror` as a session file at `path`. Refused,
// with nothing written, when no channel is on screen ("no channel is on
// screen", no code) or the time base has no rate (e_fail); a failure of
// libzip carries its text (e_fail); otherwise write_failure's
// (image_file.h).
Status export_sigrok_session(const Mirror& mirror, const std::string& path);

}  // namespace vr
