// Our Shadowsocks codec spoken by hand to a real ss-server, which relays to
// a local echo: proves the framing, key derivation and UDP packets.

#include <gtest/gtest.h>

#include "peer_process.hpp"
#include "proto/shadowsocks_aead.hpp"

using namespace clash::proto;
using namespace clash::test;

namespace {

struct Method {
  const char* name;
  ShadowsocksMethod method;
};

const Method methods[] = {{"aes-128-gcm", ShadowsocksMethod::aes_128_gcm},
                          {"aes-192-gcm", ShadowsocksMethod::aes_192_gcm},
                          {"aes-256-gcm", ShadowsocksMethod::aes_256_gcm},
                          {"chacha20-ietf-poly1305", ShadowsocksMethod::chacha20_ietf_poly1305},
                          {"xchacha20-ietf-poly1305", ShadowsocksMethod::xchacha20_ietf_poly1305}};

std::vector<std::uint8_t> target(std::uint16_t port) {
  std::vector<std::uint8_t> out;
  encode(SocksAddress::from_host("127.0.0.1", port), out);
  return out;
}

TEST(ShadowsocksInterop, TcpAndUdpThroughSsServer) {
  ASSERT_TRUE(have_program("ss-server")) << "ss-server is missing (shadowsocks-libev)";
  LoopbackEcho echo;
  for (const auto& m : methods) {
    SCOPED_TRACE(m.name);
    const std::uint16_t port = free_port();
    PeerProcess server({"ss-server", "-s", "127.0.0.1", "-p", std::to_string(port), "-k", "interop-pass",
                        "-m", m.name, "-u", "-t", "5"});
    ASSERT_TRUE(server.started());
    const auto key = shadowsocks_master_key(m.method, "interop-pass");

    Fd s = connect_loopback(port);
    ASSERT_TRUE(s.ok());
    // The address and a large body, sent in one go: several chunks.
    std::vector<std::uint8_t> body(100000);
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<std::uint8_t>(i * 13 + 1);
    auto first = target(echo.tcp_port());
    first.insert(first.end(), body.begin(), body.end());
    ShadowsocksEncryptor enc(m.method, key);
    std::vector<std::uint8_t> wire;
    ASSERT_TRUE(enc.seal(first, wire));
    ASSERT_TRUE(send_all(s.get(), wire.data(), wire.size()));

    ShadowsocksDecryptor dec(m.method, key);
    std::vector<std::uint8_t> back;
    std::vector<std::uint8_t> buf(7000);
    while (back.size() < body.size()) {
      const ssize_t n = ::recv(s.get(), buf.data(), buf.size(), 0);
      ASSERT_GT(n, 0) << "ss-server closed or timed out after " << back.size() << " bytes";
      ASSERT_NE(dec.feed(std::span(buf).first(static_cast<std::size_t>(n)), back), DecodeStatus::invalid);
    }
    EXPECT_EQ(back, body);

    Fd u(::socket(AF_INET, SOCK_DGRAM, 0));
    set_timeout(u.get(), std::chrono::milliseconds(500));
    auto to = loopback(port);
    auto payload = target(echo.udp_port());
    const std::string ping = "datagram through the relay";
    payload.insert(payload.end(), ping.begin(), ping.end());
    std::vector<std::uint8_t> packet;
    ASSERT_TRUE(seal_shadowsocks_packet(m.method, key, payload, packet));
    // UDP may be dropped before the relay is ready: a few tries.
    std::optional<std::vector<std::uint8_t>> reply;
    for (int attempt = 0; attempt < 10 && !reply; ++attempt) {
      ::sendto(u.get(), packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
      std::vector<std::uint8_t> in(2048);
      const ssize_t n = ::recv(u.get(), in.data(), in.size(), 0);
      if (n > 0) reply = open_shadowsocks_packet(m.method, key, std::span(in).first(static_cast<std::size_t>(n)));
    }
    ASSERT_TRUE(reply) << "no UDP reply from ss-server";
    // The reply carries the echo's address, then the data.
    EXPECT_EQ(*reply, payload);
  }
}

TEST(ShadowsocksInterop, WrongPasswordGetsNoData) {
  ASSERT_TRUE(have_program("ss-server")) << "ss-server is missing (shadowsocks-libev)";
  LoopbackEcho echo;
  const std::uint16_t port = free_port();
  PeerProcess server({"ss-server", "-s", "127.0.0.1", "-p", std::to_string(port), "-k", "right", "-m",
                      "aes-256-gcm", "-t", "5"});
  Fd s = connect_loopback(port);
  ASSERT_TRUE(s.ok());
  set_timeout(s.get(), std::chrono::milliseconds(1500));
  const auto key = shadowsocks_master_key(ShadowsocksMethod::aes_256_gcm, "wrong");
  auto first = target(echo.tcp_port());
  first.push_back('x');
  ShadowsocksEncryptor enc(ShadowsocksMethod::aes_256_gcm, key);
  std::vector<std::uint8_t> wire;
  ASSERT_TRUE(enc.seal(first, wire));
  ASSERT_TRUE(send_all(s.get(), wire.data(), wire.size()));
  std::uint8_t b[64];
  EXPECT_LE(::recv(s.get(), b, sizeof b, 0), 0);
}

}  // namespace
