/*
 * Turns an *IDN? answer into the strings a DNS-SD service is published with. identity_of_idn
 * splits the answer into an LxiIdentity, from which the TXT record and the service name are built
 * independently, and both pass through cut_utf8 to meet their byte limits.
 */
#include "remote/lxi_record.h"

namespace vr {
namespace {

// The longest prefix of `text` within `limit` bytes that ends between two
// UTF-8 sequences.
std::string cut_utf8(std::string text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // text[end] is the first byte dropped. If it continues a sequence, the cut moves back to that
  // sequence's lead byte: with limit 63 and a two-byte character at 62 and 63, 62 bytes remain.
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

}  // namespace

std::optional<LxiIdentity> identity_of_idn(std::string_view answer) {
  while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r')) answer.remove_suffix(1);
  std::vector<std::string> fields;
  while (true) {
    const auto comma = answer.find(',');
    fields.emplace_back(answer.substr(0, comma));
    if (comma == std::string_view::npos) break;
    answer.remove_prefix(comma + 1);
  }
  // Empty fields count, so "A,B,,D" passes with a blank serial, while an empty answer is a single
  // field and gives nothing.
  if (fields.size() != 4) return std::nullopt;
  return LxiIdentity{fields[0], fields[1], fields[2], fields[3]};
}

std::vector<std::string> lxi_txt_record(const LxiIdentity& identity) {
  constexpr std::size_t txt_string_limit = 255;
  const std::pair<std::string_view, const std::string*> keys[] = {
      {"Manufacturer", &identity.manufacturer},
      {"Model", &identity.model},
      {"SerialNumber", &identity.serial},
      {"FirmwareVersion", &identity.firmware},
  };
  std::vector<std::string> record{"txtvers=1"};
  for (const auto& [key, value] : keys) record.push_back(cut_utf8(std::string(key) + "=" + *value, txt_string_limit));
  return record;
}

std::string lxi_service_name(const LxiIdentity& identity) {
  constexpr std::size_t dns_label_limit = 63;
  const std::string name = identity.serial.empty() ? identity.model : identity.model + " " + identity.serial;
  return cut_utf8(name, dns_label_limit);
}

}  // namespace vr
