// The allow list's reading of CIDR text and its membership test. The
// expected networks are the RFC 4632 and RFC 4291 readings (host bits
// cleared, IPv6 printed in RFC 5952 form).
#include "remote/allow_list.h"

#include <gtest/gtest.h>

namespace vr {
namespace {

TEST(AllowList, ReadsNetworksAndRefusesWhatIsNotOne) {
  const struct {
    const char* text;
    const char* network;  // as printed; nullptr: refused
  } cases[] = {
      {"192.168.1.0/24", "192.168.1.0/24"},
      {"192.168.1.77/24", "192.168.1.0/24"},  // host bits cleared
      {"10.1.2.3", "10.1.2.3/32"},            // a bare address is one host
      {"0.0.0.0/0", "0.0.0.0/0"},
      {"172.16.5.4/12", "172.16.0.0/12"},
      {"127.0.0.2/31", "127.0.0.2/31"},
      {" 10.0.0.0/8 ", "10.0.0.0/8"},
      {"::1", "::1/128"},
      {"fd00:1:2::5/48", "fd00:1:2::/48"},
      {"fe80::1/10", "fe80::/10"},
      {"2001:DB8::/32", "2001:db8::/32"},
      {"::/0", "::/0"},
      {"::ffff:10.0.0.7", "10.0.0.7/32"},  // IPv4-mapped reads as IPv4
      {"", nullptr},
      {"10.0.0.0/33", nullptr},
      {"::/129", nullptr},
      {"10.0.0.0/", nullptr},
      {"10.0.0.0/-1", nullptr},
      {"10.0.0.0/+8", nullptr},
      {"10.0.0.0/8/8", nullptr},
      {"10.0.0.0/0008", nullptr},
      {"10.0.0", nullptr},             // no shortened IPv4
      {"010.0.0.1", nullptr},          // no octal
      {"256.0.0.1", nullptr},
      {"fe80::1%eth0", nullptr},       // no zone
      {"localhost", nullptr},          // numbers only: no name lookup
      {"[::1]", nullptr},
      {"1:2:3:4:5:6:7:8:9", nullptr},
  };
  for (const auto& c : cases) {
    const auto n = parse_network(c.text);
    if (c.network == nullptr) {
      EXPECT_FALSE(n.ok()) << "'" << c.text << "' read as " << (n ? to_string(*n) : "");
      EXPECT_TRUE(n.ok() || !n.cause().empty()) << c.text;
    } else {
      ASSERT_TRUE(n.ok()) << "'" << c.text << "': " << n.cause();
      EXPECT_EQ(to_string(*n), c.network) << c.text;
    }
  }
}

TEST(AllowList, AListIsCommaSeparatedAndNamesTheEntryInError) {
  const auto list = parse_allow_list("10.0.0.0/8, ::1,10.9.9.9/8");
  ASSERT_TRUE(list.ok()) << list.cause();
  EXPECT_EQ(to_string(*list), "10.0.0.0/8, ::1/128");  // the repeat kept once
  for (const char* bad : {"", ",", "10.0.0.0/8,", ",10.0.0.0/8", "10.0.0.0/8,,::1"})
    EXPECT_FALSE(parse_allow_list(bad).ok()) << "'" << bad << "'";
  const auto wrong = parse_allow_list("10.0.0.0/8,10.0.0.300");
  ASSERT_FALSE(wrong.ok());
  EXPECT_NE(wrong.cause().find("'10.0.0.300'"), std::string::npos) << wrong.cause();
}

TEST(AllowList, MembershipAtTheEdgesOfEachNetwork) {
  const struct {
    const char* network;
    const char* address;
    bool inside;
  } cases[] = {
      {"192.168.1.0/24", "192.168.1.0", true},
      {"192.168.1.0/24", "192.168.1.255", true},
      {"192.168.1.0/24", "192.168.0.255", false},
      {"192.168.1.0/24", "192.168.2.0", false},
      {"10.0.0.0/9", "10.127.255.255", true},  // a prefix inside a byte
      {"10.0.0.0/9", "10.128.0.0", false},
      {"127.0.0.2/32", "127.0.0.2", true},
      {"127.0.0.2/32", "127.0.0.1", false},
      {"127.0.0.0/8", "127.255.0.9", true},
      {"0.0.0.0/0", "203.0.113.9", true},
      {"0.0.0.0/0", "::1", false},             // families never mix
      {"::/0", "10.0.0.1", false},
      {"::/0", "2001:db8::1", true},
      {"::1/128", "::1", true},
      {"::1/128", "::2", false},
      {"fd00:1:2::/48", "fd00:1:2:ffff::1", true},
      {"fd00:1:2::/48", "fd00:1:3::1", false},
      {"fe80::/10", "febf::1", true},
      {"fe80::/10", "fec0::1", false},
      {"127.0.0.0/8", "::ffff:127.0.0.1", true},  // IPv4 through a dual-stack socket
      {"::1/128", "::ffff:127.0.0.1", false},
  };
  for (const auto& c : cases) {
    const auto n = parse_network(c.network);
    const auto a = parse_ip_address(c.address);
    ASSERT_TRUE(n.ok() && a.ok()) << c.network << " " << c.address;
    EXPECT_EQ(contains(*n, *a), c.inside) << c.address << " in " << c.network;
  }
  const auto loopback = loopback_networks();
  EXPECT_TRUE(allowed(loopback, *parse_ip_address("127.0.0.2")));
  EXPECT_TRUE(allowed(loopback, *parse_ip_address("::1")));
  EXPECT_FALSE(allowed(loopback, *parse_ip_address("192.168.1.1")));
  EXPECT_FALSE(allowed({}, *parse_ip_address("127.0.0.1")));
}

}  // namespace
}  // namespace vr
