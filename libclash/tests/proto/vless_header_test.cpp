#include "proto/vless_header.hpp"

#include <gtest/gtest.h>

#include "../crypto/test_hex.hpp"

using namespace clash::proto;
using clash::test::bytes_of;
using clash::test::hex;
using clash::test::unhex;

namespace {

const VmessId id = *parse_uuid("b831381d-6324-4d53-ad4f-8cda48b30811");

TEST(VlessHeader, RequestBytesForEachAddressKind) {
  struct Case {
    const char* name;
    VlessRequest::Command command;
    std::string host;
    std::uint16_t port;
    const char* tail;  // after version and id
  };
  const Case cases[] = {
      {"tcp ipv4", VlessRequest::Command::tcp, "127.0.0.1", 80, "00 01 0050 01 7f000001"},
      {"udp domain", VlessRequest::Command::udp, "dns.google", 53, "00 02 0035 02 0a646e732e676f6f676c65"},
      {"tcp ipv6", VlessRequest::Command::tcp, "::1", 443, "00 01 01bb 03 00000000000000000000000000000001"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> out;
    ASSERT_TRUE(generate_vless_request({id, c.command, SocksAddress::from_host(c.host, c.port)}, out));
    EXPECT_EQ(hex(out), "00b831381d63244d53ad4f8cda48b30811" + hex(unhex(c.tail)));
    for (std::size_t n = 0; n < out.size(); ++n)
      ASSERT_EQ(parse_vless_request(std::span(out).first(n)).status, DecodeStatus::incomplete) << n;
    const auto parsed = parse_vless_request(out);
    ASSERT_EQ(parsed.status, DecodeStatus::ok);
    EXPECT_EQ(parsed.consumed, out.size());
    EXPECT_EQ(parsed.request.id, id);
    EXPECT_EQ(parsed.request.command, c.command);
    EXPECT_EQ(parsed.request.target.host, c.host);
    EXPECT_EQ(parsed.request.target.port, c.port);
  }
}

TEST(VlessHeader, ResponsesSkipAddonsAndUdpIsLengthPrefixed) {
  const auto with_addons = unhex("00 03 aabbcc 68 69");
  const auto r = parse_vless_response(with_addons);
  ASSERT_EQ(r.status, DecodeStatus::ok);
  EXPECT_EQ(r.consumed, 5u);
  EXPECT_EQ(parse_vless_response(unhex("00 03 aabb")).status, DecodeStatus::incomplete);
  EXPECT_EQ(parse_vless_response(unhex("01 00")).status, DecodeStatus::invalid);
  EXPECT_EQ(parse_vless_request(unhex("01")).status, DecodeStatus::invalid);

  std::vector<std::uint8_t> stream;
  ASSERT_TRUE(generate_vless_udp(bytes_of("abc"), stream));
  ASSERT_TRUE(generate_vless_udp({}, stream));
  EXPECT_EQ(hex(stream), "0003616263" "0000");
  const auto a = parse_vless_udp(stream);
  ASSERT_EQ(a.status, DecodeStatus::ok);
  EXPECT_EQ(std::string(a.payload.begin(), a.payload.end()), "abc");
  const auto b = parse_vless_udp(std::span(stream).subspan(a.consumed));
  EXPECT_EQ(b.status, DecodeStatus::ok);
  EXPECT_TRUE(b.payload.empty());
  EXPECT_EQ(parse_vless_udp(std::span(stream).first(4)).status, DecodeStatus::incomplete);
}

}  // namespace
