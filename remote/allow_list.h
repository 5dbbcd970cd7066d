// Which client addresses the SCPI server serves: a list of IPv4 and IPv6
// networks in CIDR form ("192.168.1.0/24", "fd00::/8"; a bare address is
// one host, /32 or /128). Plain data and text, without the toolkit, so the
// command line and the server share one reading of it.
//
// What always holds: a network's bytes past its prefix are zero, so two
// spellings of one network ("10.1.2.3/8", "10.0.0.0/8") compare equal and
// print alike. An IPv4 client seen through a dual-stack socket
// (::ffff:a.b.c.d) is the IPv4 address it maps, so "127.0.0.0/8" covers it.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vr {

struct IpAddress {
  bool v6 = false;
  std::array<std::uint8_t, 16> bytes{};  // IPv4 in the first four
  friend auto operator<=>(const IpAddress&, const IpAddress&) = default;
};

struct IpNetwork {
  IpAddress base;
  int prefix = 0;  // 0..32 for IPv4, 0..128 for IPv6
  friend bool operator==(const IpNetwork&, const IpNetwork&) = default;
};

// A numeric address: dotted IPv4 or IPv6 (no brackets, no zone "%eth0").
// An IPv4-mapped IPv6 address reads as its IPv4 address.
Result<IpAddress> parse_ip_address(std::string_view text);

// "ADDR" or "ADDR/PREFIX"; host bits past the prefix are cleared.
Result<IpNetwork> parse_network(std::string_view text);

// "CIDR[,CIDR...]", at least one; spaces around the commas are allowed.
// The failure names the entry that is not one.
Result<std::vector<IpNetwork>> parse_allow_list(std::string_view text);

// The network of `address` with `prefix` bits (clamped to its family).
IpNetwork network_of(const IpAddress& address, int prefix);

bool contains(const IpNetwork& network, const IpAddress& address);
bool allowed(const std::vector<IpNetwork>& list, const IpAddress& address);

// 127.0.0.0/8 and ::1/128: the whole IPv4 loopback range, as Linux routes it.
std::vector<IpNetwork> loopback_networks();

// "192.168.1.0/24", "fd00::/8"; the list joined by ", ".
std::string to_string(const IpAddress& address);
std::string to_string(const IpNetwork& network);
std::string to_string(const std::vector<IpNetwork>& list);

}  // namespace vr
