/*
 * Emulates USB devices for tests on top of umockdev: each device gets a sysfs description and,
 * when it is to be driven, a handler for usbfs ioctls and a FIFO as its node. A client's ioctl
 * arrives on umockdev's worker in on_ioctl() and goes to Impl::handle(), which queues URBs in
 * submit() and hands them back in reap(). A bulk write runs the device's UsbFunction; its answer
 * is cut into packets that complete_in() copies into waiting read URBs, and settle() then shows
 * through the FIFO whether a reap would succeed. The test steers the same Device records through
 * the public methods, with Impl::lock guarding the state both threads change. At the end, open()
 * and __open_2() are replaced so that chosen nodes can refuse to open.
 */
#include "tests/usb/usb_testbed.h"

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/ioctl.h>
#include <linux/usbdevice_fs.h>
#include <malloc.h>
#include <stdarg.h>
#include <sys/stat.h>
#include <unistd.h>
#include <umockdev.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <stdexcept>

// Under a sanitizer its allocator counts the heap; malloc's own does not.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VR_HAS_SANITIZER 1
#endif
#endif
#ifndef VR_HAS_SANITIZER
// Zero here means just that __has_feature reported nothing: GCC announces its sanitizers through
// the __SANITIZE_* macros instead, so the conditions below test both.
#define VR_HAS_SANITIZER 0
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || VR_HAS_SANITIZER
#if __has_include(<sanitizer/allocator_interface.h>)
#include <sanitizer/allocator_interface.h>
#else
// GCC's runtime has the function but GCC ships no header declaring it.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif
#endif

namespace vr::testing {
namespace {

// Bit 7 of an endpoint address is the direction: 0x82 is endpoint 2 towards the host, 0x03 is
// endpoint 3 away from it. descriptors() advertises this pair and submit() refuses bulk URBs for
// any other address.
constexpr std::uint8_t endpoint_in = 0x82;
constexpr std::uint8_t endpoint_out = 0x03;
constexpr int fifo_bytes = 4096;  // one pipe page: full means "nothing to reap"

// Node paths whose open() fails with EACCES; read by the open() below on
// any thread, so a plain lock.
std::mutex denied_lock;
// A function-local static, because open() can be called by other code before this file's globals
// are constructed; the set then comes into being on first use.
std::set<std::string>& denied_paths() {
  static std::set<std::string> paths;
  return paths;
}

// Compares the exact text of the path, so a node is refused only under the name the client uses,
// such as /dev/bus/usb/001/004, and not under its real place below the testbed root. It has its
// own mutex because add() opens the FIFO while holding Impl::lock, and that call comes through
// here too.
bool open_denied(const char* path) {
  if (path == nullptr) return false;
  std::lock_guard<std::mutex> hold(denied_lock);
  return denied_paths().count(path) > 0;
}

using Bytes = std::vector<std::uint8_t>;

std::string hex(std::span<const std::uint8_t> bytes) {
  std::string s;
  // Two digits and the terminator snprintf writes; %02x keeps the leading zero, so 0x0a becomes
  // "0a" and the text stays two characters per byte.
  char two[3];
  for (std::uint8_t b : bytes) {
    std::snprintf(two, sizeof two, "%02x", b);
    s += two;
  }
  return s;
}

// Device, configuration, interface and the two bulk endpoints.
Bytes descriptors(const UsbDeviceModel& model) {
  const auto lo = [](int v) { return static_cast<std::uint8_t>(v & 0xff); };
  const auto hi = [](int v) { return static_cast<std::uint8_t>((v >> 8) & 0xff); };
  const int mps = model.packet_size;
  // Multi-byte fields are little-endian: a packet size of 512 goes out as 0x00, 0x02. The 32 in
  // the configuration descriptor is the total of what follows it and itself, 9 + 9 + 7 + 7, and
  // must change with any descriptor added. A serial index of 0 tells the host there is no serial
  // string.
  return Bytes{
      18, 1, 0x00, 0x02, 0, 0, 0, 64, lo(model.vendor), hi(model.vendor), lo(model.product),
      hi(model.product), 0x00, 0x01, 1, 2, static_cast<std::uint8_t>(model.serial.empty() ? 0 : 3), 1,
      9, 2, 32, 0, 1, 1, 0, 0x80, 50,
      9, 4, 0, 0, 2, model.interface_class, 0, 0, 0,
      7, 5, endpoint_in, 2, lo(mps), hi(mps), 0,
      7, 5, endpoint_out, 2, lo(mps), hi(mps), 0,
  };
}

// Widens each char to UTF-16LE by adding a zero byte, which is right for ASCII. "VR-520" gives 2 +
// 2 * 6 = 14 bytes. The length has to fit in one byte, so the text may have at most 126
// characters.
Bytes string_descriptor(const std::string& text) {
  Bytes d{static_cast<std::uint8_t>(2 + 2 * text.size()), 3};
  for (char c : text) {
    d.push_back(static_cast<std::uint8_t>(c));
    d.push_back(0);
  }
  return d;
}

// One submitted URB, from submit() until it is reaped or its client goes away. It owns one
// reference to each of the two umockdev objects; copying the struct takes no new reference, so
// whoever removes it from Device::urbs must drop both exactly once.
struct Urb {
  UMockdevIoctlData* urb = nullptr;     // the client's struct usbdevfs_urb
  UMockdevIoctlData* buffer = nullptr;  // its data buffer
  std::uint8_t type = 0;
  std::uint8_t endpoint = 0;
  int length = 0;
  // Bytes transferred so far. A read URB can gather several packets over several calls of
  // complete_in(), so this is also the offset for the next one.
  int actual = 0;
  int status = 0;
  bool done = false;
  // Cancelled by the client but still queued: it has to be reaped like a finished one before the
  // client gets it back.
  bool discarded = false;
};

}  // namespace

struct Device {
  UsbDeviceModel model;
  UsbFunction function;
  std::string syspath;
  std::string node;       // as the client names it
  std::string real_node;  // inside the testbed
  UMockdevIoctlBase* handler = nullptr;
  std::shared_ptr<void> context;  // what the handler's callbacks are given
  int fifo = -1;
  bool reapable = false;  // the FIFO has room

  // Written by the test thread and the worker, under Impl::lock.
  bool unplugged = false;
  bool muted = false;
  bool writes_blocked = false;
  bool held_elsewhere = false;
  bool driver_bound = false;
  bool driver_detachable = true;
  // Halted endpoints by address; an entry stays until the client sends USBDEVFS_CLEAR_HALT for it.
  std::set<std::uint8_t> stalled;
  // The unread answer, one element per bus packet. Packet borders matter because a short or empty
  // packet ends a transfer.
  std::deque<Bytes> in_packets;
  std::deque<Urb> urbs;
  UsbDeviceCounters counters;
};

struct UsbTestbed::Impl {
  UMockdevTestbed* testbed = nullptr;
  std::string root;
  mutable std::mutex lock;
  // A device's public number is its index here. Records are not erased on unplug, so numbers stay
  // valid and a replug gets a new one. plug() appends without the lock, so it must not run beside
  // another public method; the worker never looks here, as it reaches its Device through
  // HandlerContext.
  std::vector<std::unique_ptr<Device>> devices;

  int add(const UsbDeviceModel& model, UsbFunction function, bool handled);
  void set_reapable(Device& d, bool ready);
  void settle(Device& d);
  void complete_in(Device& d);
  gboolean handle(Device& d, UMockdevIoctlClient* client);
  gboolean submit(Device& d, UMockdevIoctlClient* client, UMockdevIoctlData* arg);
  gboolean reap(Device& d, UMockdevIoctlClient* client, UMockdevIoctlData* arg);
  gboolean control(Device& d, Urb& urb);
};

namespace {

// Made on the test thread, read on umockdev's worker. GLib's hand-over
// is invisible to ThreadSanitizer, so the pointers carry their own.
struct HandlerContext {
  HandlerContext(UsbTestbed::Impl* i, Device* d) {
    impl.store(i, std::memory_order_release);
    device.store(d, std::memory_order_release);
  }
  std::atomic<UsbTestbed::Impl*> impl;
  std::atomic<Device*> device;
};

gboolean on_ioctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer user) {
  auto* c = static_cast<HandlerContext*>(user);
  return c->impl.load(std::memory_order_acquire)->handle(*c->device.load(std::memory_order_acquire), client);
}

void on_connected(UMockdevIoctlBase*, UMockdevIoctlClient*, gpointer user) {
  auto* c = static_cast<HandlerContext*>(user);
  std::lock_guard<std::mutex> hold(c->impl.load(std::memory_order_acquire)->lock);
  ++c->device.load(std::memory_order_acquire)->counters.opens;
}

void on_vanished(UMockdevIoctlBase*, UMockdevIoctlClient*, gpointer user) {
  auto* c = static_cast<HandlerContext*>(user);
  UsbTestbed::Impl* impl = c->impl.load(std::memory_order_acquire);
  Device* d = c->device.load(std::memory_order_acquire);
  std::lock_guard<std::mutex> hold(impl->lock);
  // A closed node forgets what it had in flight, as the kernel does.
  for (Urb& u : d->urbs) {
    umockdev_ioctl_data_unref(u.buffer);
    umockdev_ioctl_data_unref(u.urb);
  }
  d->urbs.clear();
  d->counters.in_flight = 0;
  d->counters.claimed = false;
  impl->set_reapable(*d, false);
}

// Patches one int field of a client struct in place, leaving the neighbouring fields as the client
// set them.
void write_int(UMockdevIoctlData* data, std::size_t offset, int value) {
  umockdev_ioctl_data_update(data, offset, reinterpret_cast<guint8*>(&value), sizeof value);
}

}  // namespace

// A full FIFO polls not writable; one page read out makes it writable.
void UsbTestbed::Impl::set_reapable(Device& d, bool ready) {
  // The early return keeps the flag and the FIFO in step: a second page would not fit in a full
  // pipe, and a second read would find nothing. The flag changes only once a whole page has moved,
  // so a failed call is tried again at the next settle().
  if (d.fifo < 0 || d.reapable == ready) return;
  std::uint8_t page[fifo_bytes] = {};
  ssize_t n = ready ? ::read(d.fifo, page, sizeof page) : ::write(d.fifo, page, sizeof page);
  if (n == static_cast<ssize_t>(sizeof page)) d.reapable = ready;
}

// With the lock held: completes IN URBs from the queued packets, then says
// through the FIFO whether anything can be reaped.
void UsbTestbed::Impl::settle(Device& d) {
  complete_in(d);
  // After an unplug even an unfinished URB counts, since reap() then gives back whatever is queued
  // with -ESHUTDOWN.
  bool any = d.unplugged && !d.urbs.empty();
  for (const Urb& u : d.urbs) any = any || u.done || u.discarded;
  set_reapable(d, any);
  d.counters.in_flight = static_cast<int>(d.urbs.size());
}

void UsbTestbed::Impl::complete_in(Device& d) {
  for (Urb& u : d.urbs) {
    // Blocked writes wait in the same queue and are passed over here, so they do not hold up the
    // reads behind them.
    if (u.done || u.discarded || u.endpoint != endpoint_in) continue;
    // A halt finishes all waiting reads at once, not just the first, and they are not counted as
    // transfers.
    if (d.stalled.count(endpoint_in)) {
      u.done = true;
      u.status = -EPIPE;
      continue;
    }
    // With 512-byte packets, an answer of 700 bytes arrives as 512 and 188. A 1024-byte URB takes
    // the first, is not yet full, takes the second and ends at 700 because that packet is short.
    // If the queue runs dry first, the URB keeps its partial count and goes on when more packets
    // come.
    while (!u.done && !d.in_packets.empty()) {
      Bytes& p = d.in_packets.front();
      const int room = u.length - u.actual;
      const int n = std::min(room, static_cast<int>(p.size()));
      if (n > 0) umockdev_ioctl_data_update(u.buffer, static_cast<gsize>(u.actual), p.data(), n);
      u.actual += n;
      const bool short_packet = static_cast<int>(p.size()) < d.model.packet_size;
      if (n < static_cast<int>(p.size())) {
        // The URB was not a whole number of packets: the host sees an
        // overflow, as on a real bus.
        u.status = -EOVERFLOW;
        u.done = true;
        d.in_packets.pop_front();
        break;
      }
      d.in_packets.pop_front();
      // An empty packet counts as short. After a 1024-byte answer has filled a 1024-byte URB
      // exactly, a queued zero-length packet therefore completes the next URB with 0 bytes.
      if (short_packet || u.actual == u.length) u.done = true;
    }
    if (u.done) ++d.counters.in_transfers;
    // URBs complete in order: a later one waits for this one.
    if (!u.done) break;
  }
}

gboolean UsbTestbed::Impl::control(Device& d, Urb& urb) {
  // Standard GET_DESCRIPTOR of a string: index 0 the language list, 1 to 3
  // manufacturer, product and serial.
  Bytes setup(8);
  // A control URB's buffer starts with the 8-byte setup packet and the data stage follows it.
  // submit() has already made sure that those 8 bytes exist.
  std::memcpy(setup.data(), urb.buffer->data, setup.size());
  const int request_type = setup[0], request = setup[1], index = setup[2], kind = setup[3];
  const int wanted = setup[6] | (setup[7] << 8);
  Bytes answer;
  if (request_type == 0x80 && request == 6 && kind == 3) {
    if (index == 0) answer = Bytes{4, 3, 0x09, 0x04};
    else if (index == 1) answer = string_descriptor("VR Instruments");
    else if (index == 2) answer = string_descriptor("VR-520");
    else if (index == 3) answer = string_descriptor(d.model.serial);
  }
  // Any other control request is answered with a stall, which is how a USB device refuses a
  // request it does not support.
  if (answer.empty()) {
    urb.status = -EPIPE;
  } else {
    // The reply is cut to what was asked for and to the room behind the setup packet. Asking for
    // 255 bytes of "VR-520" with a 263-byte URB gives min(255, 14, 255) = 14. The count reported
    // leaves out the setup bytes.
    const int n = std::min({wanted, static_cast<int>(answer.size()), urb.length - 8});
    umockdev_ioctl_data_update(urb.buffer, 8, answer.data(), n);
    urb.actual = n;
  }
  urb.done = true;
  return TRUE;
}

// Queues an URB and answers the ioctl straight away; the result comes later through reap().
// Control requests and unblocked writes are finished before they are queued, while reads wait for
// complete_in(). The caller holds Impl::lock, and so it is held while the UsbFunction runs: that
// function must not call testbed methods that take the lock, or the worker deadlocks.
gboolean UsbTestbed::Impl::submit(Device& d, UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
  UMockdevIoctlData* urb_data = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
  usbdevfs_urb header;
  std::memcpy(&header, urb_data->data, sizeof header);
  Urb urb;
  urb.urb = urb_data;
  urb.type = header.type;
  urb.endpoint = header.endpoint;
  urb.length = header.buffer_length;
  urb.buffer = umockdev_ioctl_data_resolve(urb_data, offsetof(usbdevfs_urb, buffer),
                                           static_cast<std::size_t>(std::max(urb.length, 0)), nullptr);
  const bool known = (urb.type == USBDEVFS_URB_TYPE_BULK &&
                      (urb.endpoint == endpoint_in || urb.endpoint == endpoint_out)) ||
                     (urb.type == USBDEVFS_URB_TYPE_CONTROL && urb.endpoint == 0 && urb.length >= 8);
  // A refused URB never enters the queue, so its two references have to be dropped here.
  if (d.unplugged || !known) {
    umockdev_ioctl_data_unref(urb.buffer);
    umockdev_ioctl_data_unref(urb.urb);
    umockdev_ioctl_client_complete(client, -1, d.unplugged ? ENODEV : EINVAL);
    return TRUE;
  }
  if (urb.type == USBDEVFS_URB_TYPE_CONTROL) {
    control(d, urb);
  } else if (urb.endpoint == endpoint_out) {
    // The write stays pending and the device never sees its data. Lifting the block later does not
    // complete it; it leaves the queue by being discarded, by an unplug or when the client closes
    // the node.
    if (d.writes_blocked) {
      d.urbs.push_back(urb);
      umockdev_ioctl_client_complete(client, 0, 0);
      return TRUE;
    }
    if (d.stalled.count(endpoint_out)) {
      urb.status = -EPIPE;
    } else {
      Bytes out(static_cast<std::size_t>(urb.length));
      if (!out.empty()) std::memcpy(out.data(), urb.buffer->data, out.size());
      urb.actual = urb.length;
      ++d.counters.out_transfers;
      // A muted device still accepts the write and counts it, but its function is not called and
      // no answer is queued, so the client's read runs into its own time-out.
      if (!d.muted) {
        // A new request replaces whatever of the last answer is unread.
        Bytes answer = d.function ? d.function(out) : Bytes{};
        d.in_packets.clear();
        // The packet size must be above zero, as the loop steps by it and the remainder divides by
        // it. At 512, an answer of 1100 bytes becomes 512, 512 and 76. One of 1024 becomes two
        // full packets, followed by an empty one if the model sends zero-length packets.
        const std::size_t mps = static_cast<std::size_t>(d.model.packet_size);
        for (std::size_t at = 0; at < answer.size(); at += mps)
          d.in_packets.emplace_back(answer.begin() + static_cast<std::ptrdiff_t>(at),
                                    answer.begin() + static_cast<std::ptrdiff_t>(std::min(at + mps, answer.size())));
        if (!answer.empty() && answer.size() % mps == 0 && d.model.zero_length_packets)
          d.in_packets.emplace_back();
      }
    }
    urb.done = true;
  }
  d.urbs.push_back(urb);
  umockdev_ioctl_client_complete(client, 0, 0);
  return TRUE;
}

// Gives back at most one URB and never waits: the blocking USBDEVFS_REAPURB gets EAGAIN too when
// nothing is ready. Once a device is unplugged, the queue is handed out from the front and ENODEV
// follows when it is empty.
gboolean UsbTestbed::Impl::reap(Device& d, UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
  auto it = d.urbs.begin();
  if (d.unplugged) {
    if (it != d.urbs.end()) it->status = -ESHUTDOWN;
  } else {
    // The first finished URB, not necessarily the front one: a discarded read may overtake a write
    // that is still blocked.
    it = std::find_if(d.urbs.begin(), d.urbs.end(), [](const Urb& u) { return u.done || u.discarded; });
  }
  if (it == d.urbs.end()) {
    umockdev_ioctl_client_complete(client, -1, d.unplugged ? ENODEV : EAGAIN);
    return TRUE;
  }
  // Copied out because erase() ends the element's life; the two references now belong to this copy
  // and are dropped at the end.
  Urb urb = *it;
  d.urbs.erase(it);
  // The kernel's status for a cancelled URB. The byte count is still reported, so a read discarded
  // after one 512-byte packet returns -ENOENT with 512.
  if (urb.discarded && !urb.done) urb.status = -ENOENT;
  // Status, length and the URB pointer have to be written before the completion below, which lets
  // the client's ioctl return and look at them.
  write_int(urb.urb, offsetof(usbdevfs_urb, status), urb.status);
  write_int(urb.urb, offsetof(usbdevfs_urb, actual_length), urb.actual);
  UMockdevIoctlData* pointer = umockdev_ioctl_data_resolve(arg, 0, sizeof(gpointer), nullptr);
  umockdev_ioctl_data_set_ptr(pointer, 0, urb.urb);
  umockdev_ioctl_client_complete(client, 0, 0);
  umockdev_ioctl_data_unref(pointer);
  umockdev_ioctl_data_unref(urb.buffer);
  umockdev_ioctl_data_unref(urb.urb);
  return TRUE;
}

// Answers one ioctl with the lock held throughout, so the test thread sees a request either not
// begun or done. Each path completes the client exactly once. On an unplugged device just reaping
// and discarding go on, so that the client can collect what it had in flight; the rest gets
// ENODEV.
gboolean UsbTestbed::Impl::handle(Device& d, UMockdevIoctlClient* client) {
  const gulong request = umockdev_ioctl_client_get_request(client);
  UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
  std::lock_guard<std::mutex> hold(lock);
  gboolean handled = TRUE;
  if (d.unplugged && request != USBDEVFS_REAPURB && request != USBDEVFS_REAPURBNDELAY &&
      request != USBDEVFS_DISCARDURB) {
    umockdev_ioctl_client_complete(client, -1, ENODEV);
    settle(d);
    return TRUE;
  }
  switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
      UMockdevIoctlData* caps = umockdev_ioctl_data_resolve(arg, 0, sizeof(guint32), nullptr);
      // These flags shape what the client does. REAP_AFTER_DISCONNECT promises that URBs can be
      // collected after an unplug, which reap() keeps, and NO_PACKET_SIZE_LIM allows one URB to
      // span many packets, which complete_in() handles.
      const guint32 value = USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                            USBDEVFS_CAP_REAP_AFTER_DISCONNECT | USBDEVFS_CAP_ZERO_PACKET;
      guint32 v = value;
      umockdev_ioctl_data_update(caps, 0, reinterpret_cast<guint8*>(&v), sizeof v);
      umockdev_ioctl_client_complete(client, 0, 0);
      umockdev_ioctl_data_unref(caps);
      break;
    }
    case USBDEVFS_GETDRIVER: {
      // Another process's claim shows up as the driver "usbfs" and takes precedence over a bound
      // kernel driver. With neither, ENODATA says that the interface has no driver.
      const char* driver = d.held_elsewhere ? "usbfs" : d.driver_bound ? "vr520_kernel" : nullptr;
      if (driver == nullptr) {
        umockdev_ioctl_client_complete(client, -1, ENODATA);
        break;
      }
      UMockdevIoctlData* gd = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_getdriver), nullptr);
      usbdevfs_getdriver value{};
      std::memcpy(&value, gd->data, sizeof value);
      std::snprintf(value.driver, sizeof value.driver, "%s", driver);
      umockdev_ioctl_data_update(gd, 0, reinterpret_cast<guint8*>(&value), sizeof value);
      umockdev_ioctl_client_complete(client, 0, 0);
      umockdev_ioctl_data_unref(gd);
      break;
    }
    case USBDEVFS_IOCTL: {
      UMockdevIoctlData* cmd = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_ioctl), nullptr);
      usbdevfs_ioctl value{};
      std::memcpy(&value, cmd->data, sizeof value);
      umockdev_ioctl_data_unref(cmd);
      // This request wraps another one for the interface's driver, and detaching is the one
      // supported. After it succeeds the driver stays unbound until bind_kernel_driver() is called
      // again.
      if (value.ioctl_code != static_cast<int>(USBDEVFS_DISCONNECT)) {
        umockdev_ioctl_client_complete(client, -1, ENOTTY);
      } else if (!d.driver_bound) {
        umockdev_ioctl_client_complete(client, -1, ENODATA);
      } else if (!d.driver_detachable) {
        umockdev_ioctl_client_complete(client, -1, EPERM);
      } else {
        d.driver_bound = false;
        umockdev_ioctl_client_complete(client, 0, 0);
      }
      break;
    }
    case USBDEVFS_DISCONNECT_CLAIM:
    case USBDEVFS_CLAIMINTERFACE:
      // Both requests get the same answer, so a bound driver has to be detached through the
      // USBDEVFS_IOCTL case before a claim can succeed.
      if (d.held_elsewhere || d.driver_bound) {
        umockdev_ioctl_client_complete(client, -1, EBUSY);
      } else {
        d.counters.claimed = true;
        ++d.counters.claims;
        umockdev_ioctl_client_complete(client, 0, 0);
      }
      break;
    case USBDEVFS_RELEASEINTERFACE:
      d.counters.claimed = false;
      ++d.counters.releases;
      umockdev_ioctl_client_complete(client, 0, 0);
      break;
    case USBDEVFS_CLEAR_HALT: {
      UMockdevIoctlData* ep = umockdev_ioctl_data_resolve(arg, 0, sizeof(unsigned), nullptr);
      unsigned endpoint = 0;
      std::memcpy(&endpoint, ep->data, sizeof endpoint);
      umockdev_ioctl_data_unref(ep);
      d.stalled.erase(static_cast<std::uint8_t>(endpoint));
      ++d.counters.clear_halts;
      umockdev_ioctl_client_complete(client, 0, 0);
      break;
    }
    case USBDEVFS_RESET:
    case USBDEVFS_RESETEP:
    case USBDEVFS_SETINTERFACE:
    case USBDEVFS_SETCONFIGURATION:
      umockdev_ioctl_client_complete(client, 0, 0);
      break;
    case USBDEVFS_SUBMITURB:
      handled = submit(d, client, arg);
      break;
    case USBDEVFS_REAPURB:
    case USBDEVFS_REAPURBNDELAY:
      handled = reap(d, client, arg);
      break;
    case USBDEVFS_DISCARDURB: {
      // The argument is the client's own URB address, which is compared with the address
      // remembered for each queued URB. One that has already finished or been discarded gives
      // EINVAL, and the client then just reaps it.
      const gulong address = reinterpret_cast<gulong>(*reinterpret_cast<void**>(arg->data));
      auto it = std::find_if(d.urbs.begin(), d.urbs.end(),
                             [&](const Urb& u) { return u.urb->client_addr == address; });
      if (it != d.urbs.end() && !it->done && !it->discarded) {
        it->discarded = true;
        umockdev_ioctl_client_complete(client, 0, 0);
      } else {
        umockdev_ioctl_client_complete(client, -1, EINVAL);
      }
      break;
    }
    default:
      umockdev_ioctl_client_complete(client, -1, ENOTTY);
      break;
  }
  // Submitting, reaping, discarding and clearing a halt can each change what is reapable, so the
  // FIFO is brought up to date after whichever request ran, before the lock is released.
  settle(d);
  return handled;
}

UsbTestbed::UsbTestbed() : impl_(std::make_unique<Impl>()) {
  const char* preload = std::getenv("LD_PRELOAD");
  // Without the preload library, paths under /dev and /sys would reach the machine's real devices,
  // so this is checked before anything is created. A substring is enough because the variable may
  // hold a full path or several libraries.
  if (preload == nullptr || std::strstr(preload, "libumockdev-preload") == nullptr)
    throw std::runtime_error("not under umockdev's preload library: run through umockdev-wrapper");
  impl_->testbed = umockdev_testbed_new();
  gchar* root = umockdev_testbed_get_root_dir(impl_->testbed);
  impl_->root = root;
  g_free(root);
  // libusb looks for the usbfs directory even on an empty bus.
  g_mkdir_with_parents((impl_->root + "/dev/bus/usb").c_str(), 0755);
}

UsbTestbed::~UsbTestbed() {
  // Devices still present leave the regular way, with their URBs returned and a remove event sent,
  // while the testbed object still exists.
  for (std::size_t i = 0; i < impl_->devices.size(); ++i)
    if (!impl_->devices[i]->unplugged) unplug(static_cast<int>(i));
  for (auto& d : impl_->devices) {
    if (d->fifo >= 0) ::close(d->fifo);
    if (d->handler != nullptr) g_object_unref(d->handler);
  }
  g_object_unref(impl_->testbed);
  // The worker's last callbacks ran under the lock: taking it once orders
  // them before the records go.
  std::lock_guard<std::mutex> hold(impl_->lock);
}

int UsbTestbed::plug(const UsbDeviceModel& model, UsbFunction function) {
  return impl_->add(model, std::move(function), true);
}

int UsbTestbed::plug_described(const UsbDeviceModel& model) { return impl_->add(model, {}, false); }

// Builds the record, attaches the handler before the node exists, then adds the sysfs entry.
// Without handled, the device is merely described: it can be enumerated, but has neither handler
// nor FIFO. The speed attribute follows from the packet size, 480 from 512 bytes up and 12 below.
int UsbTestbed::Impl::add(const UsbDeviceModel& model, UsbFunction function, bool handled) {
  auto d = std::make_unique<Device>();
  d->model = model;
  d->function = std::move(function);
  // Bus 1, address 4 gives /dev/bus/usb/001/004 here and 1-4 as the sysfs name. The N: line of the
  // description wants the path without "/dev/", hence the node + 5 there.
  char node[64];
  std::snprintf(node, sizeof node, "/dev/bus/usb/%03d/%03d", model.bus, model.address);
  d->node = node;
  d->real_node = root + node;
  const int number = static_cast<int>(devices.size());
  char sysname[32];
  // Named by its place, so a replug reuses the names of the last one.
  std::snprintf(sysname, sizeof sysname, "%d-%d", model.bus, model.address);

  if (handled) {
    d->handler = umockdev_ioctl_base_new();
    // Owned by the device record, which outlives the handler's last call:
    // GLib may drop the handler's last reference on its own thread.
    d->context = std::make_shared<HandlerContext>(this, d.get());
    HandlerContext* context = static_cast<HandlerContext*>(d->context.get());
    g_signal_connect(d->handler, "handle-ioctl", G_CALLBACK(on_ioctl), context);
    g_signal_connect(d->handler, "client-connected", G_CALLBACK(on_connected), context);
    g_signal_connect(d->handler, "client-vanished", G_CALLBACK(on_vanished), context);
    if (!umockdev_testbed_attach_ioctl(testbed, node, d->handler, nullptr))
      throw std::runtime_error("umockdev_testbed_attach_ioctl failed");
  }

  // The node is made by the add below; it is replaced by a FIFO before the
  // uevent can reach anybody's hot-plug handler, so libusb never opens the
  // plain file.
  const std::string description =
      "P: /devices/pci0000:00/usb" + std::to_string(model.bus) + "/" + sysname + "\n" +
      "N: " + std::string(node + 5) + "\n" +
      "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DRIVER=usb\n" +
      "E: DEVNAME=" + node + "\n" +
      "E: BUSNUM=" + std::to_string(model.bus) + "\nE: DEVNUM=" + std::to_string(model.address) + "\n" +
      "A: busnum=" + std::to_string(model.bus) + "\\n\n" +
      "A: devnum=" + std::to_string(model.address) + "\\n\n" +
      "A: bConfigurationValue=1\\n\n" +
      "A: speed=" + (model.packet_size >= 512 ? "480" : "12") + "\\n\n" +
      "A: serial=" + model.serial + "\\n\n" +
      "H: descriptors=" + hex(descriptors(model)) + "\n";
  {
    std::lock_guard<std::mutex> hold(lock);
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(testbed, description.c_str(), &error)) {
      std::string message = error ? error->message : "umockdev_testbed_add_from_string failed";
      g_clear_error(&error);
      throw std::runtime_error(message);
    }
    d->syspath = "/sys/devices/pci0000:00/usb" + std::to_string(model.bus) + "/" + sysname;
    if (handled) {
      ::unlink(d->real_node.c_str());
      if (::mkfifo(d->real_node.c_str(), 0666) != 0) throw std::runtime_error("mkfifo failed");
      // On Linux, opening a FIFO for both reading and writing does not wait for a peer, and it
      // gives set_reapable() one descriptor to fill and drain. O_NONBLOCK keeps a full or empty
      // pipe from hanging a thread that holds the lock.
      d->fifo = ::open(d->real_node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
      if (d->fifo < 0) throw std::runtime_error("cannot open the node FIFO");
      ::fcntl(d->fifo, F_SETPIPE_SZ, fifo_bytes);
      // A new FIFO is empty and so polls writable. Saying so first makes the next call really
      // write its page; with the default false it would return early and the client would see
      // something to reap.
      d->reapable = true;
      set_reapable(*d, false);
    }
  }
  // Moves the owning pointer, not the Device, so the address stored in HandlerContext stays good,
  // also when the vector grows.
  devices.push_back(std::move(d));
  return number;
}

// A second call does nothing. The lock is released before the umockdev calls because the worker
// needs it to answer the reaps that the client makes on learning of the removal.
void UsbTestbed::unplug(int device) {
  Device& d = *impl_->devices.at(static_cast<std::size_t>(device));
  {
    std::lock_guard<std::mutex> hold(impl_->lock);
    if (d.unplugged) return;
    d.unplugged = true;
    d.in_packets.clear();
    impl_->settle(d);
  }
  // Order matters: libusb learns of the removal from the uevent, but only
  // a pending reap ends a transfer in flight, so the URBs go back first.
  umockdev_testbed_uevent(impl_->testbed, d.syspath.c_str(), "remove");
  umockdev_testbed_remove_device(impl_->testbed, d.syspath.c_str());
  ::unlink(d.real_node.c_str());
  // Frees the node's name for a device plugged in later.
  if (d.handler != nullptr) umockdev_testbed_detach_ioctl(impl_->testbed, d.node.c_str(), nullptr);
  {
    std::lock_guard<std::mutex> hold(impl_->lock);
    if (d.fifo >= 0) ::close(d.fifo);
    d.fifo = -1;
    // Drops whatever the function captured. As submit() calls it under this same lock, no call is
    // running once this is done, and an instrument it refers to may be destroyed after unplug()
    // returns.
    d.function = nullptr;
  }
  if (d.handler != nullptr) g_object_unref(d.handler);
  d.handler = nullptr;
  // Denials are kept by path, so one left behind would hit the next device plugged in at this
  // address.
  deny_open(device, false);
}

// Reads already waiting fail with -EPIPE at once through settle(). A halt on the write endpoint
// affects later writes.
void UsbTestbed::stall(int device, std::uint8_t endpoint) {
  Device& d = *impl_->devices.at(static_cast<std::size_t>(device));
  std::lock_guard<std::mutex> hold(impl_->lock);
  d.stalled.insert(endpoint);
  impl_->settle(d);
}

void UsbTestbed::hold_elsewhere(int device, bool held) {
  std::lock_guard<std::mutex> hold(impl_->lock);
  impl_->devices.at(static_cast<std::size_t>(device))->held_elsewhere = held;
}

// Affects requests from now on; an interface already claimed stays claimed. With detachable false,
// a detach fails with EPERM and the claim keeps failing with EBUSY.
void UsbTestbed::bind_kernel_driver(int device, bool detachable) {
  std::lock_guard<std::mutex> hold(impl_->lock);
  Device& d = *impl_->devices.at(static_cast<std::size_t>(device));
  d.driver_bound = true;
  d.driver_detachable = detachable;
}

void UsbTestbed::deny_open(int device, bool denied) {
  const std::string& node = impl_->devices.at(static_cast<std::size_t>(device))->node;
  std::lock_guard<std::mutex> hold(denied_lock);
  if (denied) denied_paths().insert(node);
  else denied_paths().erase(node);
}

// Also throws away packets not yet read, so a test gets silence from this point on; unmuting does
// not bring them back.
void UsbTestbed::mute(int device, bool muted) {
  std::lock_guard<std::mutex> hold(impl_->lock);
  Device& d = *impl_->devices.at(static_cast<std::size_t>(device));
  d.muted = muted;
  if (muted) d.in_packets.clear();
}

void UsbTestbed::block_writes(int device, bool blocked) {
  std::lock_guard<std::mutex> hold(impl_->lock);
  impl_->devices.at(static_cast<std::size_t>(device))->writes_blocked = blocked;
}

UsbDeviceCounters UsbTestbed::counters(int device) const {
  std::lock_guard<std::mutex> hold(impl_->lock);
  return impl_->devices.at(static_cast<std::size_t>(device))->counters;
}

std::string UsbTestbed::root_dir() const { return impl_->root; }

std::string UsbTestbed::node_path(int device) const {
  return impl_->devices.at(static_cast<std::size_t>(device))->node;
}

// Keeps a reference, not a copy: the instrument must live until the device is unplugged. A write
// it refuses yields an empty answer, for which submit() queues no packet, leaving the client's
// read pending.
UsbFunction usb_function_of(Transport& instrument) {
  return [&instrument](std::span<const std::uint8_t> out) {
    Bytes answer;
    if (instrument.write(pipe_out, out.data(), static_cast<int>(out.size()), 1000) <= 0) return answer;
    std::uint8_t chunk[8192];
    // The emulator hands over what it has at once; with time-out 0 it never
    // waits on the worker thread.
    for (int n; (n = instrument.read(pipe_in, chunk, sizeof chunk, 0)) > 0;)
      answer.insert(answer.end(), chunk, chunk + n);
    return answer;
  };
}

int open_descriptor_count() {
  int count = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (dirent* e = ::readdir(dir))
      if (e->d_name[0] != '.') ++count;
    ::closedir(dir);
    // With descriptors 0, 1 and 2 open, the listing also shows the one opendir() made, so 4 is
    // counted and 3 returned.
    --count;  // the directory's own
  }
  return count;
}

// Counts links that point below the testbed's node directory. The testbed's own FIFO descriptors
// match as well, one for each device plugged with a handler, so a test should compare against a
// count taken beforehand.
int open_node_descriptors(const UsbTestbed& bed) {
  const std::string nodes = bed.root_dir() + "/dev/bus/usb/";
  int count = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (dirent* e = ::readdir(dir)) {
      char target[4096];
      const std::string link = std::string("/proc/self/fd/") + e->d_name;
      // readlink() adds no terminator, so the length it returns bounds the string. For "." and
      // "..", which are not links, it fails and they are not counted.
      const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
      if (n > 0 && std::string(target, static_cast<std::size_t>(n)).rfind(nodes, 0) == 0) ++count;
    }
    ::closedir(dir);
  }
  return count;
}

std::size_t heap_in_use() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || VR_HAS_SANITIZER
  return __sanitizer_get_current_allocated_bytes();
#else
  // Bytes in blocks currently handed out by malloc's arenas; large blocks that it maps separately
  // are tallied in another field.
  return mallinfo2().uordblks;
#endif
}

}  // namespace vr::testing

// open() as the kernel answers a user without access to a node: EACCES for
// the paths deny_open() named, else the next open (umockdev's, which maps
// /dev and /sys into the testbed).
extern "C" int open(const char* path, int flags, ...) {
  mode_t mode = 0;
  // The third argument exists only when a file may be created, so it is read just for these flags.
  // Otherwise mode stays 0 and the next open() ignores it.
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
  }
  if (vr::testing::open_denied(path)) {
    errno = EACCES;
    return -1;
  }
  using OpenFn = int (*)(const char*, int, ...);
  // RTLD_NEXT finds the definition after this one in the library search order; a plain lookup
  // could return this function and recurse forever. The result is kept, so the search runs once.
  static OpenFn next = reinterpret_cast<OpenFn>(dlsym(RTLD_NEXT, "open"));
  return next(path, flags, mode);
}

// The fortified form callers compiled with _FORTIFY_SOURCE use.
extern "C" int __open_2(const char* path, int flags) {
  if (vr::testing::open_denied(path)) {
    errno = EACCES;
    return -1;
  }
  using Open2Fn = int (*)(const char*, int);
  static Open2Fn next = reinterpret_cast<Open2Fn>(dlsym(RTLD_NEXT, "__open_2"));
  return next(path, flags);
}
