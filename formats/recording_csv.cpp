#include "formats/recording_csv.h"

#include "formats/units.h"
#include "render/rescale.h"

namespace vr {

std::string record_rows(const InstrumentState& s, const ChannelRecord& record, int channel, std::uint64_t number,
                        std::int64_t arrival_ms) {
  // What every row of the record repeats, before and after its numbers.
  const std::string lead = std::to_string(number) + ',' + plain_decimal(arrival_ms, 3) + ',';
  std::string tail = ",";
  if (const auto vdiv = volts_per_div_10nv(s, channel)) tail += plain_decimal(*vdiv, ten_nv_decimals);
  tail += ',';
  if (const auto tenths = time_per_div_tenth_ns(s)) tail += plain_decimal(*tenths, tenth_ns_decimals);
  tail += ',';
  if (const std::int64_t probe = probe_factor(channel_fields(s, channel).probe); probe != 0)
    tail += std::to_string(probe);
  tail += channel == 1 ? ",CH2\n" : ",CH1\n";

  std::string out;
  out.reserve(static_cast<std::size_t>(record_samples) * (lead.size() + tail.size() + 24));
  for (int n = record_samples - 1; n >= 0; --n) {
    out += lead;
    if (const auto t = sample_time_tenth_ns(s, n)) out += plain_decimal(*t, tenth_ns_decimals);
    out += ',';
    if (const auto v = sample_volts_10nv(s, channel, record_sample(record, n)))
      out += plain_decimal(*v, ten_nv_decimals);
    out += tail;
  }
  return out;
}

}  // namespace vr
