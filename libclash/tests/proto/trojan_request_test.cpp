#include "proto/trojan_request.hpp"

#include <gtest/gtest.h>

#include "../crypto/test_hex.hpp"

using namespace clash::proto;
using clash::test::bytes_of;
using clash::test::hex;
using clash::test::unhex;

namespace {

const std::string pass_hash = "91b75cfd587767890daedf3574a60a2f0ba6853a9b8b1820bf471f57";  // SHA224("trojan-pass")

TEST(TrojanRequest, GeneratesAndParsesEachCommand) {
  struct Case {
    const char* name;
    TrojanRequest::Command command;
    std::string host;
    std::uint16_t port;
    const char* tail;  // bytes after the hash
  };
  const Case cases[] = {
      {"connect domain", TrojanRequest::Command::connect, "example.com", 443,
       "0d0a 01 030b6578616d706c652e636f6d01bb 0d0a"},
      {"udp ipv4", TrojanRequest::Command::udp_associate, "10.0.0.1", 53, "0d0a 03 010a0000010035 0d0a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> out;
    ASSERT_TRUE(generate_trojan_request("trojan-pass", {c.command, SocksAddress::from_host(c.host, c.port)}, out));
    auto expected = bytes_of(pass_hash);
    const auto tail = unhex(c.tail);
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(hex(out), hex(expected));

    // Every strict prefix waits for more; the payload after it is left alone.
    for (std::size_t n = 0; n < out.size(); ++n)
      ASSERT_EQ(parse_trojan_request(std::span(out).first(n)).status, DecodeStatus::incomplete) << n;
    out.push_back('G');
    const auto parsed = parse_trojan_request(out);
    ASSERT_EQ(parsed.status, DecodeStatus::ok);
    EXPECT_EQ(parsed.password_hash, pass_hash);
    EXPECT_EQ(parsed.request.command, c.command);
    EXPECT_EQ(parsed.request.target.host, c.host);
    EXPECT_EQ(parsed.request.target.port, c.port);
    EXPECT_EQ(parsed.consumed, out.size() - 1);
  }
}

TEST(TrojanRequest, RejectsMalformedRequests) {
  auto good = [] {
    std::vector<std::uint8_t> out;
    generate_trojan_request("trojan-pass", {TrojanRequest::Command::connect, SocksAddress::from_host("1.2.3.4", 80)}, out);
    return out;
  };
  struct Case {
    const char* name;
    std::size_t at;
    std::uint8_t value;
  };
  const Case cases[] = {
      {"uppercase hex", 0, 'A'}, {"not hex", 10, 'z'}, {"missing CR", 56, ' '},
      {"unknown command", 58, 0x02}, {"bad address type", 59, 0x05}, {"missing final LF", 67, 'x'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto bytes = good();
    bytes[c.at] = c.value;
    EXPECT_EQ(parse_trojan_request(bytes).status, DecodeStatus::invalid);
  }
  // An HTTP request (a prober) fails at once instead of waiting for 56 bytes.
  EXPECT_EQ(parse_trojan_request(bytes_of("GET / HTTP/1.1\r\n")).status, DecodeStatus::invalid);
}

TEST(TrojanRequest, UdpPacketsFrameAndSplit) {
  std::vector<std::uint8_t> stream;
  ASSERT_TRUE(generate_trojan_udp(SocksAddress::from_host("127.0.0.1", 9), bytes_of("ab"), stream));
  EXPECT_EQ(hex(stream), "017f00000100090002" "0d0a" "6162");
  ASSERT_TRUE(generate_trojan_udp(SocksAddress::from_host("::1", 53), {}, stream));
  const std::size_t first = 13;

  const auto a = parse_trojan_udp(stream);
  ASSERT_EQ(a.status, DecodeStatus::ok);
  EXPECT_EQ(a.consumed, first);
  EXPECT_EQ(std::string(a.payload.begin(), a.payload.end()), "ab");
  const auto b = parse_trojan_udp(std::span(stream).subspan(first));
  ASSERT_EQ(b.status, DecodeStatus::ok);
  EXPECT_EQ(b.address.host, "::1");
  EXPECT_TRUE(b.payload.empty());

  EXPECT_EQ(parse_trojan_udp(std::span(stream).first(first - 1)).status, DecodeStatus::incomplete);
  auto bad = stream;
  bad[9] = 'x';  // CRLF after the length
  EXPECT_EQ(parse_trojan_udp(bad).status, DecodeStatus::invalid);
  std::vector<std::uint8_t> too_big;
  EXPECT_FALSE(generate_trojan_udp(SocksAddress::from_host("1.1.1.1", 1), std::vector<std::uint8_t>(70000), too_big));
}

}  // namespace
