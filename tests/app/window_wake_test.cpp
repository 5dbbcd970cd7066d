// The window wakes for what the render thread posts and sleeps otherwise:
// a changed picture, the link's state and status, a replay's position.
// Cycles are told from a thread of their own, as the render thread does;
// what they post is counted once the window's events have been handled.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QTest>

#include <memory>
#include <thread>

#include "app/history_bar.h"
#include "app/replay_bar.h"
#include "app/vistar_dlg.h"
#include "link/session/replay_control.h"
#include "render/render_loop.h"
#include "tests/app/qt_app.h"

extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace vr {
namespace {

class WindowWakes : public ::testing::Test {
 protected:
  void SetUp() override {
    test::qt_app();
    panel = std::make_unique<CvistarDlg>(screen, link, nullptr);
    panel->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
    settle();
  }

  // Runs `cycles` render cycles' ends on another thread, each after
  // `publish` (if given) has run there, then handles what they posted.
  template <typename Publish>
  void cycles(int count, Publish publish) {
    std::thread render([&] {
      for (int i = 0; i < count; ++i) {
        publish(i);
        tell_cycle_end(screen);
      }
    });
    render.join();
    settle();
  }
  void quiet_cycles(int count) {
    cycles(count, [](int) {});
  }
  static void settle() { QCoreApplication::processEvents(); }

  ScreenStore screen;
  LinkControl link;
  std::unique_ptr<CvistarDlg> panel;
};

TEST_F(WindowWakes, SeveralPublishesWhileOneIsPendingWakeItOnceAndShowTheLast) {
  const std::uint64_t before = panel->wake_count();
  cycles(3, [&](int i) {
    screen.canvas.fill(0);
    screen.canvas[static_cast<std::size_t>(i) * 40] = 0x80;  // a pixel on row i
    publish_layer(screen, 1);
  });
  EXPECT_EQ(panel->wake_count(), before + 1) << "three cycles while one call was pending";
  EXPECT_EQ(panel->last_seen_change_count(), screen.screen_change_count.load()) << "the last picture is taken";
  EXPECT_EQ(panel->painted_picture().pixel(0, 2) & 0xFFFFFF, 0xFFFF00u) << "slot 1 is yellow";
  EXPECT_EQ(panel->painted_picture().pixel(0, 0) & 0xFFFFFF, 0u);

  // Once taken, the next publish wakes it again.
  cycles(1, [&](int) {
    screen.canvas[5 * 40] = 0x80;
    publish_layer(screen, 1);
  });
  EXPECT_EQ(panel->wake_count(), before + 2);
}

TEST_F(WindowWakes, NothingChangingWakesNothing) {
  // A second of render cycles with no instrument: nothing published, the
  // link offline as it was.
  const std::uint64_t before = panel->wake_count();
  quiet_cycles(50);
  EXPECT_EQ(panel->wake_count(), before);
  EXPECT_FALSE(panel->clock_running()) << "nothing on screen moves with time";

  // A held trace redrawn every cycle is the same picture: no wake either.
  screen.canvas.fill(0x55);
  cycles(1, [&](int) { publish_layer(screen, 6); });
  ASSERT_EQ(panel->wake_count(), before + 1);
  cycles(50, [&](int) { publish_layer(screen, 6); });
  EXPECT_EQ(panel->wake_count(), before + 1);
}

TEST_F(WindowWakes, TheLinkWakesItForTheBoxesAndTheNotice) {
  auto* connect_box = qobject_cast<QCheckBox*>(panel->control(1000));
  auto* sync_box = qobject_cast<QCheckBox*>(panel->control(1001));
  ASSERT_NE(connect_box, nullptr);
  ASSERT_NE(sync_box, nullptr);
  link.status.set(LinkCause::no_device, "no VR-520 found");
  quiet_cycles(1);
  EXPECT_TRUE(panel->link_notice().contains("no VR-520 found")) << panel->link_notice().toStdString();

  const std::uint64_t before = panel->wake_count();
  link.status.clear();
  link.connection_state.store(connection_synchronised);
  quiet_cycles(3);
  EXPECT_EQ(panel->wake_count(), before + 1);
  EXPECT_TRUE(connect_box->isChecked());
  EXPECT_TRUE(sync_box->isChecked());
  EXPECT_TRUE(panel->link_notice().isEmpty());

  link.connection_state.store(connection_offline);
  link.status.set(LinkCause::no_answer, "the instrument does not answer");
  quiet_cycles(1);
  EXPECT_FALSE(connect_box->isChecked());
  EXPECT_TRUE(panel->link_notice().contains("does not answer")) << panel->link_notice().toStdString();
}

TEST_F(WindowWakes, TheReplaysPositionMovesItsBar) {
  ReplayControl replay;
  replay.length_ms.store(90'000);
  panel->set_replay_control(&replay, QStringLiteral("/tmp/session.pcap"));
  settle();
  QLabel* time = nullptr;
  for (QLabel* l : panel->history_bar()->replay_bar()->findChildren<QLabel*>()) time = l;
  ASSERT_NE(time, nullptr);

  const std::uint64_t before = panel->wake_count();
  replay.position_ms.store(61'000);
  quiet_cycles(2);
  EXPECT_EQ(panel->wake_count(), before + 1);
  EXPECT_TRUE(time->text().startsWith("1:01")) << time->text().toStdString();
  quiet_cycles(20);
  EXPECT_EQ(panel->wake_count(), before + 1) << "a paused replay stands";

  replay.ended.store(true);
  quiet_cycles(1);
  EXPECT_EQ(time->text(), "replay ended");
  panel->set_replay_control(nullptr);
}

}  // namespace
}  // namespace vr
