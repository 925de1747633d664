#include "proto/socks_address.hpp"

#include <gtest/gtest.h>

using clash::proto::DecodeStatus;
using clash::proto::SocksAddress;

namespace {

struct RoundTrip {
  const char* name;
  std::string host;
  std::uint16_t port;
  std::vector<std::uint8_t> wire;
};

TEST(SocksAddress, EncodesAndDecodesEachKind) {
  const RoundTrip cases[] = {
      {"ipv4", "127.0.0.1", 80, {0x01, 127, 0, 0, 1, 0x00, 0x50}},
      {"domain", "example.com", 443,
       {0x03, 11, 'e', 'x', 'a', 'm', 'p', 'l', 'e', '.', 'c', 'o', 'm', 0x01, 0xbb}},
      {"ipv6", "::1", 8080, {0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0x1f, 0x90}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> out;
    ASSERT_TRUE(clash::proto::encode(SocksAddress::from_host(c.host, c.port), out));
    EXPECT_EQ(out, c.wire);
    auto trailing = c.wire;
    trailing.push_back(0xAA);
    const auto d = clash::proto::decode(trailing);
    ASSERT_EQ(d.status, DecodeStatus::ok);
    EXPECT_EQ(d.address.host, c.host);
    EXPECT_EQ(d.address.port, c.port);
    EXPECT_EQ(d.consumed, c.wire.size());
  }
}

TEST(SocksAddress, RejectsMalformedInput) {
  struct Bad {
    const char* name;
    std::vector<std::uint8_t> bytes;
    DecodeStatus status;
  };
  const Bad cases[] = {
      {"empty", {}, DecodeStatus::incomplete},
      {"short ipv4", {0x01, 1, 2}, DecodeStatus::incomplete},
      {"domain length only", {0x03}, DecodeStatus::incomplete},
      {"domain cut", {0x03, 5, 'a', 'b'}, DecodeStatus::incomplete},
      {"zero-length domain", {0x03, 0, 0, 80}, DecodeStatus::invalid},
      {"unknown type", {0x02, 1, 2, 3, 4, 0, 80}, DecodeStatus::invalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(clash::proto::decode(c.bytes).status, c.status);
  }
  std::vector<std::uint8_t> out;
  EXPECT_FALSE(clash::proto::encode(SocksAddress::from_host(std::string(256, 'a'), 1), out));
  EXPECT_TRUE(out.empty());
}

}  // namespace
