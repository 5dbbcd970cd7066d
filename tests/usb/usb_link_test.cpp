// The real UsbTransport and libusb against devices on umockdev's testbed:
// frames of every size through both packet sizes, time-outs, stalls,
// unplug and replug, the reasons given when no instrument can be reached,
// and the link thread on the emulated instrument behind the bus.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "link/frames.h"
#include "link/link_thread.h"
#include "link/usb_transport.h"
#include "sim/emulator.h"
#include "tests/link/link_fakes.h"
#include "tests/usb/usb_testbed.h"

namespace vr {
namespace {

using testing::Bytes;
using testing::FrameSpec;
using testing::UsbDeviceModel;
using testing::UsbTestbed;

std::uint16_t sequence_of(std::span<const std::uint8_t> request) {
  return static_cast<std::uint16_t>(request[6] | (request[7] << 8));
}

// Answers every request with one frame of `payload` bytes.
testing::UsbFunction answering(std::size_t payload) {
  return [payload](std::span<const std::uint8_t> request) {
    return testing::response_frame(FrameSpec().sequence(sequence_of(request)).payload(testing::numbered(payload)));
  };
}

template <class Predicate>
bool within_ms(int ms, Predicate done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// One exchange as the link makes it.
Outcome exchange(UsbTransport& usb, FrameState& frames, LinkControl& control) {
  SystemClock clock;
  Outcome sent = send_request(frames, control, usb, clock, command_poll);
  if (sent != Outcome::written) return sent;
  return receive_response(frames, usb, clock);
}

TEST(UsbLink, FramesOfEverySizeThroughBothPacketSizes) {
  // Payloads for 1, 2, 5, 9, 10 and 64 blocks: 128 to 8192 bytes, ending on
  // and off a 512-byte packet boundary (1024 and 8192 end on one).
  const std::size_t payloads[] = {0, 116, 117, 512, 1024, 1140, 8180};
  for (int packet_size : {512, 64}) {
    for (bool zlp : {true, false}) {
      UsbTestbed bed;
      UsbDeviceModel model;
      model.packet_size = packet_size;
      model.zero_length_packets = zlp;
      std::atomic<std::size_t> payload{0};  // read on umockdev's thread
      bed.plug(model, [&payload](std::span<const std::uint8_t> r) { return answering(payload.load())(r); });
      UsbTransport usb;
      FrameState frames;
      LinkControl control;
      for (std::size_t p : payloads) {
        payload = p;
        const std::string where = "packet " + std::to_string(packet_size) + (zlp ? " zlp" : "") +
                                  " payload " + std::to_string(p);
        ASSERT_EQ(exchange(usb, frames, control), Outcome::ready) << where;
        EXPECT_EQ(frames.payload_length, p) << where;
        const auto* payload_begin = frames.receive_buffer.data() + payload_offset;
        EXPECT_EQ(Bytes(payload_begin, payload_begin + p), testing::numbered(p)) << where;
      }
      EXPECT_EQ(bed.counters(0).claims, 1);
    }
  }
}

// A malformed frame is drained with one read of up to 8192 bytes. A frame
// that ends on a packet boundary ends that read at once with a zero-length
// packet; without one the read waits out its time-out. Either way the next
// exchange starts on a frame boundary.
TEST(UsbLink, AMalformedFrameIsDrainedWithAndWithoutAZeroLengthPacket) {
  for (bool zlp : {true, false}) {
    UsbTestbed bed;
    UsbDeviceModel model;
    model.zero_length_packets = zlp;
    std::atomic<bool> malformed{true};  // read on umockdev's thread
    bed.plug(model, [&malformed](std::span<const std::uint8_t> r) {
      FrameSpec f = FrameSpec().sequence(sequence_of(r)).payload(testing::numbered(1012));  // 1024 bytes
      if (malformed.exchange(false)) f.marker(0x1234);
      return testing::response_frame(f);
    });
    UsbTransport usb;
    FrameState frames;
    LinkControl control;
    EXPECT_EQ(exchange(usb, frames, control), Outcome::bad) << zlp;
    EXPECT_EQ(exchange(usb, frames, control), Outcome::ready) << zlp;
    EXPECT_EQ(frames.payload_length, 1012) << zlp;
  }
}

TEST(UsbLink, SurplusOfAPacketIsKeptForTheNextRead) {
  UsbTestbed bed;
  bed.plug(UsbDeviceModel{}, answering(1140));  // 1152 bytes: two full packets and a short one
  UsbTransport usb;
  std::uint8_t request[128] = {};
  build_request(std::span<std::uint8_t, 128>(request, 128), command_poll, 0, 1);
  ASSERT_EQ(usb.write(pipe_out, request, 128, 1000), 128);
  const Bytes whole = testing::response_frame(FrameSpec().sequence(1).payload(testing::numbered(1140)));
  Bytes got;
  for (int piece : {128, 100, 300, 1, 623}) {
    std::uint8_t buffer[1024];
    ASSERT_EQ(usb.read(pipe_in, buffer, piece, 1000), piece) << got.size();
    got.insert(got.end(), buffer, buffer + piece);
  }
  EXPECT_EQ(got, whole);
}

TEST(UsbLink, ATimedOutReadReturnsWhatArrivedAndKeepsNothingStale) {
  UsbTestbed bed;
  std::atomic<std::size_t> cut{512};  // read on umockdev's thread
  bed.plug(UsbDeviceModel{}, [&cut](std::span<const std::uint8_t> r) {
    Bytes frame = answering(1024)(r);
    frame.resize(std::min(cut.load(), frame.size()));
    return frame;
  });
  UsbTransport usb;
  std::uint8_t request[128] = {};
  std::uint8_t buffer[2048];
  build_request(std::span<std::uint8_t, 128>(request, 128), command_poll, 0, 1);
  ASSERT_EQ(usb.write(pipe_out, request, 128, 1000), 128);
  // One full packet arrives, then nothing: the read gives back those bytes.
  EXPECT_EQ(usb.read(pipe_in, buffer, 1152, 50), 512);
  EXPECT_TRUE(usb.connected());

  // Read the first block only, then ask again: the rest of the old answer
  // must not come before the new one.
  cut = 8192;
  ASSERT_EQ(usb.write(pipe_out, request, 128, 1000), 128);
  ASSERT_EQ(usb.read(pipe_in, buffer, 128, 1000), 128);
  build_request(std::span<std::uint8_t, 128>(request, 128), command_poll, 0, 2);
  ASSERT_EQ(usb.write(pipe_out, request, 128, 1000), 128);
  ASSERT_EQ(usb.read(pipe_in, buffer, 128, 1000), 128);
  EXPECT_EQ(sequence_of(std::span<const std::uint8_t>(buffer, 8)), 2);
}

TEST(UsbLink, AStalledEndpointIsClearedAndTheLinkGoesOn) {
  for (std::uint8_t endpoint : {usb_endpoint_in, usb_endpoint_out}) {
    UsbTestbed bed;
    bed.plug(UsbDeviceModel{}, answering(512));
    UsbTransport usb;
    FrameState frames;
    LinkControl control;
    ASSERT_EQ(exchange(usb, frames, control), Outcome::ready);
    bed.stall(0, endpoint);
    EXPECT_NE(exchange(usb, frames, control), Outcome::ready) << int(endpoint);
    EXPECT_EQ(bed.counters(0).clear_halts, 1) << int(endpoint);
    EXPECT_EQ(exchange(usb, frames, control), Outcome::ready) << int(endpoint);
    EXPECT_TRUE(usb.connected());
  }
}

// Unplugged while a read waits, while a write waits, and while idle: the
// call fails within a few milliseconds, the handle and node are let go,
// and the replugged device is found by the next call.
TEST(UsbLink, UnplugInAnyPhaseAndReplug) {
  enum class Phase { reading, writing, idle };
  {
    // A first round opens what GLib and umockdev keep for the process.
    UsbTestbed bed;
    bed.plug(UsbDeviceModel{}, answering(512));
    UsbTransport usb;
    FrameState frames;
    LinkControl control;
    exchange(usb, frames, control);
  }
  for (Phase phase : {Phase::reading, Phase::writing, Phase::idle}) {
    UsbTestbed bed;
    const int descriptors_before = testing::open_descriptor_count();
    int device = bed.plug(UsbDeviceModel{}, answering(512));
    {
      UsbTransport usb;
      FrameState frames;
      LinkControl control;
      ASSERT_EQ(exchange(usb, frames, control), Outcome::ready);
      // The node is open twice: by the bridge and by libusb.
      EXPECT_EQ(testing::open_node_descriptors(bed), 2);
      std::uint8_t request[128] = {};
      std::uint8_t buffer[512];
      build_request(std::span<std::uint8_t, 128>(request, 128), command_poll, 0, 9);
      if (phase == Phase::reading) {
        bed.mute(device, true);
        ASSERT_EQ(usb.write(pipe_out, request, 128, 1000), 128);
      }
      if (phase == Phase::writing) bed.block_writes(device, true);
      std::thread puller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        bed.unplug(device);
      });
      const auto start = std::chrono::steady_clock::now();
      int moved = 0;
      if (phase == Phase::reading) moved = usb.read(pipe_in, buffer, 128, 1000);
      if (phase == Phase::writing) moved = usb.write(pipe_out, request, 128, 1000);
      puller.join();
      const auto took = std::chrono::steady_clock::now() - start;
      EXPECT_EQ(moved, 0);
      if (phase != Phase::idle) {
        EXPECT_LT(took, std::chrono::milliseconds(600)) << int(phase);
      }
      // Idle: the next exchange finds no device, at once.
      EXPECT_EQ(exchange(usb, frames, control), Outcome::absent) << int(phase);
      EXPECT_FALSE(usb.connected());
      EXPECT_EQ(usb.status().snapshot().cause, LinkCause::no_device);

      device = bed.plug(UsbDeviceModel{}, answering(512));
      EXPECT_EQ(exchange(usb, frames, control), Outcome::ready) << int(phase);
      EXPECT_EQ(usb.status().snapshot().cause, LinkCause::none);
      bed.unplug(device);
    }
    EXPECT_EQ(testing::open_node_descriptors(bed), 0) << int(phase);
    // GLib and umockdev open a socket or two of their own now and then.
    EXPECT_LE(testing::open_descriptor_count(), descriptors_before + 2) << int(phase);
  }
}

TEST(UsbLink, HundredUnplugCyclesLeaveDescriptorsAndMemoryAsTheyWere) {
  UsbTestbed bed;
  UsbTransport usb;
  FrameState frames;
  LinkControl control;
  struct Growth {
    int descriptors;
    std::ptrdiff_t heap;
  };
  // The testbed itself keeps about 2 kB per removed device inside umockdev,
  // so the same cycles without the transport are the yardstick.
  const auto cycles = [&](bool linked) {
    int descriptors = 0;
    std::size_t heap = 0;
    for (int cycle = 0; cycle < 110; ++cycle) {
      // Ten cycles to warm up: libusb, GLib and umockdev allocate once.
      if (cycle == 10) {
        descriptors = testing::open_descriptor_count();
        heap = testing::heap_in_use();
      }
      const int device = bed.plug(UsbDeviceModel{}, answering(116));
      if (linked) {
        EXPECT_EQ(exchange(usb, frames, control), Outcome::ready) << cycle;
      }
      bed.unplug(device);
      if (linked) {
        EXPECT_EQ(exchange(usb, frames, control), Outcome::absent) << cycle;
      }
    }
    EXPECT_EQ(testing::open_node_descriptors(bed), 0);
    return Growth{testing::open_descriptor_count() - descriptors,
                  static_cast<std::ptrdiff_t>(testing::heap_in_use()) - static_cast<std::ptrdiff_t>(heap)};
  };
  const Growth bare = cycles(false);
  const Growth linked = cycles(true);
  // umockdev's own sockets come and go by a few; a descriptor leaked per
  // cycle would be a hundred.
  EXPECT_LT(linked.descriptors, 10) << bare.descriptors;
  // A leaked handle, device list or buffer per cycle is a kilobyte or more
  // over the yardstick; the ASan build's leak check catches smaller ones.
  EXPECT_LT(linked.heap - bare.heap, 100 * 1024) << bare.heap << " " << linked.heap;
}

struct CauseCase {
  const char* name;
  std::function<void(UsbTestbed&, int)> arrange;  // given the instrument
  LinkCause cause;
  std::vector<std::string> says;
};

TEST(UsbLink, SaysOnceWhyNoInstrumentIsReached) {
  const CauseCase cases[] = {
      {"absent, another instrument present",
       [](UsbTestbed& bed, int device) {
         bed.unplug(device);
         UsbDeviceModel other;
         other.product = 0x0002;
         other.address = 7;
         other.serial = "OTHER-7";
         bed.plug(other, {});
       },
       LinkCause::no_device, {"no USB device 1209:0001", "001/007 1209:0002 serial OTHER-7"}},
      {"permission", [](UsbTestbed& bed, int device) { bed.deny_open(device, true); },
       LinkCause::permission_denied, {"permission denied", "packaging/60-vr520-panel.rules", "USB permissions"}},
      {"busy", [](UsbTestbed& bed, int device) { bed.hold_elsewhere(device, true); },
       LinkCause::busy, {"another program"}},
      {"kernel driver", [](UsbTestbed& bed, int device) { bed.bind_kernel_driver(device, false); },
       LinkCause::kernel_driver, {"kernel driver", "cannot be detached"}},
      // Opened and claimed, then every transfer fails: the device is
      // reopened after each failure, which must not unsay it.
      {"hung, every transfer an I/O error",
       [](UsbTestbed& bed, int device) {
         bed.unplug(device);
         bed.plug_described(UsbDeviceModel{});
       },
       LinkCause::no_answer, {"USB device 001/002 (1209:0001)", "does not answer (LIBUSB_ERROR_IO)", "replug it",
                              "this id is the instrument's"}},
      {"silent, every read timed out", [](UsbTestbed& bed, int device) { bed.mute(device, true); },
       LinkCause::no_answer, {"USB device 001/002 (1209:0001)", "no answer within the time-out", "replug it"}},
  };
  for (const CauseCase& c : cases) {
    UsbTestbed bed;
    const int device = bed.plug(UsbDeviceModel{}, answering(116));
    c.arrange(bed, device);
    std::vector<std::string> reported;
    LinkStatus status;
    UsbTransport usb({}, &status, [&](const std::string& m) { reported.push_back(m); });
    std::uint8_t request[128] = {};
    std::uint8_t answer[128];
    for (int retry = 0; retry < 2 * usb_unanswered_limit; ++retry) {
      usb.write(pipe_out, request, 128, 1000);
      EXPECT_EQ(usb.read(pipe_in, answer, 128, 50), 0) << c.name;
    }
    ASSERT_EQ(reported.size(), 1u) << c.name << ": " << ::testing::PrintToString(reported);
    EXPECT_EQ(status.snapshot().cause, c.cause) << c.name;
    for (const std::string& part : c.says)
      EXPECT_NE(reported[0].find(part), std::string::npos) << c.name << ": " << reported[0];
    EXPECT_EQ(status.snapshot().text, reported[0]);
    // The other instrument was opened once for its serial, not per retry.
    if (c.cause == LinkCause::no_device) {
      EXPECT_EQ(bed.counters(1).opens, 1);
    }
  }
}

// One empty read is no cause; a run of them is, until an answer comes.
TEST(UsbLink, AnAnswerEndsTheSilenceAndANewSilenceIsSaidAgain) {
  UsbTestbed bed;
  const int device = bed.plug(UsbDeviceModel{}, answering(116));
  std::vector<std::string> reported;
  UsbTransport usb({}, nullptr, [&](const std::string& m) { reported.push_back(m); });
  FrameState frames;
  LinkControl control;
  std::uint8_t request[128] = {};
  std::uint8_t answer[128];
  const auto silent_exchanges = [&](int count) {
    for (int i = 0; i < count; ++i) {
      usb.write(pipe_out, request, 128, 1000);
      usb.read(pipe_in, answer, 128, 50);
    }
  };
  ASSERT_EQ(exchange(usb, frames, control), Outcome::ready);
  bed.mute(device, true);
  silent_exchanges(usb_unanswered_limit - 1);
  EXPECT_EQ(usb.status().snapshot().cause, LinkCause::none);
  silent_exchanges(1);
  EXPECT_EQ(usb.status().snapshot().cause, LinkCause::no_answer);
  bed.mute(device, false);
  EXPECT_EQ(exchange(usb, frames, control), Outcome::ready);
  EXPECT_EQ(usb.status().snapshot().cause, LinkCause::none);
  bed.mute(device, true);
  silent_exchanges(usb_unanswered_limit);
  EXPECT_EQ(usb.status().snapshot().cause, LinkCause::no_answer);
  EXPECT_EQ(reported.size(), 2u) << ::testing::PrintToString(reported);
}

TEST(UsbLink, ADetachableKernelDriverIsDetached) {
  UsbTestbed bed;
  const int device = bed.plug(UsbDeviceModel{}, answering(116));
  bed.bind_kernel_driver(device, true);
  UsbTransport usb;
  FrameState frames;
  LinkControl control;
  EXPECT_EQ(exchange(usb, frames, control), Outcome::ready);
  EXPECT_TRUE(bed.counters(device).claimed);
}

TEST(UsbLink, TwoInstrumentsChosenBySerialOrPlace) {
  UsbTestbed bed;
  UsbDeviceModel first, second;
  first.address = 3;
  first.serial = "A-1";
  second.address = 9;
  second.serial = "B-2";
  bed.plug(first, answering(116));
  bed.plug(second, answering(116));
  struct Case {
    const char* selector;
    int claimed;
  } cases[] = {{"1209:0001", 0}, {"serial=B-2", 1}, {"serial=A-1", 0}, {"1/9", 1}, {"001/003", 0}};
  for (const Case& c : cases) {
    const int claims[2] = {bed.counters(0).claims, bed.counters(1).claims};
    {
      UsbTransport usb(*parse_usb_selector(c.selector));
      FrameState frames;
      LinkControl control;
      ASSERT_EQ(exchange(usb, frames, control), Outcome::ready) << c.selector;
    }
    EXPECT_EQ(bed.counters(c.claimed).claims, claims[c.claimed] + 1) << c.selector;
    EXPECT_EQ(bed.counters(1 - c.claimed).claims, claims[1 - c.claimed]) << c.selector;
  }
  std::uint8_t request[128] = {};
  {
    UsbTransport usb(*parse_usb_selector("serial=C-3"));
    EXPECT_EQ(usb.write(pipe_out, request, 128, 1000), 0);
    EXPECT_EQ(usb.status().snapshot().cause, LinkCause::no_device);
  }
  // One this user may not open is no reason to complain while the one
  // asked for opens.
  bed.deny_open(0, true);
  std::vector<std::string> reported;
  UsbTransport usb(*parse_usb_selector("serial=B-2"), nullptr, [&](const std::string& m) { reported.push_back(m); });
  EXPECT_EQ(usb.write(pipe_out, request, 128, 1000), 128);
  EXPECT_TRUE(reported.empty()) << reported.front();
}

// Each open names the device in the identity, keeping what the program
// put there; a device that goes away stays named until another opens.
TEST(UsbLink, TheIdentityNamesTheDeviceOpenedLast) {
  UsbTestbed bed;
  UsbDeviceModel first, second;
  first.address = 3;
  first.serial = "A-1";
  second.address = 9;
  second.serial = "";
  const int one = bed.plug(first, answering(116));
  SharedLinkIdentity identity;
  LinkIdentity set_by_program;
  set_by_program.kind = LinkIdentity::Kind::usb;
  set_by_program.process = 42;
  identity.set(set_by_program);
  UsbTransport usb({}, nullptr, {}, &identity);
  std::uint8_t request[128] = {};
  ASSERT_EQ(usb.write(pipe_out, request, 128, 1000), 128);
  LinkIdentity expected = set_by_program;
  expected.bus = 1;
  expected.address = 3;
  expected.serial = "A-1";
  EXPECT_EQ(identity.snapshot(), expected);
  bed.unplug(one);
  EXPECT_EQ(usb.write(pipe_out, request, 128, 1000), 0);
  EXPECT_EQ(identity.snapshot(), expected);
  bed.plug(second, answering(116));
  ASSERT_EQ(usb.write(pipe_out, request, 128, 1000), 128);
  expected.address = 9;
  expected.serial = "";
  EXPECT_EQ(identity.snapshot(), expected);
}

TEST(UsbLink, ListsTheInstrumentsPresent) {
  UsbTestbed bed;
  UsbDeviceModel a, b, mouse;
  a.address = 4;
  a.serial = "A-4";
  b.address = 5;
  b.product = 0x0002;
  b.serial = "B-5";
  mouse.address = 6;
  mouse.interface_class = 0x03;
  bed.plug(a, {});
  bed.plug(b, {});
  bed.plug(mouse, {});
  bed.deny_open(1, true);
  const Result<std::vector<UsbInstrumentInfo>> listed = list_usb_instruments();
  ASSERT_EQ(listed.cause(), "");
  const std::vector<UsbInstrumentInfo>& found = *listed;
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].address, 4);
  EXPECT_EQ(found[0].serial, "A-4");
  EXPECT_TRUE(found[0].can_open);
  EXPECT_EQ(found[1].address, 5);
  EXPECT_EQ(found[1].product, 0x0002);
  EXPECT_FALSE(found[1].can_open);
  EXPECT_EQ(found[1].problem, "permission denied");
}

// The link thread over the bus to the emulated instrument: Connect and
// Sync, a key press acted on, unplug and replug without a restart.
TEST(UsbLink, TheLinkThreadSynchronisesFollowsUnplugAndReplug) {
  // The instrument outlives the testbed, whose worker thread calls it.
  SystemClock instrument_clock;
  sim::EmulatedInstrument instrument(instrument_clock);
  UsbTestbed bed;
  int device = bed.plug(UsbDeviceModel{}, testing::usb_function_of(instrument));
  LinkControl control;
  SharedMirror mirror;
  WakingClock clock;
  UsbTransport usb({}, &control.status);
  const bool hotplug = usb.start_hotplug(clock);
  LinkThread link(control, mirror, usb, clock);
  link.start();
  const auto state = [&] { return control.connection_state.load(); };
  ASSERT_TRUE(within_ms(1000, [&] { return state() == connection_synchronised; }));

  ASSERT_TRUE(instrument.panel().running);
  press_key(control, 12);  // RUN STOP
  EXPECT_TRUE(within_ms(1000, [&] { return !instrument.panel().running; }));

  for (int cycle = 0; cycle < 3; ++cycle) {
    bed.unplug(device);
    EXPECT_TRUE(within_ms(1000, [&] { return state() == connection_offline; })) << cycle;
    EXPECT_EQ(control.status.snapshot().cause, LinkCause::no_device);
    const std::uint32_t wakes = clock.wakes();
    device = bed.plug(UsbDeviceModel{}, testing::usb_function_of(instrument));
    EXPECT_TRUE(within_ms(1000, [&] { return state() == connection_synchronised; })) << cycle;
    EXPECT_EQ(control.status.snapshot().cause, LinkCause::none);
    // With hot-plug the arrival itself ended the link's retry pause.
    if (hotplug) {
      EXPECT_GT(clock.wakes(), wakes) << cycle;
    }
  }
  link.stop_and_join();
}

}  // namespace
}  // namespace vr
