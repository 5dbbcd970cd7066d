#include "remote/identity.h"

#include <cstdio>
#include <string_view>

namespace vr::scpi {
namespace {

constexpr std::size_t field_limit = 64;

// One *IDN? field: a comma or semicolon would split the answer, a quote or
// space would trip the simple parsers that scripts use on it.
std::string field_text(std::string_view text) {
  std::string out;
  for (char ch : text.substr(0, field_limit)) {
    const auto b = static_cast<unsigned char>(ch);
    out += b > 0x20 && b < 0x7F && ch != ',' && ch != ';' && ch != '"' && ch != '\'' ? ch : '_';
  }
  return out;
}

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    const auto b = static_cast<unsigned char>(ch);
    if (ch == '"') out += "\"\"";
    else out += b >= 0x20 && b < 0x7F ? ch : '?';
  }
  return out + "\"";
}

std::string place_text(int bus, int address) {
  char text[16];
  std::snprintf(text, sizeof text, "%03d/%03d", bus & 0xff, address & 0xff);
  return text;
}

std::string_view base_name(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string idn_serial(const LinkIdentity& id) {
  const std::string pid = std::to_string(id.process);
  switch (id.kind) {
    case LinkIdentity::Kind::usb:
      if (!id.serial.empty()) return field_text(id.serial);
      if (id.bus == 0) return "USB-NONE-" + pid;
      {
        std::string place = place_text(id.bus, id.address);
        place[3] = '-';
        return "USB-" + place;
      }
    case LinkIdentity::Kind::replay: {
      // The pid last, so a long name loses its end rather than what tells
      // two replays of one file apart.
      const std::string tail = "-" + pid;
      return field_text("REPLAY-" + std::string(base_name(id.file)).substr(0, field_limit - 7 - tail.size()) + tail);
    }
    case LinkIdentity::Kind::emulated: return "SIM-" + pid;
    case LinkIdentity::Kind::none: break;
  }
  return "0";
}

std::string communicate_answer(const LinkIdentity& id) {
  switch (id.kind) {
    case LinkIdentity::Kind::usb:
      return "USB," + quoted(id.bus == 0 ? "" : place_text(id.bus, id.address)) + "," + quoted(id.serial);
    case LinkIdentity::Kind::replay: return "REPLAY," + quoted(id.file) + ",\"\"";
    case LinkIdentity::Kind::emulated: return "SIM,\"\",\"\"";
    case LinkIdentity::Kind::none: break;
  }
  return "NONE,\"\",\"\"";
}

}  // namespace vr::scpi
