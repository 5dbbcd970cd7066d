// libFuzzer target: arbitrary bytes as a capture file, through the whole
// read-back path: the stream reader, the replay transport, the link and
// render loops in virtual time, and the composed picture. A hang is a
// finding too (run with -timeout).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "link/session/capture_reader.h"
#include "screen/compose.h"
#include "engine/offline_session.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vr::CaptureReader reader;
  if (!reader.open_memory(std::span<const std::uint8_t>(data, size), "fuzz.pcap").ok()) return 0;
  auto screen = std::make_unique<vr::ScreenStore>();
  // Three render cycles after the end are enough to compose what the
  // replay left; the full half second would only repeat them.
  vr::render_capture(std::move(reader), std::nullopt, *screen, 60);
  std::vector<std::uint32_t> pixels(320 * 240);
  vr::compose_screen(*screen, vr::PixelSink{pixels.data(), 320}, vr::ColourColumn::screen);
  return 0;
}
