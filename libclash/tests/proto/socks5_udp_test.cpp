#include "proto/socks5_udp.hpp"

#include <gtest/gtest.h>

#include "../crypto/test_hex.hpp"

using namespace clash::proto;
using clash::test::bytes_of;
using clash::test::hex;
using clash::test::unhex;

namespace {

TEST(Socks5Udp, DatagramsForEachAddressKind) {
  struct Case {
    const char* name;
    std::string host;
    std::uint16_t port;
    const char* wire;  // with payload "hi"
  };
  const Case cases[] = {
      {"ipv4", "8.8.8.8", 53, "000000 01 08080808 0035 6869"},
      {"domain", "a.io", 443, "000000 03 04612e696f 01bb 6869"},
      {"ipv6", "2001:db8::2", 5353, "000000 04 20010db8000000000000000000000002 14e9 6869"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> out;
    ASSERT_TRUE(generate_socks5_udp(SocksAddress::from_host(c.host, c.port), bytes_of("hi"), out));
    EXPECT_EQ(hex(out), hex(unhex(c.wire)));
    const auto d = parse_socks5_udp(out);
    ASSERT_EQ(d.status, DecodeStatus::ok);
    EXPECT_EQ(d.address.host, c.host);
    EXPECT_EQ(d.address.port, c.port);
    EXPECT_EQ(std::string(d.payload.begin(), d.payload.end()), "hi");
    // The view splits the same bytes: the address as sent, the payload.
    const auto v = view_socks5_udp(out);
    ASSERT_EQ(v.status, DecodeStatus::ok);
    EXPECT_EQ(hex(v.address), hex(std::span(out).subspan(3, out.size() - 5)));
    EXPECT_EQ(std::string(v.payload.begin(), v.payload.end()), "hi");
  }
  const auto empty = parse_socks5_udp(unhex("000000 01 7f000001 0007"));
  EXPECT_EQ(empty.status, DecodeStatus::ok);
  EXPECT_TRUE(empty.payload.empty());
}

TEST(Socks5Udp, DropsWhatCannotBeRelayed) {
  const struct {
    const char* name;
    const char* wire;
  } cases[] = {
      {"too short", "0000"},
      {"reserved bytes set", "000100 01 7f000001 0007 00"},
      {"fragment", "000001 01 7f000001 0007 00"},
      {"cut address", "000000 01 7f00"},
      {"bad address type", "000000 05 7f000001 0007"},
      {"cut port", "000000 01 7f000001 00"},
      {"empty domain", "000000 03 00 0007"},
      {"cut domain", "000000 03 05 612e69 0007"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_socks5_udp(unhex(c.wire)).status, DecodeStatus::invalid);
    EXPECT_EQ(view_socks5_udp(unhex(c.wire)).status, DecodeStatus::invalid);
  }
  EXPECT_EQ(parse_socks5_udp(unhex("000001 01 7f000001 0007")).fragment, 1);
}

TEST(Socks5Udp, AnswerHeadersFromAddressBytes) {
  const struct {
    const char* name;
    const char* ip;
    std::uint16_t port;
    const char* header;
  } cases[] = {
      {"ipv4", "7f000001", 7, "000000 01 7f000001 0007"},
      {"ipv6", "20010db8000000000000000000000002", 5353, "000000 04 20010db8000000000000000000000002 14e9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto ip = unhex(c.ip);
    std::vector<std::uint8_t> out(socks5_udp_header_size(ip.size()), 0xee);
    write_socks5_udp_header(ip, c.port, out);
    EXPECT_EQ(hex(out), hex(unhex(c.header)));
  }
  EXPECT_EQ(socks5_udp_ip_header_max, 22u);
}

}  // namespace
