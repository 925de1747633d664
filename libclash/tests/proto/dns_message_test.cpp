#include "proto/dns_message.hpp"

#include <gtest/gtest.h>

#include "../crypto/test_hex.hpp"

using namespace clash::proto;
using clash::test::hex;
using clash::test::unhex;

namespace {

// example.com A: a CNAME to cdn.example.com (written as "cdn" + pointer to
// the question) and two A records whose owner is a pointer to that "cdn".
const char* const compressed_answer =
    "1234 8180 0001 0003 0000 0000"
    "076578616d706c6503636f6d00 0001 0001"
    "c00c 0005 0001 0000012c 0006 0363646e c00c"
    "c029 0001 0001 0000003c 0004 5db8d822"
    "c029 0001 0001 00000078 0004 01020304";

TEST(DnsMessage, QueryBytes) {
  std::vector<std::uint8_t> out;
  ASSERT_TRUE(generate_dns_query(0xabcd, "example.com.", dns_type::aaaa, out));
  EXPECT_EQ(hex(out), "abcd010000010000000000000" "76578616d706c6503636f6d00001c0001");
  const std::string too_long_label(64, 'x');
  for (const std::string& bad : {std::string(), std::string("a..b"), std::string("."), too_long_label}) {
    std::vector<std::uint8_t> none;
    EXPECT_FALSE(generate_dns_query(1, bad, dns_type::a, none)) << bad;
    EXPECT_TRUE(none.empty());
  }
  const std::string long_name = std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." +
                                std::string(63, 'd');
  EXPECT_FALSE(generate_dns_query(1, long_name, dns_type::a, out)) << "255 characters is over the limit";
}

TEST(DnsMessage, ParsesCompressedAnswerAndFollowsTheCname) {
  const auto wire = unhex(compressed_answer);
  const auto m = parse_dns_message(wire);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->id, 0x1234);
  EXPECT_TRUE(m->is_response());
  EXPECT_EQ(m->rcode(), dns_rcode::no_error);
  ASSERT_EQ(m->questions.size(), 1u);
  EXPECT_EQ(m->questions[0].name, "example.com");
  ASSERT_EQ(m->answers.size(), 3u);
  EXPECT_EQ(m->answers[0].target, "cdn.example.com");
  EXPECT_EQ(m->answers[1].name, "cdn.example.com");
  EXPECT_EQ(m->answers[1].address, "93.184.216.34");

  const auto a = dns_addresses(*m, "EXAMPLE.com", dns_type::a);
  EXPECT_EQ(a.addresses, (std::vector<std::string>{"93.184.216.34", "1.2.3.4"}));
  EXPECT_EQ(a.ttl, 60u);
  const auto none = dns_addresses(*m, "example.com", dns_type::aaaa);
  EXPECT_TRUE(none.addresses.empty());

  for (std::size_t n = 0; n < wire.size(); ++n)
    ASSERT_FALSE(parse_dns_message(std::span(wire).first(n))) << "cut at " << n;
}

TEST(DnsMessage, RefusesHostileMessages) {
  const struct {
    const char* name;
    std::string wire;
  } cases[] = {
      {"pointer to itself", "0001 8180 0001 0000 0000 0000 c00c 0001 0001"},
      {"forward pointer", "0001 8180 0001 0000 0000 0000 c010 0001 0001 00"},
      {"pointer loop", "0001 8180 0001 0001 0000 0000 0161 c00c 0001 0001 c00c 0001 0001 00000001 0004 01020304"},
      {"reserved label type", "0001 8180 0001 0000 0000 0000 4161 00 0001 0001"},
      {"counts beyond the size", "0001 8180 ffff ffff 0000 0000 00"},
      {"A record of 3 bytes", "0001 8180 0000 0001 0000 0000 00 0001 0001 00000001 0003 010203"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(parse_dns_message(unhex(c.wire)));
  }
  // A name of 64 labels of 3 bytes runs past 255 bytes.
  std::string hex_wire = "0001 8180 0001 0000 0000 0000";
  for (int i = 0; i < 64; ++i) hex_wire += " 03616263";
  hex_wire += " 00 0001 0001";
  EXPECT_FALSE(parse_dns_message(unhex(hex_wire)));
}

TEST(DnsMessage, ResponderMessagesRoundTripAndTcpFraming) {
  DnsMessage m;
  m.id = 7;
  m.flags = 0x8180;
  m.questions = {{"host.test", dns_type::aaaa, 1}};
  DnsRecord r;
  r.name = "host.test";
  r.type = dns_type::aaaa;
  r.ttl = 42;
  r.address = "2001:db8::5";
  m.answers = {r};
  std::vector<std::uint8_t> wire;
  ASSERT_TRUE(generate_dns_message(m, wire));
  EXPECT_EQ(hex(std::span(wire).subspan(27, 2)), "c00c") << "answer owner compressed";
  const auto back = parse_dns_message(wire);
  ASSERT_TRUE(back);
  const auto a = dns_addresses(*back, "host.test", dns_type::aaaa);
  EXPECT_EQ(a.addresses, std::vector<std::string>{"2001:db8::5"});
  EXPECT_EQ(a.ttl, 42u);

  std::vector<std::uint8_t> stream;
  ASSERT_TRUE(frame_dns_tcp(wire, stream));
  ASSERT_TRUE(frame_dns_tcp(wire, stream));
  EXPECT_EQ(stream[0] << 8 | stream[1], static_cast<int>(wire.size()));
  const auto f = parse_dns_tcp(stream);
  ASSERT_EQ(f.status, DecodeStatus::ok);
  EXPECT_EQ(hex(f.message), hex(wire));
  EXPECT_EQ(parse_dns_tcp(std::span(stream).subspan(f.consumed, 5)).status, DecodeStatus::incomplete);
}

}  // namespace
