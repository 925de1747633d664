/*
 * Checks the SOCKS5 message parsers and builders on byte arrays, without a socket. A parser
 * reports incomplete when more bytes could still finish the message and invalid when none could,
 * so a caller knows whether to read on or give up. The consumed count of a good message tells
 * where the next one starts, as a client may send several at once. The later tests feed built
 * messages back into the parsers.
 */
#include "proto/socks5_messages.hpp"

#include <gtest/gtest.h>

namespace clash::socks5 {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The pipelined case takes two header bytes and two methods, so consumed is 4 and the last two
// bytes stay for the next parser. A wrong first byte is invalid at once, however short the input.
TEST(Socks5Messages, GreetingTable) {
  struct Case {
    const char* name;
    Bytes in;
    Status status;
    Bytes methods;
    std::size_t consumed;
  } cases[] = {
      {"empty", {}, Status::incomplete, {}, 0},
      {"version only", {5}, Status::incomplete, {}, 0},
      {"methods missing", {5, 2, 0}, Status::incomplete, {}, 0},
      {"no auth", {5, 1, 0}, Status::ok, {0}, 3},
      {"two methods, pipelined bytes after", {5, 2, 0, 2, 5, 1}, Status::ok, {0, 2}, 4},
      {"SOCKS4", {4, 1, 0, 80}, Status::invalid, {}, 0},
      {"zero methods", {5, 0}, Status::invalid, {}, 0},
      {"HTTP text", {'G', 'E', 'T'}, Status::invalid, {}, 0},
  };
  for (const auto& c : cases) {
    const auto g = parse_greeting(c.in);
    EXPECT_EQ(g.status, c.status) << c.name;
    if (c.status == Status::ok) {
      EXPECT_EQ(g.methods, c.methods) << c.name;
      EXPECT_EQ(g.consumed, c.consumed) << c.name;
    }
  }
}

// The flag says whether credentials are required. When they are not, a client that offers only the
// password method is still refused.
TEST(Socks5Messages, MethodChoice) {
  EXPECT_EQ(choose_method({0}, false), method_none);
  EXPECT_EQ(choose_method({0, 2}, true), method_password);
  EXPECT_EQ(choose_method({0}, true), method_unacceptable);  // credentials required, none offered
  EXPECT_EQ(choose_method({2}, false), method_unacceptable);
}

// The strings are checked for failed cases too: a message cut inside the password must not hand
// out the name already read.
TEST(Socks5Messages, CredentialsTable) {
  struct Case {
    const char* name;
    Bytes in;
    Status status;
    std::string user, pass;
  } cases[] = {
      {"user and password", {1, 3, 'b', 'o', 'b', 2, 'p', 'w'}, Status::ok, "bob", "pw"},
      {"empty password", {1, 1, 'a', 0}, Status::ok, "a", ""},
      {"cut in the name", {1, 3, 'b'}, Status::incomplete, "", ""},
      {"cut before password", {1, 1, 'a', 4, 'x'}, Status::incomplete, "", ""},
      {"wrong version", {5, 1, 'a', 0}, Status::invalid, "", ""},
      {"empty name", {1, 0, 0}, Status::invalid, "", ""},
  };
  for (const auto& c : cases) {
    const auto r = parse_credentials(c.in);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.username, c.user) << c.name;
    EXPECT_EQ(r.password, c.pass) << c.name;
  }
  EXPECT_EQ(credentials_status(true), (Bytes{1, 0}));
  EXPECT_EQ(credentials_status(false), (Bytes{1, 1}));
}

// The port is big-endian: 0x1f, 0x90 is 31 * 256 + 144 = 8080. The domain request takes 4 header
// bytes, 1 length byte, 3 for the name and 2 for the port, 10 in all; IPv6 takes 4 + 16 + 2 = 22.
TEST(Socks5Messages, RequestTable) {
  struct Case {
    const char* name;
    Bytes in;
    Status status;
    std::uint8_t command;
    std::string host;
    std::uint16_t port;
    std::size_t consumed;
  } cases[] = {
      {"connect to a domain", {5, 1, 0, 3, 3, 'a', '.', 'b', 0, 80}, Status::ok, 1, "a.b", 80, 10},
      {"connect to IPv4", {5, 1, 0, 1, 10, 0, 0, 1, 0x1f, 0x90}, Status::ok, 1, "10.0.0.1", 8080, 10},
      {"connect to IPv6", {5, 1, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 22}, Status::ok, 1, "::1", 22, 22},
      {"udp associate", {5, 3, 0, 1, 0, 0, 0, 0, 0, 0}, Status::ok, 3, "0.0.0.0", 0, 10},
      {"cut in the port", {5, 1, 0, 1, 1, 2, 3, 4, 0}, Status::incomplete, 0, "", 0, 0},
      {"header only", {5, 1, 0}, Status::incomplete, 0, "", 0, 0},
      {"reserved byte set", {5, 1, 1, 1, 1, 2, 3, 4, 0, 80}, Status::invalid, 0, "", 0, 0},
      {"unknown address type", {5, 1, 0, 9, 1, 2, 3, 4, 0, 80}, Status::invalid, 0, "", 0, 0},
      {"wrong version", {4, 1, 0, 1, 1, 2, 3, 4, 0, 80}, Status::invalid, 0, "", 0, 0},
  };
  for (const auto& c : cases) {
    const auto r = parse_request(c.in);
    EXPECT_EQ(r.status, c.status) << c.name;
    // The other fields are compared only for a complete request.
    if (c.status != Status::ok) continue;
    EXPECT_EQ(r.command, c.command) << c.name;
    EXPECT_EQ(r.address.host, c.host) << c.name;
    EXPECT_EQ(r.address.port, c.port) << c.name;
    EXPECT_EQ(r.consumed, c.consumed) << c.name;
  }
}

TEST(Socks5Messages, ClientMessagesRoundTripThroughTheServerParsers) {
  const auto greeting = make_greeting(true);
  EXPECT_EQ(parse_greeting(greeting).methods, (Bytes{method_none, method_password}));
  // Lengths count bytes, not characters, and a colon in the password needs no escape because
  // lengths separate the parts.
  const auto credentials = make_credentials("用户", "p:w");
  ASSERT_TRUE(credentials);
  const auto c = parse_credentials(*credentials);
  EXPECT_EQ(c.username, "用户");
  EXPECT_EQ(c.password, "p:w");
  // One length byte holds at most 255, so 256 bytes cannot be encoded and no message is made. The
  // same limit applies to the host name below.
  EXPECT_FALSE(make_credentials(std::string(256, 'u'), "x"));
  EXPECT_FALSE(make_credentials("", "x"));

  const auto request = make_request(command_connect, proto::SocksAddress::from_host("example.com", 443));
  ASSERT_TRUE(request);
  const auto r = parse_request(*request);
  EXPECT_EQ(r.status, Status::ok);
  EXPECT_EQ(r.address.host, "example.com");
  EXPECT_EQ(r.address.port, 443);
  EXPECT_FALSE(make_request(command_connect, proto::SocksAddress::from_host(std::string(256, 'a'), 1)));
}

TEST(Socks5Messages, ReplyBytesAndParsing) {
  const auto reply = make_reply(Reply::succeeded, proto::SocksAddress::from_host("127.0.0.1", 1080));
  // The last two bytes are the port: 0x04, 0x38 is 4 * 256 + 56 = 1080.
  EXPECT_EQ(reply, (Bytes{5, 0, 0, 1, 127, 0, 0, 1, 0x04, 0x38}));
  auto extra = reply;
  // The added byte must stay outside consumed, or the start of the server's data would be lost.
  extra.push_back('x');  // a server that speaks first
  const auto parsed = parse_reply(extra);
  EXPECT_EQ(parsed.status, Status::ok);
  EXPECT_EQ(parsed.consumed, reply.size());
  // A refusal cut short is still incomplete: its code alone does not finish the message.
  EXPECT_EQ(parse_reply(Bytes{5, 5, 0}).status, Status::incomplete);
  EXPECT_EQ(parse_reply(Bytes{5, 1, 0, 1, 0, 0, 0, 0, 0, 0}).reply, 1);
  EXPECT_EQ(parse_reply(Bytes{1, 0, 0, 1}).status, Status::invalid);
}

}  // namespace
}  // namespace clash::socks5
