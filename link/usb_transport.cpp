/*
 * Finds, opens and claims the instrument through libusb and moves the link's bulk transfers over
 * it. write and read both start with ensure_open, which tries the matching devices in order and
 * records a refusal or absence in the link status. An error that makes the handle useless leads to
 * lost_device, which closes it and searches again within the same call. Failed or empty transfers
 * are counted across such reopenings until a read brings a byte or a search opens nothing.
 * Hot-plug arrivals reach the link's thread through an atomic count and a clock that they wake.
 */
#include "link/usb_transport.h"

#include <libusb.h>
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>

namespace vr {
namespace {

constexpr int usb_interface = 0;
constexpr std::uint8_t instrument_interface_class = 0xff;

// Errors after which the handle is useless: close it and search again.
bool device_lost(int error) {
  // Time-out, stall, overflow and interruption leave the handle usable. Any other code counts as a
  // loss, even 0, so callers must rule out success first.
  switch (error) {
    case LIBUSB_ERROR_TIMEOUT:
    case LIBUSB_ERROR_PIPE:
    case LIBUSB_ERROR_OVERFLOW:
    case LIBUSB_ERROR_INTERRUPTED:
      return false;
    default:
      return true;
  }
}

// Gives PacketReader the bulk IN endpoint, turning libusb's codes into the four outcomes ok, timed
// out, failed and gone.
class UsbBulkIn final : public BulkIn {
 public:
  explicit UsbBulkIn(libusb_device_handle* handle) : handle_(handle) {}

  BulkResult bulk_read(std::uint8_t* buffer, int length, int timeout_ms) override {
    int transferred = 0;
    // libusb takes a time-out of 0 as no limit, so at least 1 ms is passed.
    int rc = libusb_bulk_transfer(handle_, usb_endpoint_in, buffer, length, &transferred,
                                  static_cast<unsigned>(std::max(timeout_ms, 1)));
    // Kept aside because the returned status does not say which libusb error it was, and read()
    // names it in its message.
    error = rc;
    if (rc == 0) return {BulkStatus::ok, transferred};
    // Bytes may have moved before the time-out, so their count is passed on with it.
    if (rc == LIBUSB_ERROR_TIMEOUT) return {BulkStatus::timed_out, transferred};
    // A stall lasts until the halt is cleared; without this, later reads would fail the same way.
    if (rc == LIBUSB_ERROR_PIPE) libusb_clear_halt(handle_, usb_endpoint_in);
    return {device_lost(rc) ? BulkStatus::gone : BulkStatus::failed, transferred};
  }

  int error = 0;  // of the last transfer

 private:
  // Borrowed from UsbTransport, which closes it.
  libusb_device_handle* handle_;
};

// A vendor-specific interface with the instrument's two bulk endpoints.
bool instrument_class(libusb_device* device) {
  libusb_config_descriptor* config = nullptr;
  // An unconfigured device has no active configuration, so its first one is read instead.
  if (libusb_get_active_config_descriptor(device, &config) != 0 &&
      libusb_get_config_descriptor(device, 0, &config) != 0)
    return false;
  bool found = false;
  for (int i = 0; i < config->bNumInterfaces && !found; ++i) {
    const libusb_interface& interface = config->interface[i];
    for (int a = 0; a < interface.num_altsetting && !found; ++a) {
      const libusb_interface_descriptor& alt = interface.altsetting[a];
      if (alt.bInterfaceClass != instrument_interface_class) continue;
      // Both endpoints must be in the same alternate setting; one in each of two settings does not
      // count.
      bool in = false, out = false;
      for (int e = 0; e < alt.bNumEndpoints; ++e) {
        const libusb_endpoint_descriptor& ep = alt.endpoint[e];
        // The low two bits of bmAttributes hold the transfer type.
        if ((ep.bmAttributes & 3) != LIBUSB_TRANSFER_TYPE_BULK) continue;
        in = in || ep.bEndpointAddress == usb_endpoint_in;
        out = out || ep.bEndpointAddress == usb_endpoint_out;
      }
      found = in && out;
    }
  }
  // libusb allocated the descriptor, so the loops end through `found` rather than by a return that
  // would leak it.
  libusb_free_config_descriptor(config);
  return found;
}

// An empty result means either that the device has no serial number (index 0) or that it could not
// be read; callers cannot tell which.
std::string serial_of(libusb_device_handle* handle, const libusb_device_descriptor& d) {
  if (d.iSerialNumber == 0) return {};
  unsigned char text[128] = {};
  int n = libusb_get_string_descriptor_ascii(handle, d.iSerialNumber, text, sizeof text - 1);
  return n > 0 ? std::string(reinterpret_cast<char*>(text), static_cast<std::size_t>(n)) : std::string();
}

std::string place(libusb_device* device) {
  char text[96];
  libusb_device_descriptor d{};
  libusb_get_device_descriptor(device, &d);
  std::snprintf(text, sizeof text, "%03d/%03d (%04x:%04x)", libusb_get_bus_number(device),
                libusb_get_device_address(device), d.idVendor, d.idProduct);
  return text;
}

const char permission_hint[] =
    "install the udev rule packaging/60-vr520-panel.rules and replug the instrument "
    "(README, section \"USB permissions\")";

// Owns one listing of the devices; it is not copyable, since two owners would free the list twice.
struct DeviceList {
  libusb_device** devices = nullptr;
  ssize_t count = 0;
  explicit DeviceList(libusb_context* context) {
    count = libusb_get_device_list(context, &devices);
    // libusb reports an error as a negative count. With 0 the loops do not run, so a failed
    // listing looks like no devices.
    if (count < 0) count = 0;
  }
  ~DeviceList() {
    // The 1 also drops the list's reference to each device, so pointers taken from the list are
    // good only while this object lives, unless an open handle keeps the device.
    if (devices != nullptr) libusb_free_device_list(devices, 1);
  }
  DeviceList(const DeviceList&) = delete;
  DeviceList& operator=(const DeviceList&) = delete;
};

// With `open_each`, each is opened for its serial number and to learn
// whether this user may open it; without, only the descriptors libusb
// already holds are read.
void collect_instruments(libusb_context* context, std::vector<UsbInstrumentInfo>& out, bool open_each) {
  // Results are appended to `out`, which is then sorted as a whole; a caller that scans twice must
  // clear it first or get duplicates.
  DeviceList list(context);
  for (ssize_t i = 0; i < list.count; ++i) {
    libusb_device* device = list.devices[i];
    if (!instrument_class(device)) continue;
    UsbInstrumentInfo info;
    libusb_device_descriptor d{};
    libusb_get_device_descriptor(device, &d);
    info.bus = libusb_get_bus_number(device);
    info.address = libusb_get_device_address(device);
    info.vendor = d.idVendor;
    info.product = d.idProduct;
    if (!open_each) {
      out.push_back(std::move(info));
      continue;
    }
    libusb_device_handle* handle = nullptr;
    const int rc = libusb_open(device, &handle);
    if (rc == 0) {
      info.can_open = true;
      info.serial = serial_of(handle, d);
      libusb_close(handle);
    } else {
      // A device that cannot be opened is still listed, with the reason in place of its serial
      // number.
      info.problem = rc == LIBUSB_ERROR_ACCESS ? "permission denied" : libusb_error_name(rc);
    }
    out.push_back(std::move(info));
  }
  std::sort(out.begin(), out.end(), [](const UsbInstrumentInfo& a, const UsbInstrumentInfo& b) {
    return a.bus != b.bus ? a.bus < b.bus : a.address < b.address;
  });
}

int hotplug_arrived(libusb_context*, libusb_device*, libusb_hotplug_event, void* user) {
  // Runs inside libusb's event handling, where blocking libusb calls are not allowed, so it only
  // counts and wakes; the search is left to ensure_open.
  static_cast<UsbTransport*>(user)->note_arrival();
  return 0;  // stay registered
}

}  // namespace

void WakingClock::sleep_ms(std::uint32_t ms) {
  std::unique_lock<std::mutex> hold(lock_);
  // The sleep ends early only when the count moves from this value, so a spurious wake-up goes
  // back to waiting. A wake() before this point does not shorten the sleep.
  const std::uint64_t start = generation_;
  woken_.wait_for(hold, std::chrono::milliseconds(ms), [&] { return generation_ != start; });
}

void WakingClock::wake() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Changed under the lock, so a sleeper cannot test the old count and then miss the
    // notification before it starts waiting.
    ++generation_;
  }
  wakes_.fetch_add(1);
  woken_.notify_all();
}

Result<std::vector<UsbInstrumentInfo>> list_usb_instruments() {
  libusb_context* context = nullptr;
  if (const int rc = libusb_init(&context); rc != 0)
    return failure(std::string("no USB subsystem: ") + libusb_error_name(rc));
  std::vector<UsbInstrumentInfo> out;
  collect_instruments(context, out, true);
  // collect_instruments has closed its handles and freed its list by now, as must happen before
  // the context ends.
  libusb_exit(context);
  return out;
}

// Without a given status or identity the pointers lead to this object's own members, which is one
// reason it must not be copied.
UsbTransport::UsbTransport(UsbSelector selector, LinkStatus* status, UsbReport report, SharedLinkIdentity* identity)
    : selector_(std::move(selector)),
      status_(status ? status : &own_status_),
      report_(std::move(report)),
      identity_(identity ? identity : &own_identity_) {}

UsbTransport::~UsbTransport() {
  // The event thread uses the context and the callback holds `this`, so both go first; the handle
  // must then be closed before its context ends.
  stop_hotplug();
  close_device();
  if (context_ != nullptr) libusb_exit(context_);
}

void UsbTransport::note(LinkCause cause, std::string text) {
  // Any other cause ends the no-answer state; try_open reads this flag to decide whether opening
  // clears the status.
  unanswered_said_ = cause == LinkCause::no_answer;
  const bool changed = status_->set(cause, text);
  // The report function hears only of what set() calls a change, and never of a cleared cause.
  if (changed && cause != LinkCause::none && report_) report_(text);
}

void UsbTransport::unanswered(const std::string& why) {
  // With no device open the run does not grow, as ensure_open has already said why. With a limit
  // of 3, two calls return here and the third sets the status.
  if (handle_ == nullptr || ++unanswered_ < usb_unanswered_limit) return;
  note(LinkCause::no_answer, "USB device " + place(libusb_get_device(handle_)) + " was opened but does not answer (" + why +
                                 "); replug it, and check that this id is the instrument's (--usb chooses another)");
}

void UsbTransport::answered() {
  // Reached only when bytes were read. A successful write leaves the count alone, so a device that
  // takes requests but sends nothing back still reaches the limit.
  unanswered_ = 0;
  if (unanswered_said_) note(LinkCause::none, {});
}

void UsbTransport::note_arrival() {
  // Counted before the wake, so a link thread that wakes finds the new count and searches.
  arrivals_.fetch_add(1);
  if (wake_ != nullptr) wake_->wake();
}

bool UsbTransport::start_hotplug(WakingClock& wake) {
  // A second call changes nothing and keeps the first clock.
  if (hotplug_thread_.joinable()) return true;
  if (!libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG)) return false;
  if (context_ == nullptr && libusb_init(&context_) != 0) {
    context_ = nullptr;
    return false;
  }
  // Set before the registration, because the callback may run as soon as it is registered. The
  // clock must outlive the hot-plug registration.
  wake_ = &wake;
  // Every arrival: a selector by place or serial may match any ids.
  const bool by_id = selector_.serial.empty() && !selector_.bus;
  if (libusb_hotplug_register_callback(
          context_, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED, LIBUSB_HOTPLUG_NO_FLAGS,
          by_id ? selector_.vendor : LIBUSB_HOTPLUG_MATCH_ANY,
          by_id ? selector_.product : LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
          &hotplug_arrived, this, &hotplug_handle_) != LIBUSB_SUCCESS)
    return false;
  hotplug_registered_ = true;
  hotplug_thread_ = std::thread([this] {
    // Sleeps in poll() on libusb's descriptors: no time spent without events.
    while (hotplug_stop_.load() == 0) {
      // The one-second limit makes the loop look at the stop flag again even without an event.
      timeval tv{1, 0};
      libusb_handle_events_timeout_completed(context_, &tv, nullptr);
    }
  });
  pthread_setname_np(hotplug_thread_.native_handle(), "vr-hotplug");
  return true;
}

void UsbTransport::stop_hotplug() {
  if (hotplug_thread_.joinable()) {
    hotplug_stop_.store(1);
    // The flag is set first, so the thread sees it when this interrupt ends its wait, and the join
    // need not last up to a second.
    libusb_interrupt_event_handler(context_);
    hotplug_thread_.join();
  }
  if (hotplug_registered_) {
    libusb_hotplug_deregister_callback(context_, hotplug_handle_);
    hotplug_registered_ = false;
  }
}

// Tries one candidate. Only on `opened` does the handle pass to handle_; each later failure closes
// it before returning.
UsbTransport::Attempt UsbTransport::try_open(libusb_device* device, LinkCause& cause, std::string& why) {
  libusb_device_handle* handle = nullptr;
  if (const int rc = libusb_open(device, &handle); rc != 0) {
    // Gone between the listing and the open: as if it had not been listed.
    if (rc == LIBUSB_ERROR_NO_DEVICE) return Attempt::not_this_one;
    if (rc == LIBUSB_ERROR_ACCESS) {
      cause = LinkCause::permission_denied;
      why = "USB device " + place(device) + ": permission denied; " + permission_hint;
    } else {
      cause = LinkCause::io_error;
      why = "USB device " + place(device) + " cannot be opened: " + libusb_error_name(rc);
    }
    return Attempt::refused;
  }
  libusb_device_descriptor d{};
  libusb_get_device_descriptor(device, &d);
  // Read on every open: it names this panel's instrument to remote clients.
  const std::string serial = serial_of(handle, d);
  // An unreadable serial number comes back empty, so it differs from the one asked for and the
  // search moves on without a refusal.
  if (!selector_.serial.empty() && serial != selector_.serial) {
    libusb_close(handle);
    return Attempt::not_this_one;
  }
  bool driver_stays = false;
  // A failed detach does not end the attempt: the claim decides, and driver_stays only chooses the
  // explanation if that fails too.
  if (libusb_kernel_driver_active(handle, usb_interface) == 1)
    driver_stays = libusb_detach_kernel_driver(handle, usb_interface) != 0;
  if (const int rc = libusb_claim_interface(handle, usb_interface); rc != 0) {
    if (driver_stays) {
      cause = LinkCause::kernel_driver;
      why = "USB device " + place(device) + ": a kernel driver holds its interface and cannot be detached";
    } else if (rc == LIBUSB_ERROR_BUSY) {
      cause = LinkCause::busy;
      why = "USB device " + place(device) + " is in use by another program";
    } else {
      cause = LinkCause::io_error;
      why = "USB device " + place(device) + ": cannot claim its interface: " + libusb_error_name(rc);
    }
    libusb_close(handle);
    // A device that vanished during the claim counts as not listed; ensure_open then ignores the
    // cause written above.
    return rc == LIBUSB_ERROR_NO_DEVICE ? Attempt::not_this_one : Attempt::refused;
  }
  handle_ = handle;
  // Bytes kept from an earlier connection must not pass for this one's, so the reader starts
  // afresh with this device's packet size.
  reader_.reset(libusb_get_max_packet_size(device, usb_endpoint_in));
  // Changed as a copy and set back whole, so the fields not written here survive.
  LinkIdentity identity = identity_->snapshot();
  identity.kind = LinkIdentity::Kind::usb;
  identity.bus = libusb_get_bus_number(device);
  identity.address = libusb_get_device_address(device);
  identity.serial = serial;
  identity_->set(std::move(identity));
  // Reopened after a failure: what it did not answer is still true.
  if (!unanswered_said_) note(LinkCause::none, {});
  return Attempt::opened;
}

bool UsbTransport::ensure_open() {
  if (handle_ != nullptr) return true;
  // Without a USB subsystem the context cannot be made; try again on a
  // later call rather than fail for good.
  if (context_ == nullptr && libusb_init(&context_) != 0) {
    context_ = nullptr;
    note(LinkCause::no_device, "no USB subsystem");
    return false;
  }
  // With hot-plug events there is nothing new to find until one arrives,
  // unless the device is there and something else stood in the way.
  const std::uint32_t arrivals = arrivals_.load();
  if (hotplug_thread_.joinable() && searched_ && arrivals == arrivals_seen_ &&
      status_->snapshot().cause == LinkCause::no_device)
    return false;
  // The count was read before the listing, so a device arriving during the search still differs
  // from it and the next call searches again.
  arrivals_seen_ = arrivals;
  searched_ = true;

  // The first device that refused, said only when no other one opens (a
  // serial number cannot be read from a device this user may not open).
  LinkCause refusal = LinkCause::none;
  std::string refusal_text;
  {
    DeviceList list(context_);
    // The lowest bus and address first, so "the first device" is the same
    // one on every search.
    std::vector<libusb_device*> candidates;
    for (ssize_t i = 0; i < list.count; ++i) {
      libusb_device* device = list.devices[i];
      libusb_device_descriptor d{};
      if (libusb_get_device_descriptor(device, &d) != 0) continue;
      bool candidate;
      // A selector with a bus must have an address too, as parse_usb_selector ensures, because
      // both are dereferenced here.
      if (selector_.bus)
        candidate = libusb_get_bus_number(device) == *selector_.bus &&
                    libusb_get_device_address(device) == *selector_.address;
      else if (!selector_.serial.empty())
        candidate = instrument_class(device);
      else
        candidate = d.idVendor == selector_.vendor && d.idProduct == selector_.product;
      if (candidate) candidates.push_back(device);
    }
    std::sort(candidates.begin(), candidates.end(), [](libusb_device* a, libusb_device* b) {
      // An address is below 256, so the bus decides first: 001/004 gives 260 and 002/001 gives
      // 513.
      const int ka = libusb_get_bus_number(a) * 256 + libusb_get_device_address(a);
      const int kb = libusb_get_bus_number(b) * 256 + libusb_get_device_address(b);
      return ka < kb;
    });
    for (libusb_device* device : candidates) {
      LinkCause cause = LinkCause::none;
      std::string why;
      const Attempt attempt = try_open(device, cause, why);
      // The listing is freed on return; the open handle holds its own reference to the device.
      if (attempt == Attempt::opened) return true;
      if (attempt == Attempt::refused && refusal == LinkCause::none) {
        refusal = cause;
        refusal_text = std::move(why);
      }
    }
  }
  // Nothing is open, so the next device starts a new run. A successful reopening returned above
  // and keeps the count.
  unanswered_ = 0;
  if (refusal != LinkCause::none) note(refusal, refusal_text);
  else note(LinkCause::no_device, absent_text());
  return false;
}

// Which instrument-class devices there are instead, with their serial
// numbers. Reading a serial opens the device, so it is done again only
// when the devices present change, not on every retry.
std::string UsbTransport::absent_text() {
  std::vector<UsbInstrumentInfo> present;
  collect_instruments(context_, present, false);
  std::vector<std::pair<int, int>> places;
  for (const UsbInstrumentInfo& p : present) places.emplace_back(p.bus, p.address);
  // Both lists come sorted from collect_instruments, so the same devices compare equal in whatever
  // order libusb listed them.
  if (absent_text_.empty() || places != absent_places_) {
    absent_places_ = std::move(places);
    present.clear();
    collect_instruments(context_, present, true);
    std::string text = "no USB device " + describe(selector_) + "; ";
    if (present.empty()) {
      text += "no instrument-class device is present";
    } else {
      text += "instrument-class devices present:";
      for (const UsbInstrumentInfo& p : present) {
        char one[80];
        std::snprintf(one, sizeof one, " %03d/%03d %04x:%04x", p.bus, p.address, p.vendor, p.product);
        text += one;
        if (!p.serial.empty()) text += " serial " + p.serial;
      }
    }
    absent_text_ = std::move(text);
  }
  return absent_text_;
}

// Closed at once, and searched for again, so that the status says what
// is there now (and a device back already is open for the next call).
void UsbTransport::lost_device() {
  close_device();
  searched_ = false;
  // The failed transfer is not repeated on the reopened device; the caller returns 0 and the
  // link's next call uses the new handle.
  ensure_open();
}

void UsbTransport::close_device() {
  if (handle_ == nullptr) return;
  // Also reached when the device has gone; the result is ignored because the handle is given up
  // either way.
  libusb_release_interface(handle_, usb_interface);
  libusb_close(handle_);
  handle_ = nullptr;
}

int UsbTransport::write(int pipe, const std::uint8_t* buffer, int length, int timeout_ms) {
  // A time-out of 0 is refused here, since libusb would take it as no limit.
  if (pipe != pipe_out || buffer == nullptr || length <= 0 || timeout_ms <= 0) return 0;
  if (!ensure_open()) return 0;
  // A new request makes whatever is left of the last answer stale.
  reader_.reset(reader_.packet_size());
  int transferred = 0;
  // libusb takes a non-const buffer for both directions; an OUT transfer
  // only reads it.
  int rc = libusb_bulk_transfer(handle_, usb_endpoint_out, const_cast<std::uint8_t*>(buffer), length,
                                &transferred, static_cast<unsigned>(timeout_ms));
  if (rc == LIBUSB_ERROR_PIPE) libusb_clear_halt(handle_, usb_endpoint_out);
  if (rc != 0 && device_lost(rc)) {
    lost_device();
    // Called after the reopening on purpose: the failure counts only if lost_device got a device
    // back.
    unanswered(libusb_error_name(rc));
    return 0;
  }
  // A partial transfer does not count as a failure: 100 of 512 bytes sent before the time-out
  // returns 100 and leaves the run as it was.
  if (transferred <= 0)
    unanswered(rc == LIBUSB_ERROR_TIMEOUT ? "no answer within the time-out" : libusb_error_name(rc));
  return std::clamp(transferred, 0, length);
}

int UsbTransport::read(int pipe, std::uint8_t* buffer, int length, int timeout_ms) {
  if (pipe != pipe_in || buffer == nullptr || length <= 0 || timeout_ms <= 0) return 0;
  if (!ensure_open()) return 0;
  UsbBulkIn endpoint(handle_);
  PacketReader::Result r = reader_.read(endpoint, clock_, buffer, length, timeout_ms);
  if (r.gone) {
    lost_device();
    // `endpoint` still holds the error from the old handle, so the message names what ended the
    // transfer, not the reopening.
    unanswered(libusb_error_name(endpoint.error));
    return 0;
  }
  // No bytes and no libusb error is worded as a time-out too.
  if (r.bytes > 0) answered();
  else unanswered(endpoint.error == 0 || endpoint.error == LIBUSB_ERROR_TIMEOUT ? "no answer within the time-out"
                                                                                : libusb_error_name(endpoint.error));
  return r.bytes;
}

}  // namespace vr
