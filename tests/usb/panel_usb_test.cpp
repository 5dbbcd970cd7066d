// The real vr520-panel binary on the USB testbed: it runs under this
// test's umockdev preload (inherited with UMOCKDEV_DIR), opens the
// emulated instrument through libusb, and its capture must match one taken
// with --simulate transfer by transfer in kind and length.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "link/frames.h"
#include "link/session/replay.h"
#include "sim/emulator.h"
#include "tests/usb/usb_testbed.h"

extern char** environ;

namespace vr {
namespace {

namespace fs = std::filesystem;

struct PanelRun {
  int status = -1;
  std::string output;  // standard output
  std::string errors;  // standard error
};

std::string slurp(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Starts the panel with standard output and error into files in `dir`.
pid_t start_panel(std::vector<std::string> args, const fs::path& dir) {
  args.insert(args.begin(), VR520_PANEL);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 2, (dir / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&files, 1, (dir / "stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&files);
  return pid;
}

PanelRun finish_panel(pid_t pid, const fs::path& dir) {
  PanelRun run;
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid)
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.output = slurp(dir / "stdout.txt");
  run.errors = slurp(dir / "stderr.txt");
  return run;
}

PanelRun run_panel(std::vector<std::string> args, const fs::path& dir) {
  return finish_panel(start_panel(std::move(args), dir), dir);
}

// The port the panel says it listens on, once it has said so; 0 after the
// safety net of 10 s.
int listening_port(const fs::path& dir) {
  for (int waited = 0; waited < 10'000; waited += 20) {
    const std::string said = slurp(dir / "stderr.txt");
    const std::string mark = "listening on 127.0.0.1:";
    if (const auto at = said.find(mark); at != std::string::npos) return std::atoi(said.c_str() + at + mark.size());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return 0;
}

// A plain SCPI client: one line sent, one line back (without its end).
class ScpiClient {
 public:
  explicit ScpiClient(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~ScpiClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool connected() const { return fd_ >= 0; }
  std::string ask(const std::string& line) {
    const std::string out = line + "\n";
    if (fd_ < 0 || ::send(fd_, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size())) return {};
    while (true) {
      if (const auto nl = input_.find('\n'); nl != std::string::npos) {
        std::string answer = input_.substr(0, nl);
        input_.erase(0, nl + 1);
        return answer;
      }
      pollfd p{fd_, POLLIN, 0};
      char buffer[4096];
      if (::poll(&p, 1, 10'000) <= 0) return {};
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return {};
      input_.append(buffer, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_;
  std::string input_;
};

struct Kind {
  int length;
  int code;  // first byte of a response's first block, else -1
  int type;
  friend bool operator==(const Kind&, const Kind&) = default;
};

std::vector<Kind> read_kinds(const RecordedSession& s) {
  std::vector<Kind> kinds;
  for (const Transfer& r : s.reads) {
    const bool first_block = r.result == static_cast<int>(frame_block_bytes) && r.data.size() >= 8 &&
                             r.data[4] == 0x0A && r.data[5] == 0x01;
    kinds.push_back({r.result, first_block ? r.data[0] : -1, first_block ? r.data[1] : -1});
  }
  return kinds;
}

class PanelOnUsb : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("panel_usb_" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(PanelOnUsb, SessionMatchesTheSimulatedOne) {
  SystemClock clock;
  sim::EmulatedInstrument instrument(clock);
  testing::UsbTestbed bed;
  bed.plug(testing::UsbDeviceModel{}, testing::usb_function_of(instrument));

  const fs::path usb_capture = dir_ / "usb.pcap", sim_capture = dir_ / "sim.pcap";
  const PanelRun usb = run_panel({"--usb", "1209:0001", "--exit-after", "1500", "--capture", usb_capture,
                             "--save-on-exit", dir_ / "usb.png"},
                            dir_);
  ASSERT_EQ(usb.status, 0) << usb.errors;
  // Linked from the first exchange: no reason for a missing link was given.
  EXPECT_EQ(usb.errors.find("vr520-panel:"), std::string::npos) << usb.errors;
  const PanelRun simulated =
      run_panel({"--simulate", "--exit-after", "1500", "--capture", sim_capture}, dir_);
  ASSERT_EQ(simulated.status, 0) << simulated.errors;

  RecordedSession on_usb, on_sim;
  ASSERT_EQ(load_capture(usb_capture, on_usb).cause(), "");
  ASSERT_EQ(load_capture(sim_capture, on_sim).cause(), "");
  // The same time, so nearly the same number of exchanges: compare the
  // common part, which must be most of a session.
  const std::vector<Kind> a = read_kinds(on_usb), b = read_kinds(on_sim);
  const std::size_t common = std::min(a.size(), b.size());
  ASSERT_GE(common, 10u);
  for (std::size_t i = 0; i < common; ++i) {
    EXPECT_EQ(a[i], b[i]) << "read " << i << ": " << a[i].length << "/" << a[i].code << "/" << a[i].type
                          << " against " << b[i].length << "/" << b[i].code << "/" << b[i].type;
  }
  for (std::size_t i = 0; i < std::min(on_usb.writes.size(), on_sim.writes.size()); ++i)
    EXPECT_EQ(on_usb.writes[i].result, 128) << "write " << i;
  // Sync ('K') came back on the first exchange, well inside a second.
  ASSERT_FALSE(a.empty());
  EXPECT_EQ(a[0].code, 0x4B);
  EXPECT_LT(on_usb.reads[0].duration_ms + on_usb.writes[0].duration_ms, 1000u);
  EXPECT_TRUE(fs::file_size(dir_ / "usb.png") > 0);
}

// Pulled out while the panel runs and plugged back in: the link drops,
// says so once, and synchronises again without a restart.
TEST_F(PanelOnUsb, UnplugAndReplugWhileRunning) {
  SystemClock clock;
  sim::EmulatedInstrument instrument(clock);
  testing::UsbTestbed bed;
  int device = bed.plug(testing::UsbDeviceModel{}, testing::usb_function_of(instrument));
  const fs::path capture = dir_ / "replug.pcap";
  const pid_t pid = start_panel({"--exit-after", "2500", "--capture", capture}, dir_);
  ASSERT_GT(pid, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  bed.unplug(device);
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  device = bed.plug(testing::UsbDeviceModel{}, testing::usb_function_of(instrument));
  const PanelRun run = finish_panel(pid, dir_);
  ASSERT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(run.errors.substr(std::min(run.errors.size(), run.errors.find("vr520-panel:"))),
            "vr520-panel: no USB device 1209:0001; no instrument-class device is present\n");

  RecordedSession session;
  ASSERT_EQ(load_capture(capture, session).cause(), "");
  // 'K' answers a sync request: once at the start, once after the replug.
  int syncs = 0;
  for (const Kind& k : read_kinds(session)) syncs += k.code == 0x4B ? 1 : 0;
  EXPECT_GE(syncs, 2);
  // And the link polled on after it: the last reads are answers again.
  ASSERT_FALSE(session.reads.empty());
  EXPECT_GT(session.reads.back().result, 0);
}

// A device with the instrument's id that opens and then fails every
// transfer: the link retries on, and says why once.
TEST_F(PanelOnUsb, SaysOnceThatTheDeviceDoesNotAnswer) {
  testing::UsbTestbed bed;
  bed.plug_described(testing::UsbDeviceModel{});
  const PanelRun run = run_panel({"--exit-after", "1500"}, dir_);
  ASSERT_EQ(run.status, 0) << run.errors;
  const std::string expected =
      "vr520-panel: USB device 001/002 (1209:0001) was opened but does not answer (LIBUSB_ERROR_IO); "
      "replug it, and check that this id is the instrument's (--usb chooses another)\n";
  EXPECT_EQ(run.errors.substr(std::min(run.errors.size(), run.errors.find("vr520-panel:"))), expected) << run.errors;
}

// *IDN? names the instrument by the serial number its device reports, or
// by its place on the bus when it reports none; SYSTem:COMMunicate? says both.
TEST_F(PanelOnUsb, IdentifiesTheDeviceBySerialOrPlace) {
  const struct {
    std::string serial;
    int bus, address;
    std::string idn_serial, communicate;
  } cases[] = {
      {"VR520-0042", 1, 2, "VR520-0042", R"(USB,"001/002","VR520-0042")"},
      {"", 3, 9, "USB-003-009", R"(USB,"003/009","")"},
      {"LAB 7,B", 2, 4, "LAB_7_B", R"(USB,"002/004","LAB 7,B")"},  // kept one field
  };
  for (const auto& c : cases) {
    SystemClock clock;
    sim::EmulatedInstrument instrument(clock);
    testing::UsbTestbed bed;
    testing::UsbDeviceModel model;
    model.serial = c.serial;
    model.bus = c.bus;
    model.address = c.address;
    bed.plug(model, testing::usb_function_of(instrument));
    const pid_t pid = start_panel({"--headless", "--scpi", "127.0.0.1:0", "--exit-after", "8000"}, dir_);
    ASSERT_GT(pid, 0);
    const int port = listening_port(dir_);
    ASSERT_GT(port, 0) << slurp(dir_ / "stderr.txt");
    ScpiClient scope(port);
    ASSERT_TRUE(scope.connected());
    for (int i = 0; i < 250 && scope.ask("SYST:CONN?") != "SYNC"; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::string idn = scope.ask("*IDN?");
    EXPECT_EQ(idn.substr(0, idn.rfind(',')), "vistar,VR-520," + c.idn_serial) << c.serial;
    EXPECT_EQ(scope.ask("SYST:COMM?"), c.communicate) << c.serial;
    ::kill(pid, SIGTERM);
    const PanelRun run = finish_panel(pid, dir_);
    EXPECT_EQ(run.status, 0) << run.errors;
  }
}

TEST_F(PanelOnUsb, SaysWhyOnceAndListsDevices) {
  testing::UsbTestbed bed;
  testing::UsbDeviceModel other;
  other.product = 0x0002;
  other.address = 5;
  other.serial = "SPARE-5";
  bed.plug(other, {});
  const PanelRun run = run_panel({"--exit-after", "1200"}, dir_);
  ASSERT_EQ(run.status, 0) << run.errors;
  // Four retries in 1.2 s, one message.
  const std::string expected = "vr520-panel: no USB device 1209:0001; instrument-class devices present: 001/005 1209:0002 serial SPARE-5\n";
  EXPECT_EQ(run.errors.substr(run.errors.find("vr520-panel:")), expected) << run.errors;

  const PanelRun list = run_panel({"--list-devices"}, dir_);
  EXPECT_EQ(list.status, 0) << list.errors;
  const std::string& out = list.output;
  EXPECT_NE(out.find("001/005   1209:0002  SPARE-5"), std::string::npos) << out;
  EXPECT_NE(out.find("yes"), std::string::npos) << out;
}

}  // namespace
}  // namespace vr
