// The datagrams the mDNS and SSDP collectors send, and which answer sources they count. Nothing
// here touches the network.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/mdns_query.hpp"
#include "net/ssdp_request.hpp"
#include "tcp/responders.hpp"

namespace zelkor::net {
namespace {

TEST(ResponderDatagrams, MdnsQueryIsTheServiceTypeEnumeration) {
  const std::vector<std::uint8_t> expected = {
      0x00, 0x00,                          // ID
      0x00, 0x00,                          // flags: a standard query, no recursion desired
      0x00, 0x01,                          // QDCOUNT
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // ANCOUNT, NSCOUNT, ARCOUNT
      9, '_', 's', 'e', 'r', 'v', 'i', 'c', 'e', 's',
      7, '_', 'd', 'n', 's', '-', 's', 'd',
      4, '_', 'u', 'd', 'p',
      5, 'l', 'o', 'c', 'a', 'l',
      0,
      0x00, 0x0c,  // QTYPE PTR
      0x00, 0x01,  // QCLASS IN, unicast-response bit clear
  };
  const auto& query = mdns_services_query();
  EXPECT_EQ(std::vector<std::uint8_t>(query.begin(), query.end()), expected);
}

TEST(ResponderDatagrams, SsdpRequestSearchesForAllTargets) {
  const std::string expected =
      "M-SEARCH * HTTP/1.1\x0d\x0a"
      "HOST: 239.255.255.250:1900\x0d\x0a"
      "MAN: \"ssdp:discover\"\x0d\x0a"
      "MX: 1\x0d\x0a"
      "ST: ssdp:all\x0d\x0a"
      "\x0d\x0a";
  EXPECT_EQ(std::string(ssdp_msearch_request()), expected);
  EXPECT_EQ(ssdp_msearch_request().size(), 94u);
}

struct SourceCase {
  const char* address;
  bool counts;
};

TEST(ResponderSource, OnlyAddressesThatCanBeAHostCount) {
  const SourceCase cases[] = {
      {"0.0.0.0", false},
      {"0.1.2.3", false},
      {"0.255.255.255", false},
      {"1.0.0.0", true},
      {"100.0.0.1", true},
      {"126.255.255.255", true},
      {"127.0.0.1", false},
      {"127.255.255.255", false},
      {"128.0.0.0", true},
      {"169.253.255.255", true},
      {"169.254.0.0", false},
      {"169.254.9.9", false},
      {"169.254.255.255", false},
      {"169.255.0.0", true},
      {"198.19.0.1", true},
      {"198.18.1.255", true},
      {"198.18.0.2", true},
      {"223.255.255.255", true},
      {"224.0.0.0", false},
      {"224.0.0.251", false},
      {"239.255.255.250", false},
      {"240.0.0.0", false},
      {"255.255.255.254", false},
      {"255.255.255.255", false},
  };
  for (const SourceCase& c : cases) {
    const auto address = parse_ipv4_address(c.address);
    ASSERT_TRUE(address) << c.address;
    EXPECT_EQ(tcp::is_responder_source(*address), c.counts) << c.address;
  }
}

}  // namespace
}  // namespace zelkor::net
