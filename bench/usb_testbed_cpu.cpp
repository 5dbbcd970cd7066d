// CPU time of libusb waiting on a device of the USB testbed that does not
// answer: a read pending for its whole time-out, ten times. With the node
// a FIFO that polls ready only when a URB can be reaped, libusb sleeps;
// with a node that always polls ready it would spin. Run under
// umockdev-wrapper (scripts/usb_idle_cpu.sh does).
#include <sys/resource.h>

#include <chrono>
#include <cstdio>

#include "link/frames.h"
#include "link/usb_transport.h"
#include "tests/usb/usb_testbed.h"

namespace {

double cpu_ms() {
  rusage used{};
  getrusage(RUSAGE_SELF, &used);
  return static_cast<double>(used.ru_utime.tv_sec + used.ru_stime.tv_sec) * 1e3 +
         static_cast<double>(used.ru_utime.tv_usec + used.ru_stime.tv_usec) / 1e3;
}

}  // namespace

int main() {
  vr::testing::UsbTestbed bed;
  const int device = bed.plug(vr::testing::UsbDeviceModel{}, {});
  bed.mute(device, true);
  vr::UsbTransport usb;
  std::uint8_t request[128] = {};
  std::uint8_t buffer[512];
  if (usb.write(vr::pipe_out, request, 128, 1000) != 128) {
    std::fprintf(stderr, "usb_testbed_cpu: the testbed device did not take a request\n");
    return 1;
  }
  const double before = cpu_ms();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 10; ++i) usb.read(vr::pipe_in, buffer, 128, 1000);
  const double wall_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  const double used = cpu_ms() - before;
  std::printf("pending reads: cpu %.1f ms in %.0f ms: %.3f %% of a core\n", used, wall_ms, 100 * used / wall_ms);
  return 0;
}
