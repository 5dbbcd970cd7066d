/*
 * Shows kept records through a player over the session's history, and words the times that stand
 * beside them. The view takes the span and record details straight from the history, while the
 * picture, settings and spectrum come from the player and belong to the record drawn last. The
 * text functions keep no state: the held and review texts are put together from the clock and span
 * texts.
 */
#include "app/held_view.h"

namespace vr {
namespace {

class PlayerView final : public HeldView {
 public:
  explicit PlayerView(SessionHistory& history) : history_(history), player_(history) {}
  HistorySpan span() const override { return history_.span(); }
  bool info(std::uint64_t index, HistoryEntryInfo& out) const override { return history_.info(index, out); }
  bool show(std::uint64_t index) override { return player_.show(index); }
  ScreenStore& screen() override { return player_.screen(); }
  const Mirror& mirror() const override { return player_.mirror(); }
  bool spectrum(SpectrumCopy& out) const override { return player_.spectrum(out); }

 private:
  // Held by reference, as the player is built on it too: the history must outlive the view.
  SessionHistory& history_;
  HistoryPlayer player_;
};

}  // namespace

std::unique_ptr<HeldView> history_view(SessionHistory& history) { return std::make_unique<PlayerView>(history); }

}  // namespace vr

#include <cstdio>
#include <ctime>

namespace vr {
std::string clock_text(std::int64_t wall_ms) {
  const std::time_t s = static_cast<std::time_t>(wall_ms / 1000);
  std::tm local{};
  localtime_r(&s, &local);
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<int>(wall_ms % 1000));
  return text;
}

std::string span_text(std::int64_t ms) {
  if (ms < 0) ms = 0;
  char text[48];
  // Tenths are cut off, not rounded, by dividing whole numbers first: 59,999 ms gives 599 and then
  // "59.9 s", where rounding would say "60.0 s" just before the text changes to "1 min 0 s".
  if (ms < 1000) std::snprintf(text, sizeof text, "%.2f s", static_cast<double>(ms) / 1000.0);
  else if (ms < 60'000) std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(ms / 100) / 10.0);
  else if (ms < 3'600'000) std::snprintf(text, sizeof text, "%d min %d s", static_cast<int>(ms / 60'000),
                                         static_cast<int>(ms / 1000 % 60));
  else std::snprintf(text, sizeof text, "%d h %02d min", static_cast<int>(ms / 3'600'000),
                     static_cast<int>(ms / 60'000 % 60));
  return text;
}

std::string held_time_text(const HistoryEntryInfo& shown, const HistoryEntryInfo& newest, std::int64_t now_wall_ms) {
  if (shown.wall_ms > 0) return clock_text(shown.wall_ms) + ", " + span_text(now_wall_ms - shown.wall_ms) + " ago";
  // Both clocks are made signed before subtracting, so a shown record later than `newest` gives a
  // negative number, caught below, and not a huge span.
  const std::int64_t before = static_cast<std::int64_t>(newest.clock_ms) - static_cast<std::int64_t>(shown.clock_ms);
  return before <= 0 ? std::string("the newest record") : span_text(before) + " before the newest";
}

std::string review_time_text(const HistoryEntryInfo& shown, const HistoryEntryInfo& first,
                             const HistoryEntryInfo& last) {
  // Both figures count from the file's first record: clocks of 5000, 8200 and 17000 ms for first,
  // shown and last give "3.20 s of 12.00 s".
  const auto at = static_cast<std::int64_t>(shown.clock_ms) - static_cast<std::int64_t>(first.clock_ms);
  const auto length = static_cast<std::int64_t>(last.clock_ms) - static_cast<std::int64_t>(first.clock_ms);
  char place[64];
  std::snprintf(place, sizeof place, "%.2f s of %.2f s", static_cast<double>(at) / 1000.0,
                static_cast<double>(length) / 1000.0);
  return shown.wall_ms > 0 ? clock_text(shown.wall_ms) + ", " + place : std::string(place);
}

}  // namespace vr
