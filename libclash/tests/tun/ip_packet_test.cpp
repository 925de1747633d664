#include "tun/ip_packet.hpp"
#include "tun/tcp_nat.hpp"

#include <gtest/gtest.h>

#include <functional>

#include <string>
#include <vector>

namespace clash {
namespace {

using ip::Address4;
using ip::Endpoint4;
using Bytes = std::vector<std::uint8_t>;

const Endpoint4 app{{198, 18, 0, 1}, 40000};
const Endpoint4 origin{{203, 0, 113, 50}, 80};
const Address4 gateway{198, 18, 0, 1};
const Address4 peer{198, 18, 0, 2};

std::uint16_t at16(const Bytes& b, std::size_t i) { return static_cast<std::uint16_t>(b[i] << 8 | b[i + 1]); }

// A packet is whole when its IP header and its transport part (with the
// pseudo-header) both sum to all ones.
bool checksums_hold(const Bytes& b) {
  const std::size_t header = static_cast<std::size_t>(b[0] & 0x0f) * 4;
  if (ip::checksum(std::span(b).first(header)) != 0) return false;
  const auto segment = std::span(b).subspan(header, at16(b, 2) - header);
  if (b[9] == 1) return ip::checksum(segment) == 0;
  std::uint32_t pseudo = 0;
  for (std::size_t i = 12; i < 20; i += 2) pseudo += at16(b, i);
  pseudo += b[9];
  pseudo += static_cast<std::uint32_t>(segment.size());
  return ip::checksum(segment, pseudo) == 0;
}

// A TCP segment with valid checksums, flags and two bytes of data.
Bytes tcp_packet(const Endpoint4& from, const Endpoint4& to, std::uint8_t flags) {
  Bytes b(42, 0);
  b[0] = 0x45;
  b[3] = 42;
  b[8] = 64;
  b[9] = 6;
  std::copy(from.address.begin(), from.address.end(), b.begin() + 12);
  std::copy(to.address.begin(), to.address.end(), b.begin() + 16);
  b[20] = static_cast<std::uint8_t>(from.port >> 8);
  b[21] = static_cast<std::uint8_t>(from.port);
  b[22] = static_cast<std::uint8_t>(to.port >> 8);
  b[23] = static_cast<std::uint8_t>(to.port);
  b[32] = 0x50;
  b[33] = flags;
  b[40] = 'h';
  b[41] = 'i';
  const auto header_sum = ip::checksum(std::span(b).first(20));
  b[10] = static_cast<std::uint8_t>(header_sum >> 8);
  b[11] = static_cast<std::uint8_t>(header_sum);
  std::uint32_t pseudo = 0;
  for (std::size_t i = 12; i < 20; i += 2) pseudo += at16(b, i);
  pseudo += 6 + 22;
  const auto sum = ip::checksum(std::span(b).subspan(20), pseudo);
  b[36] = static_cast<std::uint8_t>(sum >> 8);
  b[37] = static_cast<std::uint8_t>(sum);
  return b;
}

TEST(IpPacket, ChecksumMatchesTheWorkedExample) {
  // RFC 1071, section 3: the sum of these words is ddf2, its complement 220d.
  const Bytes words{0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7};
  EXPECT_EQ(ip::checksum(words), 0x220d);
}

TEST(IpPacket, BuiltAndRewrittenPacketsKeepValidChecksums) {
  const Bytes payload{'p', 'i', 'n', 'g'};
  auto udp = ip::udp_packet(origin, app, payload);
  EXPECT_TRUE(checksums_hold(udp));
  const auto parsed = ip::parse(udp);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->protocol, ip::Protocol::udp);
  EXPECT_EQ(parsed->source, origin);
  EXPECT_EQ(parsed->destination, app);
  EXPECT_EQ(Bytes(udp.begin() + static_cast<std::ptrdiff_t>(parsed->payload_at), udp.end()), payload);
  ip::rewrite(udp, *parsed, Endpoint4{peer, 65535}, Endpoint4{{255, 255, 255, 254}, 1});
  EXPECT_TRUE(checksums_hold(udp));

  auto tcp = tcp_packet(app, origin, ip::tcp_syn);
  ASSERT_TRUE(checksums_hold(tcp));
  const auto segment = ip::parse(tcp);
  ASSERT_TRUE(segment);
  ip::rewrite(tcp, *segment, Endpoint4{peer, 1234}, Endpoint4{gateway, 7000});
  EXPECT_TRUE(checksums_hold(tcp));
  const auto moved = ip::parse(tcp);
  EXPECT_EQ(moved->source, (Endpoint4{peer, 1234}));
  EXPECT_EQ(moved->destination, (Endpoint4{gateway, 7000}));
  EXPECT_EQ(tcp[40], 'h');
}

// As a sender with checksum offload leaves a segment: the field holds the
// pseudo-header's sum alone, not complemented.
Bytes with_partial_checksum(Bytes b) {
  std::uint32_t pseudo = 0;
  for (std::size_t i = 12; i < 20; i += 2) pseudo += at16(b, i);
  pseudo += 6 + static_cast<std::uint32_t>(b.size() - 20);
  const auto sum = static_cast<std::uint16_t>(~ip::checksum({}, pseudo));
  b[36] = static_cast<std::uint8_t>(sum >> 8);
  b[37] = static_cast<std::uint8_t>(sum);
  return b;
}

// What the kernel then does: sums the segment from the TCP header on, the
// field included, and stores the complement.
void complete_checksum(Bytes& b) {
  const auto sum = ip::checksum(std::span(b).subspan(20));
  b[36] = static_cast<std::uint8_t>(sum >> 8);
  b[37] = static_cast<std::uint8_t>(sum);
}

TEST(IpPacket, RewrittenPartialChecksumsCompleteToValidOnes) {
  struct Ends {
    Endpoint4 source, destination;
  };
  // Sums that carry among them.
  for (const auto& [source, destination] : {Ends{Endpoint4{peer, 1234}, Endpoint4{gateway, 7000}},
                                            Ends{Endpoint4{{255, 255, 255, 254}, 65535}, Endpoint4{{0, 0, 0, 1}, 1}},
                                            Ends{Endpoint4{{0, 0, 0, 0}, 0}, Endpoint4{{255, 255, 255, 255}, 65535}},
                                            Ends{origin, app}}) {
    auto tcp = with_partial_checksum(tcp_packet(app, origin, ip::tcp_ack));
    auto segment = *ip::parse(tcp);
    segment.checksum_partial = true;
    ip::rewrite(tcp, segment, source, destination);
    EXPECT_EQ(tcp, with_partial_checksum(tcp)) << "still the pseudo-header's sum, for the new ends";
    complete_checksum(tcp);
    EXPECT_TRUE(checksums_hold(tcp));
    EXPECT_EQ(ip::parse(tcp)->destination, destination);
  }
}

TEST(TcpNat, CarriesPartialChecksumsBothWays) {
  TcpNat nat(gateway, peer, 7000);
  const auto now = TcpNat::Clock::now();
  const auto carry = [&](Bytes bytes) {
    bytes = with_partial_checksum(bytes);
    auto packet = *ip::parse(bytes);
    packet.checksum_partial = true;
    EXPECT_TRUE(nat.rewrite(bytes, packet, now));
    complete_checksum(bytes);
    EXPECT_TRUE(checksums_hold(bytes));
    return *ip::parse(bytes);
  };
  const auto towards_listener = carry(tcp_packet(app, origin, ip::tcp_syn));
  EXPECT_EQ(towards_listener.destination, (Endpoint4{gateway, 7000}));
  const auto back = carry(tcp_packet(Endpoint4{gateway, 7000}, towards_listener.source, ip::tcp_syn | ip::tcp_ack));
  EXPECT_EQ(back.source, origin);
  EXPECT_EQ(back.destination, app);
}

TEST(IpPacket, EchoReplySwapsTheEndsAndKeepsTheData) {
  Bytes request(28 + 3, 0);
  request[0] = 0x45;
  request[3] = static_cast<std::uint8_t>(request.size());
  request[9] = 1;
  std::copy(app.address.begin(), app.address.end(), request.begin() + 12);
  std::copy(origin.address.begin(), origin.address.end(), request.begin() + 16);
  request[20] = 8;  // echo request
  request[24] = 0x12;
  request[28] = 'a';
  const auto parsed = ip::parse(request);
  ASSERT_TRUE(parsed && parsed->icmp_echo_request);
  const auto reply = ip::echo_reply(request, *parsed);
  EXPECT_TRUE(checksums_hold(reply));
  EXPECT_EQ(reply[20], 0);
  EXPECT_EQ(reply[24], 0x12);
  EXPECT_EQ(reply[28], 'a');
  EXPECT_EQ(ip::parse(reply)->source.address, origin.address);
  EXPECT_EQ(ip::parse(reply)->destination.address, app.address);
}

TEST(IpPacket, Ipv6ConnectionsAreRefusedWithAValidError) {
  // An IPv6 TCP SYN from 2001:db8::1 to 2001:db8:5::1.
  Bytes syn(60, 0);
  syn[0] = 0x60;
  syn[5] = 20;
  syn[6] = 6;
  syn[7] = 64;
  syn[8] = 0x20, syn[9] = 0x01, syn[10] = 0x0d, syn[11] = 0xb8, syn[23] = 1;
  syn[24] = 0x20, syn[25] = 0x01, syn[26] = 0x0d, syn[27] = 0xb8, syn[29] = 5, syn[39] = 1;
  syn[53] = ip::tcp_syn;
  const auto error = ip::refuse_ipv6(syn);
  ASSERT_EQ(error.size(), 48 + syn.size());
  EXPECT_EQ(error[6], 58);
  EXPECT_EQ(error[40], 1);
  EXPECT_EQ(error[41], 1);
  EXPECT_TRUE(std::equal(syn.begin() + 8, syn.begin() + 24, error.begin() + 24)) << "back to the sender";
  EXPECT_TRUE(std::equal(syn.begin(), syn.end(), error.begin() + 48)) << "the packet quoted";
  std::uint32_t pseudo = 0;
  for (std::size_t i = 8; i < 40; i += 2) pseudo += at16(error, i);
  pseudo += static_cast<std::uint32_t>(error.size() - 40) + 58;
  EXPECT_EQ(ip::checksum(std::span(error).subspan(40), pseudo), 0);

  // Never an error about an error, and a long packet is quoted only in part.
  auto icmp = syn;
  icmp[6] = 58;
  EXPECT_TRUE(ip::refuse_ipv6(icmp).empty());
  Bytes large(9000, 0);
  std::copy(syn.begin(), syn.end(), large.begin());
  EXPECT_EQ(ip::refuse_ipv6(large).size(), 1280u);
}

TEST(IpPacket, RefusesWhatIsNotAWholeUnfragmentedPacket) {
  const auto good = tcp_packet(app, origin, ip::tcp_syn);
  struct Case {
    const char* name;
    std::function<void(Bytes&)> spoil;
  };
  const Case cases[] = {
      {"truncated", [](Bytes& b) { b.resize(30); }},
      {"ipv6", [](Bytes& b) { b[0] = 0x60; }},
      {"header too short", [](Bytes& b) { b[0] = 0x44; }},
      {"total past the end", [](Bytes& b) { b[3] = 80; }},
      {"later fragment", [](Bytes& b) { b[7] = 0x10; }},
      {"more fragments", [](Bytes& b) { b[6] = 0x20; }},
      {"unknown protocol", [](Bytes& b) { b[9] = 47; }},
      {"tcp offset past the end", [](Bytes& b) { b[32] = 0xf0; }},
  };
  ASSERT_TRUE(ip::parse(good));
  for (const auto& c : cases) {
    auto b = good;
    c.spoil(b);
    EXPECT_FALSE(ip::parse(b)) << c.name;
  }
}

TEST(TcpNat, CarriesAConnectionToTheListenerAndBack) {
  TcpNat nat(gateway, peer, 7000);
  const auto now = TcpNat::Clock::now();
  auto syn = tcp_packet(app, origin, ip::tcp_syn);
  ASSERT_TRUE(nat.rewrite(syn, *ip::parse(syn), now));
  const auto towards_listener = *ip::parse(syn);
  EXPECT_EQ(towards_listener.source.address, peer);
  EXPECT_EQ(towards_listener.destination, (Endpoint4{gateway, 7000}));
  EXPECT_TRUE(checksums_hold(syn));

  const auto flow = nat.original(towards_listener.source.port);
  ASSERT_TRUE(flow);
  EXPECT_EQ(flow->client, app);
  EXPECT_EQ(flow->destination, origin);

  auto answer = tcp_packet(Endpoint4{gateway, 7000}, towards_listener.source, ip::tcp_syn | ip::tcp_ack);
  ASSERT_TRUE(nat.rewrite(answer, *ip::parse(answer), now));
  EXPECT_EQ(ip::parse(answer)->source, origin);
  EXPECT_EQ(ip::parse(answer)->destination, app);
  EXPECT_TRUE(checksums_hold(answer));

  // Later segments of the same connection take the same port.
  auto ack = tcp_packet(app, origin, ip::tcp_ack);
  ASSERT_TRUE(nat.rewrite(ack, *ip::parse(ack), now));
  EXPECT_EQ(ip::parse(ack)->source.port, towards_listener.source.port);
  EXPECT_EQ(nat.size(), 1u);
}

TEST(TcpNat, DropsSegmentsOfUnknownConnections) {
  TcpNat nat(gateway, peer, 7000);
  const auto now = TcpNat::Clock::now();
  auto stray = tcp_packet(app, origin, ip::tcp_ack);
  EXPECT_FALSE(nat.rewrite(stray, *ip::parse(stray), now));
  auto unknown_answer = tcp_packet(Endpoint4{gateway, 7000}, Endpoint4{peer, 5555}, ip::tcp_ack);
  EXPECT_FALSE(nat.rewrite(unknown_answer, *ip::parse(unknown_answer), now));
  EXPECT_EQ(nat.size(), 0u);
}

TEST(TcpNat, GivesAPortAgainOnlyAfterItsConnectionWentQuiet) {
  TcpNat nat(gateway, peer, 7000);
  auto now = TcpNat::Clock::now();
  auto first = tcp_packet(app, origin, ip::tcp_syn);
  ASSERT_TRUE(nat.rewrite(first, *ip::parse(first), now));
  const auto first_port = ip::parse(first)->source.port;
  // Walk the allocator round once: every other port goes to a new connection.
  for (std::uint32_t i = 1; i < 65536 - 1024; ++i) {
    auto syn = tcp_packet(Endpoint4{app.address, static_cast<std::uint16_t>(i)}, Endpoint4{origin.address, 443},
                          ip::tcp_syn);
    ASSERT_TRUE(nat.rewrite(syn, *ip::parse(syn), now));
    ASSERT_NE(ip::parse(syn)->source.port, first_port);
  }
  auto busy = tcp_packet(Endpoint4{app.address, 1}, Endpoint4{origin.address, 22}, ip::tcp_syn);
  EXPECT_FALSE(nat.rewrite(busy, *ip::parse(busy), now)) << "every port is in use";
  now += TcpNat::reuse_after;
  auto fresh = tcp_packet(Endpoint4{app.address, 1}, Endpoint4{origin.address, 22}, ip::tcp_syn);
  ASSERT_TRUE(nat.rewrite(fresh, *ip::parse(fresh), now));
  EXPECT_EQ(ip::parse(fresh)->source.port, first_port);
  EXPECT_FALSE(nat.original(first_port)->destination == origin);
}

}  // namespace
}  // namespace clash
