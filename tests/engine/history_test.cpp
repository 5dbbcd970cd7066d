// The session's history: what the render thread kept, drawn again by the
// player exactly as the live loop drew it, within the history's bound, and
// a file's records drawn as held records.
//
// The live pictures come from the emulated instrument run through the
// program's two loops in virtual time, with an observer beside the
// history that composes the screen at every take: at that moment the
// screen still shows what the previous cycles drew, so it is the picture
// of the entry before, as the window showed it until the next record.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "engine/history.h"
#include "engine/offline_session.h"
#include "link/key_codes.h"
#include "link/link_control.h"
#include "link/session/cooperative_clock.h"
#include "render/rescale.h"
#include "render/traces.h"
#include "screen/compose.h"
#include "sim/emulator.h"
#include "sim/state_block.h"

namespace vr {
namespace {

using Picture = std::vector<std::uint32_t>;

Picture compose(ScreenStore& screen) {
  Picture p(static_cast<std::size_t>(screen_width * screen_height));
  compose_screen(screen, PixelSink{p.data(), screen_width}, ColourColumn::screen);
  return p;
}

std::uint64_t hash_of(const Picture& p) {
  std::uint64_t h = 1469598103934665603ull;
  for (std::uint32_t v : p) h = (h ^ v) * 1099511628211ull;
  return h;
}

enum class View { normal, measure, xy, spectrum };

View view_of(const InstrumentState& s) {
  if (s.math_setting == 3 || s.math_setting == 4) return View::spectrum;
  if (s.xy_mode != 0) return View::xy;
  if (s.menu_page == 116 || s.menu_page == 216) return View::measure;
  return View::normal;
}

// Tells every history of each cycle; keeps the live picture of each entry
// of the first one, and the view each entry was taken in.
class Witness final : public CycleObserver {
 public:
  explicit Witness(std::vector<SessionHistory*> histories) : histories_(std::move(histories)) {}

  void cycle_taken(const RenderContext& ctx, const RenderState& rs, bool took) override {
    if (took) {
      const HistorySpan span = histories_[0]->span();
      if (!span.empty()) pictures[span.end - 1] = hash_of(compose(ctx.screen));
      views[span.end] = view_of(rs.local.state);
    }
    for (SessionHistory* h : histories_) h->cycle_taken(ctx, rs, took);
  }

  std::map<std::uint64_t, std::uint64_t> pictures;
  std::map<std::uint64_t, View> views;

 private:
  std::vector<SessionHistory*> histories_;
};

struct EmulatedSession {
  CooperativeClock clock;
  sim::EmulatedInstrument instrument{clock};
  LinkControl link;

  void run(CycleObserver& observer, const std::function<void(EmulatedSession&)>& drive) {
    auto result = std::make_unique<ScreenStore>();
    OfflineSession session{instrument, clock, link, &observer};
    run_offline_session(session, [&] { drive(*this); }, *result);
  }

  void press(KeyCode key) {
    press_key(link, key);
    clock.sleep_ms(400);
  }

  // Presses `key` until the instrument's settings satisfy `done` (at most
  // eight times).
  template <class Done>
  bool press_until(KeyCode key, Done done) {
    for (int i = 0; i < 8 && !done(instrument.panel().state); ++i) press(key);
    return done(instrument.panel().state);
  }
};

// Every view the emulator reaches by keys, seconds apart: the normal
// view, the measure menu, XY, the spectrum, and back.
void visit_every_view(EmulatedSession& s) {
  s.clock.sleep_ms(20'000);  // all of it falls out of a 70 s history
  s.press(key::ch2_menu);    // CH2 on beside CH1
  s.press(key::measure);
  s.clock.sleep_ms(12'000);
  s.press(key::display);
  ASSERT_TRUE(s.press_until(key::f2, [](const InstrumentState& st) { return st.xy_mode != 0; })) << "no XY view";
  s.clock.sleep_ms(12'000);
  ASSERT_TRUE(s.press_until(key::f2, [](const InstrumentState& st) { return st.xy_mode == 0; }));
  s.press(key::math_menu);
  ASSERT_TRUE(s.press_until(key::f1, [](const InstrumentState& st) { return (st.math_setting & 0x80) == 0; }));
  ASSERT_TRUE(s.press_until(key::f2, [](const InstrumentState& st) { return st.math_setting == 3; }))
      << "no spectrum view";
  s.clock.sleep_ms(12'000);
  ASSERT_TRUE(s.press_until(key::f2, [](const InstrumentState& st) { return st.math_setting != 3 && st.math_setting != 4; }));
  s.press(knob_code(knob::time_div, 2));
  s.clock.sleep_ms(12'000);
}

std::uint64_t shown_picture(HistoryPlayer& player) { return hash_of(compose(player.screen())); }

class HistoryReplay : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    history_ = new SessionHistory(HistoryLimits{70, 64ull << 20});
    witness_ = new Witness({history_});
    EmulatedSession session;
    session.run(*witness_, visit_every_view);
  }
  static void TearDownTestSuite() {
    delete witness_;
    delete history_;
  }

  // The held entries taken in `view` whose live picture is known.
  static std::vector<std::uint64_t> entries_in(View view) {
    std::vector<std::uint64_t> out;
    const HistorySpan span = history_->span();
    for (const auto& [index, v] : witness_->views)
      if (v == view && index >= span.first && witness_->pictures.count(index) != 0) out.push_back(index);
    return out;
  }

  static void expect_as_live(HistoryPlayer& player, std::uint64_t index, const char* how) {
    ASSERT_TRUE(player.show(index)) << how << " " << index;
    ASSERT_EQ(player.shown(), index);
    ASSERT_EQ(witness_->pictures.count(index), 1u) << index;
    EXPECT_EQ(shown_picture(player), witness_->pictures.at(index))
        << how << ": entry " << index << " (view " << static_cast<int>(witness_->views.at(index))
        << ") is not drawn as it was live";
  }

  static SessionHistory* history_;
  static Witness* witness_;
};

SessionHistory* HistoryReplay::history_ = nullptr;
Witness* HistoryReplay::witness_ = nullptr;

TEST_F(HistoryReplay, JumpsDrawEachEntryAsItWasDrawnLive) {
  const HistorySpan span = history_->span();
  ASSERT_GT(span.first, 0u) << "nothing fell out of the span";
  ASSERT_GT(span.end - span.first, 200u);
  std::vector<std::uint64_t> picks = {span.first,      span.first + 1,      span.first + 33,
                                      span.end - 2,    span.first + 5,      (span.first + span.end) / 2,
                                      span.end - 3,    span.first + 2};
  for (View v : {View::measure, View::xy, View::spectrum}) {
    const std::vector<std::uint64_t> in = entries_in(v);
    ASSERT_GE(in.size(), 4u) << "view " << static_cast<int>(v) << " not held";
    picks.push_back(in[in.size() / 2]);
    picks.push_back(in.back());
  }
  HistoryPlayer player(*history_);
  for (std::uint64_t index : picks) expect_as_live(player, index, "jump to");
}

TEST_F(HistoryReplay, SteppingForwardDrawsEveryEntryAsItWasDrawnLive) {
  const HistorySpan span = history_->span();
  HistoryPlayer player(*history_);
  // Through the switch into XY and out of the spectrum, one step at a time.
  for (View v : {View::xy, View::spectrum}) {
    const std::vector<std::uint64_t> in = entries_in(v);
    ASSERT_FALSE(in.empty());
    const std::uint64_t from = std::max(span.first, in.front() - 40);
    const std::uint64_t to = std::min(span.end - 1, in.back() + 40);
    ASSERT_TRUE(player.show(from));
    for (std::uint64_t i = from; i < to; ++i) expect_as_live(player, i, "step to");
  }
}

TEST_F(HistoryReplay, TheEndsOfTheSpan) {
  const HistorySpan span = history_->span();
  HistoryPlayer player(*history_);
  ASSERT_TRUE(player.show(span.first + 10));
  const std::uint64_t before = shown_picture(player);
  struct Case {
    std::uint64_t index;
    bool held;
  };
  const Case cases[] = {{span.first - 1, false}, {span.end, false}, {span.end + 1000, false}, {0, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(player.show(c.index), c.held) << c.index;
    EXPECT_EQ(player.shown(), span.first + 10) << "a refused index moved the player: " << c.index;
    EXPECT_EQ(shown_picture(player), before) << "a refused index changed the picture: " << c.index;
  }
  HistoryEntryInfo info;
  EXPECT_FALSE(history_->info(span.first - 1, info));
  EXPECT_FALSE(history_->info(span.end, info));
  ASSERT_TRUE(history_->info(span.first, info));
  HistoryEntryInfo last;
  ASSERT_TRUE(history_->info(span.end - 1, last));
  EXPECT_LE(last.clock_ms - info.clock_ms, 70'000u) << "the span outgrew its duration";
  EXPECT_GT(last.wall_ms, 0);
  // The last entry may still be followed by an idle cycle; the one before is final.
  expect_as_live(player, span.end - 2, "the end");
  EXPECT_TRUE(player.show(span.end - 1));
  expect_as_live(player, span.first, "back to the start");
}

// Takes of hand-made payloads through the render loop's own take and
// steps on a virtual clock, the history told between them as the render
// thread tells it.
struct HandLoop {
  std::unique_ptr<ScreenStore> screen = std::make_unique<ScreenStore>();
  std::unique_ptr<SharedMirror> shared = std::make_unique<SharedMirror>();
  std::unique_ptr<Measurements> measurements = std::make_unique<Measurements>();
  std::unique_ptr<RenderState> rs = std::make_unique<RenderState>();
  VirtualClock clock;
  RenderContext ctx{*screen, *shared, *measurements, clock};

  HandLoop() { render_start_up(ctx, *rs); }

  void cycle(CycleObserver& observer) {
    const bool took = render_take(ctx, *rs);
    observer.cycle_taken(ctx, *rs, took);
    render_steps(ctx, *rs);
  }

  // A state block with CH2 shown: until a record of CH2 comes, each cycle
  // without a payload redraws CH2's record as held.
  void ch2_on(CycleObserver& observer) {
    InstrumentState s;
    s.ch1_display_on = 1;
    s.ch2_display_on = 1;
    const auto block = sim::encode_state_block(s);
    {
      std::lock_guard<std::mutex> guard(shared->lock);
      decode_payload(shared->data, 9, block);
      for (std::size_t i = 0; i < channel_record_bytes; ++i)
        shared->data.ch2_trace[i] = static_cast<std::uint8_t>(100 + i % 50);
      ++shared->data.versions.ch2_trace;
    }
    for (int i = 0; i < 5; ++i) cycle(observer);
  }

  // One record of CH1 (a ramp moved by `n`), then four idle cycles.
  void record(CycleObserver& observer, int n) {
    std::array<std::uint8_t, channel_record_bytes> p{};
    for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>(40 + (i + static_cast<std::size_t>(n)) % 150);
    {
      std::lock_guard<std::mutex> guard(shared->lock);
      decode_payload(shared->data, 4, p);
    }
    for (int i = 0; i < 5; ++i) cycle(observer);
  }
};

TEST(SessionHistory, AnEntryEvictedWhileShownIsRefusedAndTheNextStillSteps) {
  // 100 ms a record, a 3 s span: the oldest start points fall out as it runs.
  auto history = std::make_unique<SessionHistory>(HistoryLimits{3, 64ull << 20});
  HandLoop loop;
  loop.ch2_on(*history);
  for (int n = 0; n < 40; ++n) loop.record(*history, n);
  HistoryPlayer player(*history);
  const HistorySpan early = history->span();
  ASSERT_TRUE(player.show(early.first));
  for (int n = 40; n < 200; ++n) loop.record(*history, n);
  const HistorySpan late = history->span();
  ASSERT_GT(late.first, early.first + 1) << "nothing evicted";
  EXPECT_FALSE(player.show(early.first)) << "an evicted entry";
  EXPECT_FALSE(player.show(early.first + 1)) << "the step on to an evicted entry";
  EXPECT_EQ(player.shown(), early.first);
  ASSERT_TRUE(player.show(late.first));
  ASSERT_TRUE(player.show(late.first + 1));
  // The picture of the last entry as the loop drew it, against the player's.
  ASSERT_TRUE(player.show(late.end - 1));
  EXPECT_EQ(shown_picture(player), hash_of(compose(*loop.screen)));
  // Within its duration, starting at a start point.
  HistoryEntryInfo first, last;
  ASSERT_TRUE(history->info(late.first, first));
  ASSERT_TRUE(history->info(late.end - 1, last));
  EXPECT_LE(last.clock_ms - first.clock_ms, 3000u);
  EXPECT_GE(last.clock_ms - first.clock_ms, 2000u) << "more fell out than the bound asks";
}

TEST(SessionHistory, OffClearAndTheByteBound) {
  HandLoop loop;
  SessionHistory off(HistoryLimits{0, 0});
  for (int n = 0; n < 10; ++n) loop.record(off, n);
  EXPECT_TRUE(off.span().empty());

  SessionHistory small(HistoryLimits{600, 400'000});
  for (int n = 0; n < 400; ++n) {
    loop.record(small, n);
    ASSERT_LE(small.bytes(), 400'000u) << "after record " << n;
  }
  EXPECT_GT(small.span().first, 0u);
  EXPECT_FALSE(small.span().empty());

  const std::uint64_t end = small.span().end;
  small.clear();
  EXPECT_TRUE(small.span().empty());
  EXPECT_EQ(small.span().first, end) << "the numbers go on after a clear";
  loop.record(small, 0);
  EXPECT_EQ(small.span().end, end + 1);
  HistoryPlayer player(small);
  EXPECT_TRUE(player.show(end));
}

InstrumentState held_state(std::uint8_t vdiv, std::uint8_t ch2_on) {
  InstrumentState s;
  s.ch1_display_on = 1;
  s.ch2_display_on = ch2_on;
  s.ch1_vdiv_index = vdiv;
  return s;
}

TEST(SessionHistory, AFileIsDrawnAsHeldRecordsWithTheSettingsOfEach) {
  HeldFile file;
  file.kind = "HDF5 recording";
  file.start_utc_ms = 1'700'000'000'000;
  for (int r = 0; r < 3; ++r) {
    HeldRecord rec;
    rec.seconds = 0.25 * r;
    rec.state = held_state(static_cast<std::uint8_t>(3 + r), r == 1 ? 1 : 0);
    rec.has = {r != 1, r == 1};
    for (std::size_t i = 0; i < channel_record_bytes; ++i) {
      // Gaps (0) every 16 samples, which a held record leaves out.
      const std::uint8_t v = i % 16 == 5 ? 0 : static_cast<std::uint8_t>(60 + (i * (r + 1)) % 120);
      rec.trace[0][i] = rec.has[0] ? v : 0;
      rec.trace[1][i] = rec.has[1] ? v : 0;
    }
    file.records.push_back(rec);
  }
  SessionHistory history;
  // Live cycles before and after: the file replaces them, and they do not mix in.
  HandLoop loop;
  for (int n = 0; n < 5; ++n) loop.record(history, n);
  history.load(file);
  for (int n = 0; n < 5; ++n) loop.record(history, n);
  ASSERT_TRUE(history.reviewing_file());
  ASSERT_EQ(history.span().first, 0u);
  ASSERT_EQ(history.span().end, 3u);
  HistoryEntryInfo info;
  ASSERT_TRUE(history.info(2, info));
  EXPECT_EQ(info.clock_ms, 500u);
  EXPECT_EQ(info.wall_ms, file.start_utc_ms + 500);

  HistoryPlayer player(history);
  // Out of order: each record is drawn alone.
  for (int r : {2, 0, 1, 0}) {
    ASSERT_TRUE(player.show(static_cast<std::uint64_t>(r)));
    const HeldRecord& rec = file.records[static_cast<std::size_t>(r)];
    EXPECT_EQ(player.mirror().state.ch1_vdiv_index, rec.state.ch1_vdiv_index);
    // What the held redraw draws of the record with its own settings: the
    // identity windows, gaps left out.
    const int channel = rec.has[0] ? 0 : 1;
    const std::uint8_t slot = channel == 0 ? 1 : 6;
    auto expected = std::make_unique<ScreenStore>();
    std::array<std::uint8_t, held_point_count> work{};
    resample_held_record(rec.trace[static_cast<std::size_t>(channel)], compute_channel_window(100.0f, 100.0f, 0, 0),
                         compute_sweep_window(5.0f, 5.0f, 0.0f, 0.0f), work);
    draw_gapped_trace(*expected, slot, work);
    std::lock_guard<std::mutex> guard(player.screen().lock);
    EXPECT_TRUE(player.screen().layer_slots[slot] == expected->layer_slots[slot]) << "record " << r;
    EXPECT_EQ(player.screen().layer_visible[12], 1) << "the screen frame";
    if (rec.state.ch2_display_on == 0) {
      const Plane blank{};
      EXPECT_TRUE(player.screen().layer_slots[6] == blank) << "record " << r << ": CH2 off";
    }
  }
  history.clear();
  EXPECT_FALSE(history.reviewing_file());
  loop.record(history, 0);
  EXPECT_EQ(history.span().end - history.span().first, 1u) << "live cycles are kept again";
}

// 21 virtual minutes of the emulator: memory and span stay within each
// bound all the way (the default one, one that bytes reach first, one that
// time reaches first).
TEST(SessionHistory, MemoryStaysWithinTheBoundOverALongSession) {
  struct Bound {
    HistoryLimits limits;
    std::unique_ptr<SessionHistory> history;
  };
  std::vector<Bound> bounds;
  for (HistoryLimits l : {HistoryLimits{}, HistoryLimits{600, 3'000'000}, HistoryLimits{90, 64ull << 20}})
    bounds.push_back({l, std::make_unique<SessionHistory>(l)});
  std::vector<SessionHistory*> all;
  for (Bound& b : bounds) all.push_back(b.history.get());
  Witness witness(all);
  std::uint64_t most = 0;
  EmulatedSession session;
  session.run(witness, [&](EmulatedSession& s) {
    s.press(key::ch2_menu);  // both channels
    for (int half_minute = 0; half_minute < 42; ++half_minute) {
      s.clock.sleep_ms(30'000);
      for (const Bound& b : bounds) {
        const HistorySpan span = b.history->span();
        ASSERT_FALSE(span.empty());
        ASSERT_LE(b.history->bytes(), b.limits.max_bytes) << "at " << half_minute * 30 << " s";
        HistoryEntryInfo first, last;
        ASSERT_TRUE(b.history->info(span.first, first));
        ASSERT_TRUE(b.history->info(span.end - 1, last));
        ASSERT_LE(last.clock_ms - first.clock_ms, b.limits.max_seconds * 1000u) << "at " << half_minute * 30 << " s";
      }
      most = std::max(most, bounds[0].history->bytes());
    }
  });
  for (const Bound& b : bounds) EXPECT_GT(b.history->span().first, 0u) << "nothing fell out";
  std::cout << "10-minute history of both channels: " << most << " bytes, "
            << bounds[0].history->span().end - bounds[0].history->span().first << " entries\n";
}

}  // namespace
}  // namespace vr
