// sim_shots: screens of the emulated instrument for the documentation,
// drawn by the panel's own link and render logic in virtual time.
//
//   sim_shots OUTDIR     writes live.png, measure.png, fft.png and xy.png,
//                        and says the keys that lead to each
#include <QGuiApplication>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "formats/screen_capture.h"
#include "link/key_codes.h"
#include "sim/emulator.h"
#include "engine/offline_session.h"

namespace {

namespace key = vr::key;
namespace knob = vr::knob;
using vr::knob_code;

// n presses of one key.
std::vector<std::uint8_t> times(int n, std::uint8_t key) { return std::vector<std::uint8_t>(static_cast<std::size_t>(n), key); }

std::vector<std::uint8_t> operator+(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Each scene starts from the state the program starts in and presses the
// keys a user would, one click at a time; `how` says them in the panel's
// words, for the documentation beside the pictures.
struct Scene {
  const char* name;
  const char* how;
  std::vector<std::uint8_t> keys;  // pressed 300 ms apart once the link is synchronised
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: sim_shots OUTDIR\n");
    return 2;
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const std::filesystem::path out = argv[1];
  std::filesystem::create_directories(out);

  // CH2 on (its menu opens at the first press), then at 1 V/div so that its
  // 1 V sine fills two divisions.
  const std::vector<std::uint8_t> ch2_on = std::vector<std::uint8_t>{key::ch2_menu, key::ch2_menu} + times(4, knob_code(knob::ch2_volts_div, -1));
  const char* const ch2_on_how = "CH2 MENU twice, CH2 VOLTS/DIV down 4 steps";
  const std::string fft_how = std::string(ch2_on_how) + "; MATH MENU, F1, F2 4 times, TIME/DIV left 16 steps";
  const std::string xy_how = std::string(ch2_on_how) + "; DISPLAY, F2";
  const Scene scenes[] = {
      {"live", "nothing: the screen at start-up", {}},
      // Frequency, Pk-Pk, Period, RMS and Mean of CH1.
      {"measure", "MEASURE, F1 once, F2 8 times, F3 twice, F4 7 times, F5 9 times",
       std::vector<std::uint8_t>{key::measure} + times(1, key::f1) + times(8, key::f2) + times(2, key::f3) +
           times(7, key::f4) + times(9, key::f5)},
      // The spectrum of CH2's sine at a few kHz a division.
      {"fft", fft_how.c_str(),
       ch2_on + std::vector<std::uint8_t>{key::math_menu, key::f1} + times(4, key::f2) + times(16, knob_code(knob::time_div, -1))},
      {"xy", xy_how.c_str(), ch2_on + std::vector<std::uint8_t>{key::display, key::f2}},
  };
  for (const Scene& scene : scenes) {
    vr::CooperativeClock clock;
    vr::sim::EmulatedInstrument instrument(clock);
    vr::LinkControl link;
    vr::OfflineSession session{instrument, clock, link};
    auto screen = std::make_unique<vr::ScreenStore>();
    vr::run_offline_session(
        session,
        [&] {
          clock.sleep_ms(1000);
          for (std::uint8_t key : scene.keys) {
            vr::press_key(link, key);
            clock.sleep_ms(300);
          }
          clock.sleep_ms(2000);
        },
        *screen);
    const std::string path = (out / (std::string(scene.name) + ".png")).string();
    const vr::Status saved = vr::save_screen(*screen, path);
    if (!saved.ok()) {
      std::fprintf(stderr, "sim_shots: %s\n", saved.cause().c_str());
      return 1;
    }
    std::printf("%s: %s\n", path.c_str(), scene.how);
  }
  return 0;
}
