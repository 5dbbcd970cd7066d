// The history filled by the engine's render thread while another thread
// reads it and replays from it, as the window does; run under TSan.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "engine/history.h"
#include "engine/panel_engine.h"
#include "link/key_codes.h"
#include "sim/emulator.h"

namespace vr {
namespace {

TEST(SessionHistoryThreads, TheWindowReadsAndReplaysWhileTheRenderThreadKeeps) {
  auto screen = std::make_unique<ScreenStore>();
  LinkControl link;
  SystemClock clock;
  sim::EmulatedInstrument instrument(clock);
  // A short span, so that entries fall out while the reader replays them.
  SessionHistory history(HistoryLimits{1, 64ull << 20});
  PanelEngine engine(*screen, link, instrument, clock, &history);
  engine.start();
  HistoryPlayer player(history);
  int shown = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2500);
  for (int round = 0; std::chrono::steady_clock::now() < until; ++round) {
    const HistorySpan span = history.span();
    HistoryEntryInfo info;
    if (!span.empty()) {
      shown += player.show(span.end - 1) ? 1 : 0;
      shown += player.show(span.first) ? 1 : 0;
      history.info(span.first, info);
    }
    (void)history.bytes();
    if (round == 20) press_key(link, key::ch2_menu);
    if (round % 50 == 25) history.set_limits(HistoryLimits{1 + static_cast<std::uint32_t>(round % 3), 64ull << 20});
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  engine.request_stop();
  engine.join();
  EXPECT_GT(shown, 10) << "no entry was ever held";
  EXPECT_FALSE(history.span().empty());
  EXPECT_GT(history.span().first, 0u) << "nothing fell out while replaying";
}

}  // namespace
}  // namespace vr
