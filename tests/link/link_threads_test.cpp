// The link thread on a real thread, beside a render-side thread taking the
// mirror and a window-side thread pressing keys. Meant for ThreadSanitizer;
// it also checks that every hand-over is a consistent copy and that the
// last key pressed reaches the instrument.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "link/link_thread.h"
#include "tests/link/link_fakes.h"

namespace vr {
namespace {

using testing::Bytes;
using testing::FrameSpec;
using testing::response_frame;

// Answers every request at once: a sync request with a dump, polls with
// channel records and state blocks in turn. Every record and block carries
// one round number throughout, so a torn copy shows.
class LoopInstrument final : public Transport {
 public:
  int write(int, const std::uint8_t* buffer, int length, int) override {
    std::uint8_t code = buffer[0];
    std::uint16_t sequence = static_cast<std::uint16_t>(buffer[6] | (buffer[7] << 8));
    bool sync = code == command_sync || code == (command_sync ^ new_key_xor);
    if (code == (command_sync ^ new_key_xor) || code == (command_poll ^ new_key_xor)) {
      last_new_key.store(buffer[1]);
      announced.push_back(buffer[1]);
      announced_count.fetch_add(1);
    }
    std::uint8_t round = static_cast<std::uint8_t>(++rounds_ % 200 + 20);
    FrameSpec f;
    f.sequence(sequence);
    if (sync) {
      Bytes p(6242, round);
      p[97] = 0;
      f.code(response_code_sync).type(31).payload(p);
    } else if (rounds_ % 2 == 0) {
      f.code(response_code_data).type(6).payload(Bytes(1024, round));
    } else {
      f.code(response_code_data).type(9).payload(Bytes(96, round));
    }
    pending_ = response_frame(f);
    at_ = 0;
    return length;
  }

  int read(int, std::uint8_t* buffer, int length, int) override {
    std::size_t n = std::min(pending_.size() - at_, static_cast<std::size_t>(length));
    std::copy_n(pending_.begin() + static_cast<std::ptrdiff_t>(at_), n, buffer);
    at_ += n;
    return static_cast<int>(n);
  }

  std::atomic<int> last_new_key{-1};
  std::vector<std::uint8_t> announced;  // the link thread's; read after the join
  std::atomic<std::size_t> announced_count{0};

 private:
  unsigned rounds_ = 0;
  Bytes pending_;
  std::size_t at_ = 0;
};

bool uniform(const Mirror& m) {
  for (std::uint8_t b : m.ch1_trace)
    if (b != m.ch1_trace[0]) return false;
  return m.ch2_trace == m.ch1_trace && m.state.contrast == m.state.ch1_position &&
         m.state.contrast == m.state.menu_busy_item;
}

TEST(LinkThreads, RenderAndWindowBesideTheLink) {
  VirtualClock clock;
  LoopInstrument instrument;
  LinkControl control;
  SharedMirror shared;
  LinkThread link(control, shared, instrument, clock);

  std::atomic<bool> render_done{false};
  std::atomic<int> takes{0}, torn{0};
  std::thread render([&] {
    Mirror local;
    start_mirror(shared, local);
    while (!render_done.load()) {
      if (take_mirror(shared, local)) {
        ++takes;
        if (local.versions.ch1_trace > 0 && local.versions.state > 0 && !uniform(local)) ++torn;
        local.flags.payload_arrived = 0;
      }
      std::this_thread::yield();
    }
  });

  link.start();
  std::uint8_t last = 0;
  std::thread window([&] {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    std::uint8_t code = 0;
    while (std::chrono::steady_clock::now() < until) {
      code = static_cast<std::uint8_t>(code % 26 + 1);
      if (press_key(control, code)) last = code;
      std::this_thread::yield();
    }
  });
  window.join();

  // The last press still travels in a later request. The codes come round
  // again, so the same code may have been announced earlier: wait for the
  // queue to empty too, as the last press is the last one taken.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while ((control.keys.size() != 0 || instrument.last_new_key.load() != last) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  link.stop_and_join();
  render_done = true;
  render.join();

  EXPECT_NE(last, 0) << "no key was forwarded";
  EXPECT_EQ(instrument.last_new_key.load(), last);
  EXPECT_EQ(control.connection_state.load(), connection_synchronised);
  EXPECT_GT(takes.load(), 0);
  EXPECT_EQ(torn.load(), 0);
}

TEST(LinkThreads, TwoSourcesOfPressesLoseNothing) {
  // The window and a remote-control client press at once; each one's
  // presses arrive complete and in its own order. Keys only, no repeats,
  // so the queue keeps every press it accepts.
  VirtualClock clock;
  LoopInstrument instrument;
  LinkControl control;
  SharedMirror shared;
  control.connection_state = connection_linked;
  LinkThread link(control, shared, instrument, clock);
  link.start();

  constexpr int presses = 300;
  auto source = [&](std::uint8_t first) {
    for (int i = 0; i < presses; ++i) {
      const auto code = static_cast<std::uint8_t>(first + i % 12);
      while (!press_key(control, code)) std::this_thread::yield();  // full: try again
    }
  };
  std::thread window(source, std::uint8_t{0});
  std::thread remote(source, std::uint8_t{12});
  window.join();
  remote.join();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (instrument.announced_count.load() < static_cast<std::size_t>(2 * presses) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  link.stop_and_join();

  std::vector<int> from_window, from_remote;
  for (std::uint8_t k : instrument.announced) (k < 12 ? from_window : from_remote).push_back(k);
  ASSERT_EQ(from_window.size(), static_cast<std::size_t>(presses));
  ASSERT_EQ(from_remote.size(), static_cast<std::size_t>(presses));
  for (int i = 0; i < presses; ++i) {
    ASSERT_EQ(from_window[static_cast<std::size_t>(i)], i % 12) << i;
    ASSERT_EQ(from_remote[static_cast<std::size_t>(i)], 12 + i % 12) << i;
  }
}

}  // namespace
}  // namespace vr
