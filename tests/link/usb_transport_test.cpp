// The USB backend on a machine without the instrument (or without any USB
// subsystem): every call reports no device, at once and without crashing,
// and keeps doing so on later calls, which search again.
#include <gtest/gtest.h>

#include <vector>

#include "link/frames.h"
#include "link/usb_transport.h"

namespace vr {
namespace {

TEST(UsbTransport, NoDeviceMeansNothingTransferred) {
  UsbTransport usb;
  std::vector<std::uint8_t> buffer(8192, 0);
  for (int attempt = 0; attempt < 3; ++attempt) {
    EXPECT_EQ(usb.write(pipe_out, buffer.data(), 128, 1000), 0) << attempt;
    EXPECT_EQ(usb.read(pipe_in, buffer.data(), 128, 1000), 0) << attempt;
    EXPECT_FALSE(usb.connected()) << attempt;
  }
}

TEST(UsbTransport, TheLinkSeesAnAbsentInstrument) {
  UsbSelector other;
  other.product = 0x0002;
  UsbTransport usb(other);
  SystemClock clock;
  LinkControl control;
  FrameState frames;
  EXPECT_EQ(send_request(frames, control, usb, clock, command_sync), Outcome::absent);
  EXPECT_EQ(receive_response(frames, usb, clock), Outcome::absent);
}

TEST(UsbTransport, RejectsOtherPipesAndBadArguments) {
  UsbTransport usb;
  std::uint8_t buffer[128] = {};
  EXPECT_EQ(usb.write(pipe_in, buffer, 128, 1000), 0);
  EXPECT_EQ(usb.read(pipe_out, buffer, 128, 1000), 0);
  EXPECT_EQ(usb.read(pipe_in, nullptr, 128, 1000), 0);
  EXPECT_EQ(usb.read(pipe_in, buffer, 0, 1000), 0);
  EXPECT_EQ(usb.write(pipe_out, buffer, 128, 0), 0);
}

}  // namespace
}  // namespace vr
