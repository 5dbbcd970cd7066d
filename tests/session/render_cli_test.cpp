// The offline renderer as a user runs it: exit codes, messages, files.
#include <gtest/gtest.h>

// GCC 12 warns falsely about the cases' strings joined with + in an optimised build (its bugs
// 105651 and 105562); Clang and the sanitizer builds do not.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wrestrict"
#endif

#include <QImage>
#include <pcap/pcap.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "base/version.h"
#include "link/session/capture.h"
#include "link/session/replay.h"
#include "sim/emulator.h"
#include "engine/offline_session.h"

namespace vr {
namespace {

namespace fs = std::filesystem;

// Runs the built renderer as a child process and judges it by exit status, printed text and files
// left behind. A test usually calls make_capture for an input recorded in virtual time, passes it
// to run with the options under test, then opens the pictures or layers that came out. The tests
// and the renderer share just one folder, named after the process ID, so paths must go through
// path() to land where TearDown clears up.
class RenderCli : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vr520-cli-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // Any value of VR_KEEP_TEST_FILES, even an empty one, keeps the folder for inspection. Without
    // it the next test in this process starts with an empty folder, although the name is the same.
    if (!std::getenv("VR_KEEP_TEST_FILES")) fs::remove_all(dir_);
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  // A status of -1 means the command did not exit normally. Despite its name, err holds standard
  // output when run was called with out set.
  struct Run {
    int status;
    std::string err;
  };
  // Its standard error, or its standard output with `out`; `env` starts the
  // command line.
  Run run(const std::string& args, bool out = false, const std::string& env = "") {
    const std::string err = path("stderr.txt");
    // The env text is joined directly to the program's path, so it must end in a space. The stream
    // under test goes to the file and the other is discarded, which keeps the two from mixing.
    const std::string cmd = env + VR520_RENDER + " " + args +
                            (out ? " >'" + err + "' 2>/dev/null" : " 2>'" + err + "' >/dev/null");
    // std::system gives a wait status, not an exit code: on Linux an exit with 2 comes back as
    // 512, hence the macros below.
    const int rc = std::system(cmd.c_str());
    std::ifstream in(err);
    return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, std::string(std::istreambuf_iterator<char>(in), {})};
  }

  // Two seconds with the emulated instrument, as vr520-panel --capture writes it.
  std::string make_capture() {
    const std::string file = path("session.pcap");
    CooperativeClock clock;
    sim::EmulatedInstrument instrument(clock);
    PcapWriter writer;
    EXPECT_TRUE(writer.open(file));
    CaptureTransport capture(instrument, clock, writer, 0);
    LinkControl link;
    OfflineSession session{capture, clock, link};
    auto screen = std::make_unique<ScreenStore>();
    // The sleep sets the session's length on the cooperative clock, so two seconds of traffic are
    // recorded without waiting two real seconds.
    run_offline_session(session, [&] { clock.sleep_ms(2000); }, *screen);
    // The file has to be complete before its path is handed to another process.
    writer.close();
    return file;
  }

  fs::path dir_;
};

TEST_F(RenderCli, WritesThePictureAndTheLayers) {
  const std::string capture = make_capture();
  const Run r = run("--layers '" + path("layers") + "' '" + capture + "' '" + path("screen.png") + "'");
  ASSERT_EQ(r.status, 0) << r.err;
  QImage picture(QString::fromStdString(path("screen.png")));
  ASSERT_FALSE(picture.isNull());
  EXPECT_EQ(picture.size(), QSize(320, 240));
  // Slots 0 to 12 are published at start-up; 13 to 15 never are.
  for (int s = 0; s < 16; ++s) {
    char name[16];
    std::snprintf(name, sizeof name, "slot%02d.pbm", s);
    EXPECT_EQ(fs::exists(dir_ / "layers" / name), s <= 12) << name;
  }
  // One bit a pixel: 320 x 240 / 8 = 9600 bytes after an 11-byte header, 9611 in all.
  EXPECT_EQ(fs::file_size(dir_ / "layers" / "slot12.pbm"), std::string("P4\n320 240\n").size() + 9600);
}

// Run as root from a shell without a desktop session: no window system, no
// runtime folder, and so not a word on standard error. The pictures keep
// 96 dpi, as they had when the renderer drew on the offscreen screen.
TEST_F(RenderCli, NeedsNoWindowSystemNorRuntimeFolder) {
  const std::string capture = make_capture();
  for (const char* ext : {"png", "jpg", "bmp"}) {
    const std::string out = path(std::string("screen.") + ext);
    // env -u removes the variables instead of emptying them, as in a shell that never had them.
    const Run r = run("'" + capture + "' '" + out + "'", false, "env -u XDG_RUNTIME_DIR -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM ");
    EXPECT_EQ(r.status, 0) << ext;
    EXPECT_EQ(r.err, "") << ext;
    const QImage picture(QString::fromStdString(out));
    ASSERT_FALSE(picture.isNull()) << ext;
    // The image stores whole dots per metre: 96 dpi is about 3780, and 3780 x 0.0254 = 96.01, so
    // the value is rounded before comparing.
    EXPECT_EQ(std::lround(picture.dotsPerMeterX() * 0.0254), 96) << ext;
  }
}

// A capture as earlier versions wrote it: no descriptors at the start.
void drop_control_transfers(const std::string& from, const std::string& to) {
  char errbuf[PCAP_ERRBUF_SIZE] = {};
  pcap_t* in = pcap_open_offline(from.c_str(), errbuf);
  ASSERT_NE(in, nullptr) << errbuf;
  // Opening the output from the input handle carries over the link type and snapshot length, so
  // the copy is read as the same kind of capture.
  pcap_dumper_t* out = pcap_dump_open(in, to.c_str());
  ASSERT_NE(out, nullptr);
  pcap_pkthdr* record;
  const u_char* bytes;
  // Anything but 1 ends the loop, the end of the file included. A record too short for the usbmon
  // header is copied unchanged, because its transfer type at byte 9 may not be there to read. The
  // bytes stay valid just until the next call, so they are written at once.
  while (pcap_next_ex(in, &record, &bytes) == 1)
    if (record->caplen < usbmon_header_bytes || bytes[9] != usb_transfer_control)
      pcap_dump(reinterpret_cast<u_char*>(out), record, bytes);
  pcap_dump_close(out);
  pcap_close(in);
}

TEST_F(RenderCli, OldAndNewCapturesReplayAndRenderAlike) {
  const std::string now = make_capture();
  const std::string old = path("old.pcap");
  drop_control_transfers(now, old);
  // Proves that something was dropped; otherwise the test would compare two equal captures.
  ASSERT_LT(fs::file_size(old), fs::file_size(now));

  RecordedSession a, b;
  ASSERT_EQ(load_capture(now, a).cause(), "");
  ASSERT_EQ(load_capture(old, b).cause(), "");
  EXPECT_EQ(a.skipped, 0u) << "the descriptors are not foreign packets";
  EXPECT_EQ(b.skipped, 0u);
  EXPECT_EQ(a.span_ms, b.span_ms);
  // The counts must agree before the loop below indexes both lists with one counter.
  ASSERT_EQ(a.reads.size(), b.reads.size());
  ASSERT_EQ(a.writes.size(), b.writes.size());
  for (std::size_t i = 0; i < a.reads.size(); ++i) EXPECT_EQ(a.reads[i].data, b.reads[i].data) << "read " << i;

  for (const std::string& capture : {now, old}) {
    const Run r = run("'" + capture + "' '" + capture + ".png'");
    EXPECT_EQ(r.status, 0) << r.err;
    // The renderer can succeed and still report skipped packets, so the status alone is not
    // enough.
    EXPECT_EQ(r.err.find("skipped"), std::string::npos) << r.err;
  }
  const QImage from_now(QString::fromStdString(now + ".png")), from_old(QString::fromStdString(old + ".png"));
  ASSERT_FALSE(from_now.isNull());
  EXPECT_TRUE(from_now == from_old);
}

TEST_F(RenderCli, RefusesBadInputWithItsStatus) {
  const std::string capture = make_capture();
  std::ofstream(path("empty.pcap")).close();
  struct Case {
    std::string args;
    int status;
    std::string says;
  };
  // Status 2 goes with a faulty command line, 1 with a file that cannot be read or written. The
  // text in says may stand anywhere in the message. 4294967295 is the largest 32-bit value, which
  // 99999999999 exceeds.
  const Case cases[] = {
      {"", 2, "Usage: vr520-render"},
      {"'" + capture + "'", 2, "Try 'vr520-render --help'"},
      {"--at soon '" + capture + "' '" + path("x.png") + "'", 2, "--at: expected a whole number of milliseconds"},
      {"--at 99999999999 '" + capture + "' '" + path("x.png") + "'", 2,
       "--at: 99999999999 is out of range (0 to 4294967295 milliseconds)"},
      {"--at=-1 '" + capture + "' '" + path("x.png") + "'", 2, "out of range"},
      {"--bogus '" + capture + "' '" + path("x.png") + "'", 2, "--bogus"},
      // The file's name once: libpcap's own text already starts with it.
      {"'" + path("missing.pcap") + "' '" + path("x.png") + "'", 1,
       path("missing.pcap") + ": No such file or directory\n"},
      {"'" + path("empty.pcap") + "' '" + path("x.png") + "'", 1, "empty.pcap"},
      // The picture's fault named, not a code.
      {"'" + capture + "' '" + path("x.tiff") + "'", 1,
       "vr520-render: Cannot save " + path("x.tiff") +
           ": .tiff is not a picture type; name it with .bmp, .jpg, .gif or .png\n"},
      {"'" + capture + "' '" + path("no/such/dir/x.png") + "'", 1,
       "vr520-render: Cannot write " + path("no/such/dir/x.png") + ": the folder does not exist\n"},
  };
  for (const Case& c : cases) {
    const Run r = run(c.args);
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << "\n" << r.err;
  }
}

TEST_F(RenderCli, AnswersHelpAndVersionLikeThePanel) {
  const Run version = run("--version", true);
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.err, "vr520-render " + std::string(vr::version_text()) + "\n");
  const Run help = run("--help", true);
  EXPECT_EQ(help.status, 0);
  // Just these fragments are required, so the help's other wording can change freely.
  for (const char* says : {"Usage: vr520-render", "--at MS", "--layers DIR", "--help", "--version"})
    EXPECT_NE(help.err.find(says), std::string::npos) << says << "\n" << help.err;
}

TEST_F(RenderCli, TakesOptionValuesWithAnEqualsSign) {
  const std::string capture = make_capture();
  // The shell strips the quotes inside the --layers word. 1000 ms lies half way through the
  // capture, well after the start-up slots are published.
  const Run r = run("--at=1000 --layers='" + path("layers") + "' '" + capture + "' '" + path("screen.png") + "'");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(dir_ / "layers" / "slot12.pbm"));
}

}  // namespace
}  // namespace vr
