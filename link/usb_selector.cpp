/*
 * Turns the text form of a device choice into a UsbSelector, and a selector into words for
 * messages. The parser picks one of three forms by its prefix or separator, then accepts the whole
 * text or nothing. Each form sets only its own fields, so the ids keep their defaults when a place
 * or serial number is given.
 */
#include "link/usb_selector.h"

#include <charconv>
#include <cstdio>

namespace vr {
namespace {

std::optional<unsigned> parse_number(std::string_view text, int base, unsigned max_value) {
  if (base == 16 && (text.starts_with("0x") || text.starts_with("0X"))) text.remove_prefix(2);
  // The digit limit also rules out overflow: "300" passes here and fails max_value below, while
  // "0x" alone is empty by now and refused.
  if (text.empty() || text.size() > (base == 16 ? 4u : 3u)) return std::nullopt;
  unsigned value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // from_chars stops at the first foreign character, so the end check refuses "12a" in decimal.
  if (error != std::errc() || end != text.data() + text.size() || value > max_value) return std::nullopt;
  return value;
}

}  // namespace

std::optional<UsbSelector> parse_usb_selector(std::string_view text) {
  UsbSelector s;
  // Tested first, since a serial number may itself contain '/' or ':'.
  if (text.starts_with("serial=")) {
    std::string_view serial = text.substr(7);
    // A USB string descriptor holds at most 126 UTF-16 units.
    if (serial.empty() || serial.size() > 126) return std::nullopt;
    for (char c : serial)
      if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e) return std::nullopt;
    s.serial = serial;
    return s;
  }
  if (const auto slash = text.find('/'); slash != std::string_view::npos) {
    const auto bus = parse_number(text.substr(0, slash), 10, 255);
    const auto address = parse_number(text.substr(slash + 1), 10, 127);
    if (!bus || !address || *bus == 0 || *address == 0) return std::nullopt;
    s.bus = static_cast<int>(*bus);
    s.address = static_cast<int>(*address);
    return s;
  }
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto vendor = parse_number(text.substr(0, colon), 16, 0xffff);
  const auto product = parse_number(text.substr(colon + 1), 16, 0xffff);
  if (!vendor || !product) return std::nullopt;
  s.vendor = static_cast<std::uint16_t>(*vendor);
  s.product = static_cast<std::uint16_t>(*product);
  return s;
}

std::string describe(const UsbSelector& s) {
  char text[160];
  // The longest parsed serial number fits: 7 + 126 characters and the terminator make 134 bytes.
  if (!s.serial.empty())
    std::snprintf(text, sizeof text, "serial %s", s.serial.c_str());
  else if (s.bus && s.address)
    std::snprintf(text, sizeof text, "%03d/%03d", *s.bus, *s.address);
  else
    std::snprintf(text, sizeof text, "%04x:%04x", s.vendor, s.product);
  return text;
}

}  // namespace vr
