#include "link/usb_transport.h"

#include <libusb.h>

#include <algorithm>

namespace vr {
namespace {

constexpr int usb_interface = 0;

// Errors after which the handle is useless: close it and search again.
bool device_lost(int error) {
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

class UsbBulkIn final : public BulkIn {
 public:
  explicit UsbBulkIn(libusb_device_handle* handle) : handle_(handle) {}

  BulkResult bulk_read(std::uint8_t* buffer, int length, int timeout_ms) override {
    int transferred = 0;
    int rc = libusb_bulk_transfer(handle_, usb_endpoint_in, buffer, length, &transferred,
                                  static_cast<unsigned>(std::max(timeout_ms, 1)));
    if (rc == 0) return {BulkStatus::ok, transferred};
    if (rc == LIBUSB_ERROR_TIMEOUT) return {BulkStatus::timed_out, transferred};
    if (rc == LIBUSB_ERROR_PIPE) libusb_clear_halt(handle_, usb_endpoint_in);
    return {device_lost(rc) ? BulkStatus::gone : BulkStatus::failed, transferred};
  }

 private:
  libusb_device_handle* handle_;
};

}  // namespace

UsbTransport::UsbTransport(std::uint16_t vendor_id, std::uint16_t product_id)
    : vendor_id_(vendor_id), product_id_(product_id) {}

UsbTransport::~UsbTransport() {
  close_device();
  if (context_ != nullptr) libusb_exit(context_);
}

bool UsbTransport::ensure_open() {
  if (handle_ != nullptr) return true;
  // Without a USB subsystem the context cannot be made; try again on a
  // later call rather than fail for good.
  if (context_ == nullptr && libusb_init(&context_) != 0) {
    context_ = nullptr;
    return false;
  }
  libusb_device_handle* handle = libusb_open_device_with_vid_pid(context_, vendor_id_, product_id_);
  if (handle == nullptr) return false;
  if (libusb_kernel_driver_active(handle, usb_interface) == 1)
    libusb_detach_kernel_driver(handle, usb_interface);
  if (libusb_claim_interface(handle, usb_interface) != 0) {
    libusb_close(handle);
    return false;
  }
  handle_ = handle;
  reader_.reset(libusb_get_max_packet_size(libusb_get_device(handle), usb_endpoint_in));
  return true;
}

void UsbTransport::close_device() {
  if (handle_ == nullptr) return;
  libusb_release_interface(handle_, usb_interface);
  libusb_close(handle_);
  handle_ = nullptr;
}

int UsbTransport::write(int pipe, const std::uint8_t* buffer, int length, int timeout_ms) {
  if (pipe != pipe_out || buffer == nullptr || length <= 0 || timeout_ms <= 0) return 0;
  if (!ensure_open()) return 0;
  int transferred = 0;
  // libusb takes a non-const buffer for both directions; an OUT transfer
  // only reads it.
  int rc = libusb_bulk_transfer(handle_, usb_endpoint_out, const_cast<std::uint8_t*>(buffer), length,
                                &transferred, static_cast<unsigned>(timeout_ms));
  if (rc == LIBUSB_ERROR_PIPE) libusb_clear_halt(handle_, usb_endpoint_out);
  if (rc != 0 && device_lost(rc)) {
    close_device();
    return 0;
  }
  return std::clamp(transferred, 0, length);
}

int UsbTransport::read(int pipe, std::uint8_t* buffer, int length, int timeout_ms) {
  if (pipe != pipe_in || buffer == nullptr || length <= 0 || timeout_ms <= 0) return 0;
  if (!ensure_open()) return 0;
  UsbBulkIn endpoint(handle_);
  PacketReader::Result r = reader_.read(endpoint, clock_, buffer, length, timeout_ms);
  if (r.gone) {
    close_device();
    return 0;
  }
  return r.bytes;
}

}  // namespace vr
