// A USB bus that libusb cannot tell from hardware: umockdev's testbed with
// instruments on it whose usbdevfs nodes are served by an ioctl handler.
//
// The handler answers what libusb asks of a device node (capabilities,
// kernel driver queries and detach, claim and release, submit, reap and
// discard of URBs, clear halt, string descriptors). A bulk OUT URB on 0x03
// goes to the instrument behind the device; its answer is queued on the IN
// endpoint 0x82 in packets of the endpoint's size and completes IN URBs a
// packet at a time: a URB is done when it is full or a short packet (or a
// zero-length packet) ends it.
//
// What always holds:
// - Create the testbed before libusb_init and call libusb_exit before the
//   testbed goes; a process runs under umockdev's preload library
//   (umockdev-wrapper) or the testbed refuses to start.
// - URB data is touched only on umockdev's worker thread, in the handler;
//   unplug() and the fault switches only set flags and wake libusb.
// - The device node is a FIFO that polls writable (what libusb waits for)
//   only while a URB can be reaped, so libusb sleeps instead of spinning.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "link/transport.h"

namespace vr::testing {

struct UsbDeviceModel {
  std::uint16_t vendor = 0x1209;
  std::uint16_t product = 0x0001;
  int bus = 1;
  int address = 2;
  int packet_size = 512;  // 512: high speed; 64: full speed
  std::string serial = "VR520-0001";  // empty: the device has no serial string
  std::uint8_t interface_class = 0xff;
  // A zero-length packet after an answer that ends on a packet boundary,
  // as a device does to end a transfer.
  bool zero_length_packets = true;
};

// What a plugged device does with the bytes of one bulk OUT transfer: the
// bytes it then sends on its IN endpoint (none: it sends nothing).
using UsbFunction = std::function<std::vector<std::uint8_t>(std::span<const std::uint8_t>)>;

// The instrument side of a Transport (the emulated instrument, a script):
// each OUT transfer is written to it and its whole answer read at once.
UsbFunction usb_function_of(Transport& instrument);

struct UsbDeviceCounters {
  int opens = 0;         // device node opened by a client
  int claims = 0;
  int releases = 0;
  int clear_halts = 0;
  int out_transfers = 0;
  int in_transfers = 0;  // IN URBs completed with data or a short packet
  int in_flight = 0;     // URBs submitted and not yet reaped
  bool claimed = false;
};

class UsbTestbed {
 public:
  UsbTestbed();
  ~UsbTestbed();
  UsbTestbed(const UsbTestbed&) = delete;
  UsbTestbed& operator=(const UsbTestbed&) = delete;

  // Plugs a device in (with an "add" uevent) and returns its number.
  int plug(const UsbDeviceModel& model, UsbFunction function);
  // Plugs in a device from its recorded description alone, with no
  // handler behind its node: umockdev's own stand-in lets libusb open it
  // and claim its interface, and fails every transfer (EIO), as a hung
  // device does. Unplug it as any other.
  int plug_described(const UsbDeviceModel& model);
  // Pulls it out: URBs in flight come back with -ESHUTDOWN, then the
  // "remove" uevent, then the device and its node go. Further ioctls on an
  // open node fail with ENODEV.
  void unplug(int device);

  // Faults. The next bulk transfer on `endpoint` stalls (-EPIPE) until a
  // CLEAR_HALT for it arrives.
  void stall(int device, std::uint8_t endpoint);
  // Another program holds the interface: claims fail with EBUSY and the
  // kernel names usbfs as its driver.
  void hold_elsewhere(int device, bool held);
  // A kernel driver is bound to the interface; `detachable` says whether
  // USBDEVFS_DISCONNECT may unbind it.
  void bind_kernel_driver(int device, bool detachable);
  // Opening the node fails with EACCES, as for a user the udev rule does
  // not cover (the tests run as root, where a mode would not stop them).
  void deny_open(int device, bool denied);
  // The instrument stops answering: OUT transfers complete, nothing comes.
  void mute(int device, bool muted);
  // OUT transfers are not taken: they wait for their time-out.
  void block_writes(int device, bool blocked);

  UsbDeviceCounters counters(int device) const;
  std::string root_dir() const;
  std::string node_path(int device) const;  // /dev/bus/usb/BBB/DDD

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Open file descriptors of this process, for leak checks: all of them,
// and those on a device node of the testbed (the handles libusb holds).
int open_descriptor_count();
int open_node_descriptors(const UsbTestbed& bed);
// Bytes of heap in use by this process (the allocator's count, also
// under AddressSanitizer, whose quarantine makes resident memory useless).
std::size_t heap_in_use();

}  // namespace vr::testing
