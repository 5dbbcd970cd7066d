// The link on USB with no instrument attached, for a given time: the real
// LinkThread and UsbTransport, retrying as the program does. Run it under
// /usr/bin/time (scripts/usb_idle_cpu.sh) for the CPU time this costs.
//
// Usage: bench_usb_idle SECONDS [--no-hotplug]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <sys/resource.h>

#include "link/link_thread.h"
#include "link/usb_transport.h"

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 0;
  if (seconds < 1 || seconds > 3600) {
    std::fprintf(stderr, "usage: %s SECONDS [--no-hotplug]\n", argv[0]);
    return 2;
  }
  const bool hotplug = !(argc > 2 && std::strcmp(argv[2], "--no-hotplug") == 0);
  vr::LinkControl control;
  vr::SharedMirror mirror;
  vr::WakingClock clock;
  vr::UsbTransport usb({}, &control.status);
  const bool watching = hotplug && usb.start_hotplug(clock);
  vr::LinkThread link(control, mirror, usb, clock);
  link.start();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  link.stop_and_join();
  rusage used{};
  getrusage(RUSAGE_SELF, &used);
  const double cpu_ms = static_cast<double>(used.ru_utime.tv_sec + used.ru_stime.tv_sec) * 1e3 +
                        static_cast<double>(used.ru_utime.tv_usec + used.ru_stime.tv_usec) / 1e3;
  std::printf("hot-plug %s; link state %d; %s\n", watching ? "watched" : "not watched",
              control.connection_state.load(), control.status.snapshot().text.c_str());
  std::printf("cpu %.1f ms in %d s: %.4f %% of a core\n", cpu_ms, seconds, cpu_ms / (10.0 * seconds));
  return 0;
}
