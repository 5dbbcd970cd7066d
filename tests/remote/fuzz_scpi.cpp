// libFuzzer target: any bytes as one received line, parsed and executed by
// the command tree against a fixed instrument. Nothing may crash, read or
// write out of bounds, or leave an error text that is not one quoted string.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "remote/scpi_commands.h"

namespace {

struct Instrument final : vr::scpi::Instrument {
  vr::Mirror mirror;
  void snapshot(vr::Mirror& out) override { out = mirror; }
  std::int32_t connection() override { return 2; }
  vr::KeyPress press(std::uint8_t) override { return {}; }
  std::optional<std::vector<std::uint8_t>> picture(vr::scpi::Picture) override {
    return std::vector<std::uint8_t>(16, 0);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Instrument instrument;
  // The first bytes stand for the record, so measurements see many shapes.
  for (std::size_t i = 0; i < instrument.mirror.ch1_trace.size(); ++i)
    instrument.mirror.ch1_trace[i] = size > 0 ? data[i % size] : 0;
  instrument.mirror.versions.ch1_trace = 1;

  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const vr::scpi::ParsedLine parsed = vr::scpi::parse_line(line);
  vr::scpi::Session session;
  vr::scpi::Outcome out = vr::scpi::execute(session, instrument, parsed);
  while (out.wait) out = vr::scpi::execute(session, instrument, parsed, out.next);
  while (session.errors.size() > 0) {
    const std::string e = session.errors.pop();
    // "<number>,\"<text>\"" with every inner quote doubled.
    const auto comma = e.find(',');
    if (comma == std::string::npos || e.size() < comma + 3 || e[comma + 1] != '"' || e.back() != '"') std::abort();
    const std::string_view inner = std::string_view(e).substr(comma + 2, e.size() - comma - 3);
    for (std::size_t i = 0; i < inner.size(); ++i) {
      if (inner[i] != '"') continue;
      if (i + 1 >= inner.size() || inner[i + 1] != '"') std::abort();
      ++i;
    }
  }
  return 0;
}
