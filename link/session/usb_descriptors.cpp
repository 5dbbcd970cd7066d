#include "link/session/usb_descriptors.h"

namespace vr {

UsbDescriptors emulated_usb_descriptors() {
  return UsbDescriptors{
      {
          18, 1,       // bLength, DEVICE
          0x00, 0x02,  // bcdUSB 2.00
          0, 0, 0,     // class, subclass and protocol given by the interface
          64,          // bMaxPacketSize0
          0x09, 0x12,  // idVendor 0x1209
          0x01, 0x00,  // idProduct 0x0001
          0x00, 0x01,  // bcdDevice 1.00
          0, 0, 0,     // no string descriptors
          1,           // bNumConfigurations
      },
      {
          9, 2, 32, 0,  // CONFIGURATION, wTotalLength 32
          1, 1, 0,      // one interface, bConfigurationValue 1, no string
          0x80, 50,     // bus-powered, 100 mA
          9, 4, 0, 0,   // INTERFACE 0, alternate setting 0
          2, 0xFF, 0, 0, 0,  // two endpoints, vendor-specific class, no string
          7, 5, 0x82, 2, 0x00, 0x02, 0,  // ENDPOINT 0x82, bulk IN, 512 bytes
          7, 5, 0x03, 2, 0x00, 0x02, 0,  // ENDPOINT 0x03, bulk OUT, 512 bytes
      },
  };
}

}  // namespace vr
