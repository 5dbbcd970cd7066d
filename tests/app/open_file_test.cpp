// "Open..." in the running program: a file that cannot be opened is named
// in a box while the session goes on; a capture stops the engine, which
// starts again on its replay, with every reader of the engine still held.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "app/options.h"
#include "app/stop_signals.h"
#include "app/vistar_app.h"
#include "app/vistar_dlg.h"
#include "tests/app/when_open.h"

extern char** environ;

namespace vr {
namespace {

// A capture of the emulated instrument, made by the program itself.
bool make_capture(const std::string& path) {
  const char* argv[] = {PANEL_EXECUTABLE, "--headless", "--simulate", "--capture", path.c_str(),
                        "--exit-after", "1500", nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return false;
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

CvistarDlg* the_panel() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* d = qobject_cast<CvistarDlg*>(w)) return d;
  return nullptr;
}

TEST(OpenFile, ACaptureRestartsTheEngineOnItsReplayAndAFailureKeepsTheSession) {
  const std::string dir = std::filesystem::temp_directory_path() / ("vr520-open-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string capture = dir + "/session.pcap";
  ASSERT_TRUE(make_capture(capture));
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ::setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);

  const std::vector<std::string_view> args{"--simulate", "--exit-after", "5000"};
  Result<Options> options = parse_options(args);
  ASSERT_TRUE(options);
  StopSignals::block();
  int argc = 1;
  char name[] = "open_file_test";
  char* argv[] = {name, nullptr};
  CvistarApp app(argc, argv, std::move(*options));
  std::string box, title_while_simulating, title_replaying;
  QTimer::singleShot(1000, [&] {
    CvistarDlg* panel = the_panel();
    ASSERT_NE(panel, nullptr);
    title_while_simulating = panel->windowTitle().toStdString();
    test::when_open<QMessageBox>([&](QMessageBox* b) {
      box = b->text().toStdString();
      b->accept();
    });
    emit panel->open_requested(QString::fromStdString(dir));
  });
  QTimer::singleShot(2000, [&] { emit the_panel()->open_requested(QString::fromStdString(capture)); });
  QTimer::singleShot(3500, [&] { title_replaying = the_panel()->windowTitle().toStdString(); });
  EXPECT_EQ(app.init_instance(), 0);

  EXPECT_EQ(box, "Open failed:\n" + dir + ": a folder, not a file");
  EXPECT_EQ(title_while_simulating.find("replay"), std::string::npos) << title_while_simulating;
  EXPECT_NE(title_replaying.find("replay of session.pcap"), std::string::npos) << title_replaying;
  EXPECT_TRUE(app.replaying());
  // The new engine's link ran the replay: it moved on through the capture.
  EXPECT_GT(app.replay_control().position_ms.load(), 0);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vr
