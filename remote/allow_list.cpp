/*
 * Parses a comma-separated list of networks and tests client addresses against it. Text passes
 * from parse_allow_list through parse_network to read_address, and network_of then clears the host
 * bits. The same masking is applied to the client address in contains, so membership is plain
 * equality of two masked addresses. Both the parser and contains first turn IPv4-mapped IPv6
 * addresses into IPv4, because the address family is compared too.
 */
#include "remote/allow_list.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <charconv>

namespace vr {
namespace {

constexpr std::array<std::uint8_t, 12> mapped_prefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

int bits_of(const IpAddress& a) { return a.v6 ? 128 : 32; }

// ::ffff:a.b.c.d as a.b.c.d; any other address as it is.
IpAddress unmapped(IpAddress a) {
  if (!a.v6 || !std::equal(mapped_prefix.begin(), mapped_prefix.end(), a.bytes.begin())) return a;
  std::copy(a.bytes.begin() + 12, a.bytes.end(), a.bytes.begin());
  // Clears the leftover IPv6 bytes: equality compares all 16, so remnants would make this differ
  // from the same address parsed as IPv4.
  std::fill(a.bytes.begin() + 4, a.bytes.end(), std::uint8_t{0});
  a.v6 = false;
  return a;
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// An address written as text, with the client's own text quoted in the
// failure; the system's parser reads only plain dotted quads and RFC 4291
// forms, no octal or shortened IPv4.
Result<IpAddress> read_address(std::string_view text) {
  const std::string quoted = "'" + std::string(text) + "'";
  if (text.empty()) return failure("an empty address");
  if (text.find('%') != std::string_view::npos) return failure(quoted + ": a zone index (%...) is not allowed");
  if (text.size() > INET6_ADDRSTRLEN) return failure(quoted + " is not an IPv4 or IPv6 address");
  // inet_pton needs a terminated string, which a string_view does not promise.
  const std::string s(text);
  IpAddress a;
  if (inet_pton(AF_INET, s.c_str(), a.bytes.data()) == 1) return a;
  if (inet_pton(AF_INET6, s.c_str(), a.bytes.data()) == 1) {
    a.v6 = true;
    return unmapped(a);
  }
  return failure(quoted + " is not an IPv4 or IPv6 address");
}

}  // namespace

Result<IpAddress> parse_ip_address(std::string_view text) { return read_address(text); }

IpNetwork network_of(const IpAddress& address, int prefix) {
  IpNetwork n;
  n.prefix = std::clamp(prefix, 0, bits_of(address));
  n.base = address;
  for (int byte = 0; byte < 16; ++byte) {
    // Leading bits kept in this byte. A prefix of 20 keeps 8, 8, 4 and then 0 bits, and the low
    // byte of 0xff00 >> keep gives the masks ff, ff, f0 and 00.
    const int keep = std::clamp(n.prefix - 8 * byte, 0, 8);
    n.base.bytes[static_cast<std::size_t>(byte)] &= static_cast<std::uint8_t>(0xff00u >> keep);
  }
  return n;
}

Result<IpNetwork> parse_network(std::string_view text) {
  text = trimmed(text);
  const auto slash = text.find('/');
  const auto address = read_address(text.substr(0, slash));
  if (!address) return address.status();
  // Taken after parsing, because a mapped address is IPv4 by now and its prefix may reach only 32.
  const int most = bits_of(*address);
  if (slash == std::string_view::npos) return network_of(*address, most);
  const std::string_view digits = text.substr(slash + 1);
  unsigned prefix = 0;
  const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), prefix);
  // from_chars stops at the first character it cannot use, so the end pointer is checked to refuse
  // "24x"; the unsigned target refuses a minus sign.
  if (digits.empty() || digits.size() > 3 || r.ec != std::errc() || r.ptr != digits.data() + digits.size() ||
      prefix > static_cast<unsigned>(most))
    return failure("'" + std::string(text) + "': the prefix length must be 0 to " + std::to_string(most));
  return network_of(*address, static_cast<int>(prefix));
}

Result<std::vector<IpNetwork>> parse_allow_list(std::string_view text) {
  std::vector<IpNetwork> out;
  while (true) {
    const auto comma = text.find(',');
    const std::string_view entry = trimmed(text.substr(0, comma));
    // Empty text, a doubled comma and a trailing comma all end here, so a successful result holds
    // at least one network.
    if (entry.empty()) return failure("expected CIDR[,CIDR...], found an empty entry");
    const auto network = parse_network(entry);
    if (!network) return network.status();
    if (std::find(out.begin(), out.end(), *network) == out.end()) out.push_back(*network);
    if (comma == std::string_view::npos) return out;
    text.remove_prefix(comma + 1);
  }
}

bool contains(const IpNetwork& network, const IpAddress& address) {
  const IpAddress a = unmapped(address);
  if (a.v6 != network.base.v6) return false;
  return network_of(a, network.prefix).base == network.base;
}

// An empty list allows nobody.
bool allowed(const std::vector<IpNetwork>& list, const IpAddress& address) {
  return std::any_of(list.begin(), list.end(), [&](const IpNetwork& n) { return contains(n, address); });
}

std::vector<IpNetwork> loopback_networks() {
  // The results are dereferenced unchecked because both literals parse; the bare ::1 becomes a
  // /128.
  return {*parse_network("127.0.0.0/8"), *parse_network("::1")};
}

std::string to_string(const IpAddress& address) {
  char text[INET6_ADDRSTRLEN] = {};
  inet_ntop(address.v6 ? AF_INET6 : AF_INET, address.bytes.data(), text, sizeof text);
  return text;
}

std::string to_string(const IpNetwork& network) {
  return to_string(network.base) + "/" + std::to_string(network.prefix);
}

std::string to_string(const std::vector<IpNetwork>& list) {
  std::string out;
  for (const IpNetwork& n : list) out += (out.empty() ? "" : ", ") + to_string(n);
  return out;
}

}  // namespace vr
