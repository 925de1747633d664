#include "proto/shadowsocks_2022_udp.hpp"

#include <gtest/gtest.h>

#include "crypto/aes_block.hpp"
#include "crypto/blake3.hpp"

#include "../crypto/test_hex.hpp"

using namespace clash::proto;
using clash::test::bytes_of;
using clash::test::hex;
using clash::test::unhex;

namespace {

constexpr auto method = Ss2022Method::blake3_aes_128_gcm;

struct FakeClock {
  std::uint64_t now = 1700000000;
  UnixClock clock() {
    return [this] { return now; };
  }
};

const auto psk = unhex("000102030405060708090a0b0c0d0e0f");
const auto echo = SocksAddress::from_host("127.0.0.1", 53);

TEST(Shadowsocks2022Udp, ClientPacketMatchesIndependentVector) {
  // Separate header under AES-128-ECB and body under AES-GCM, computed with
  // Python's cryptography and b3sum's derive-key.
  FakeClock t;
  Ss2022UdpClient client(method, psk, t.clock(), Ss2022SessionId{0xa0, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7});
  std::vector<std::uint8_t> packet;
  ASSERT_TRUE(client.seal(echo, bytes_of("dns?"), packet));
  EXPECT_EQ(hex(packet),
            "db28949c3eadbd60670bfcef2d6079cf"
            "a5e04c4fb0bcda5763e13eaac1320f638179a85ac7230451f69331238080080963b6293881d7");
}

// What a relay does with a client packet: opens the separate header and the
// first identity header with its identity key, checks the next key's hash,
// and writes the separate header under the next key where that identity
// header was.
std::vector<std::uint8_t> relay(std::span<const std::uint8_t> packet, std::span<const std::uint8_t> identity_key,
                                std::span<const std::uint8_t> next_key) {
  clash::crypto::AesBlock own(identity_key), next(next_key);
  std::array<std::uint8_t, 16> ids{}, identity{}, resealed{};
  EXPECT_TRUE(own.decrypt(packet.first<16>(), ids));
  EXPECT_TRUE(own.decrypt(packet.subspan<16, 16>(), identity));
  std::array<std::uint8_t, 32> hash{};
  clash::crypto::Blake3 h;
  h.update(next_key);
  h.finalize(hash);
  for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(identity[i] ^ ids[i], hash[i]) << "byte " << i;
  EXPECT_TRUE(next.encrypt(ids, resealed));
  std::vector<std::uint8_t> out(resealed.begin(), resealed.end());
  out.insert(out.end(), packet.begin() + 32, packet.end());
  return out;
}

TEST(Shadowsocks2022Udp, IdentityKeysReachTheUserThroughRelays) {
  const auto user = unhex("101112131415161718191a1b1c1d1e1f");
  const auto first = unhex("202122232425262728292a2b2c2d2e2f");
  const auto second = unhex("303132333435363738393a3b3c3d3e3f");
  for (const auto& keys : {std::vector{first, user}, std::vector{first, second, user}}) {
    SCOPED_TRACE(keys.size());
    FakeClock t;
    Ss2022UdpClient client(method, keys, t.clock());
    ASSERT_TRUE(client.valid());
    Ss2022UdpServer server(method, user, t.clock());
    for (const char* text : {"one", "two"}) {  // the identity headers differ per packet
      std::vector<std::uint8_t> packet;
      ASSERT_TRUE(client.seal(echo, bytes_of(text), packet));
      // Separate header, an identity header per identity key, the sealed body
      // (type, time, padding length, IPv4 address, payload) and its tag.
      ASSERT_EQ(packet.size(), 16 + 16 * (keys.size() - 1) + (1 + 8 + 2 + 7 + std::string(text).size()) + 16);
      EXPECT_FALSE(server.open(packet)) << "the user's server cannot read it before the relays";
      for (std::size_t i = 0; i + 1 < keys.size(); ++i) packet = relay(packet, keys[i], keys[i + 1]);
      const auto request = server.open(packet);
      ASSERT_TRUE(request) << static_cast<int>(server.error());
      EXPECT_EQ(std::string(request->datagram.payload.begin(), request->datagram.payload.end()), text);
      // Answers come under the user key, with no identity headers.
      std::vector<std::uint8_t> down;
      ASSERT_TRUE(server.seal(request->client_session, echo, bytes_of("answer"), down));
      const auto reply = client.open(down);
      ASSERT_TRUE(reply) << static_cast<int>(client.error());
      EXPECT_EQ(std::string(reply->payload.begin(), reply->payload.end()), "answer");
    }
  }
  FakeClock t;
  const std::vector<std::vector<std::uint8_t>> chacha_keys{std::vector<std::uint8_t>(32, 1),
                                                            std::vector<std::uint8_t>(32, 2)};
  EXPECT_FALSE(Ss2022UdpClient(Ss2022Method::blake3_chacha20_poly1305, chacha_keys, t.clock()).valid())
      << "identity headers are AES blocks";
}

TEST(Shadowsocks2022Udp, RoundTripAndReplayedPackets) {
  for (auto m : {Ss2022Method::blake3_aes_128_gcm, Ss2022Method::blake3_aes_256_gcm,
                 Ss2022Method::blake3_chacha20_poly1305}) {
    SCOPED_TRACE(static_cast<int>(m));
    FakeClock t;
    std::vector<std::uint8_t> key(key_size(m), 0x42);
    Ss2022UdpClient client(m, key, t.clock());
    Ss2022UdpServer server(m, key, t.clock());
    std::vector<std::uint8_t> up;
    ASSERT_TRUE(client.seal(SocksAddress::from_host("example.org", 443), bytes_of("quic"), up));
    const auto request = server.open(up);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->client_session, client.session_id());
    EXPECT_EQ(request->datagram.address.host, "example.org");
    EXPECT_EQ(std::string(request->datagram.payload.begin(), request->datagram.payload.end()), "quic");
    EXPECT_FALSE(server.open(up));
    EXPECT_EQ(server.error(), Ss2022Error::replayed_packet);

    std::vector<std::uint8_t> down;
    ASSERT_TRUE(server.seal(request->client_session, echo, bytes_of("answer"), down));
    const auto reply = client.open(down);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->address.port, 53);
    EXPECT_EQ(std::string(reply->payload.begin(), reply->payload.end()), "answer");
    EXPECT_FALSE(client.open(down));
    EXPECT_EQ(client.error(), Ss2022Error::replayed_packet);
    auto forged = down;
    forged[forged.size() / 2] ^= 0x10;
    EXPECT_FALSE(client.open(forged));
    EXPECT_EQ(client.error(), Ss2022Error::bad_tag);
  }
  EXPECT_FALSE(Ss2022UdpClient(method, std::vector<std::uint8_t>(32), FakeClock().clock()).valid()) << "key size";
}

TEST(Shadowsocks2022Udp, RefusesStaleForgedAndForeignPackets) {
  FakeClock t;
  Ss2022UdpClient client(method, psk, t.clock());
  Ss2022UdpServer server(method, psk, t.clock());
  std::vector<std::uint8_t> first;
  ASSERT_TRUE(client.seal(echo, bytes_of("a"), first));
  ASSERT_TRUE(server.open(first));

  auto open_error = [&](const std::vector<std::uint8_t>& packet) {
    server.open(packet);
    return server.error();
  };
  std::vector<std::uint8_t> p;
  ASSERT_TRUE(client.seal(echo, bytes_of("b"), p));
  auto forged = p;
  forged.back() ^= 1;
  EXPECT_EQ(open_error(forged), Ss2022Error::bad_tag);
  Ss2022UdpClient other_key(method, std::vector<std::uint8_t>(16, 9), t.clock());
  std::vector<std::uint8_t> q;
  ASSERT_TRUE(other_key.seal(echo, bytes_of("c"), q));
  EXPECT_EQ(open_error(q), Ss2022Error::bad_tag);
  t.now += 31;
  EXPECT_EQ(open_error(p), Ss2022Error::stale_timestamp);
  t.now -= 31;
  EXPECT_EQ(open_error(p), Ss2022Error::none) << "a stale copy did not burn the packet ID";
  // A client packet sent back to the client has the wrong type.
  client.open(p);
  EXPECT_NE(client.error(), Ss2022Error::none);

  // A reply meant for another client session.
  Ss2022UdpClient stranger(method, psk, t.clock());
  std::vector<std::uint8_t> reply;
  ASSERT_TRUE(server.seal(client.session_id(), echo, bytes_of("x"), reply));
  EXPECT_FALSE(stranger.open(reply));
  EXPECT_EQ(stranger.error(), Ss2022Error::salt_mismatch);
}

TEST(Shadowsocks2022Udp, ServerSessionsChangeOnlyOnceTheOldOneIsQuiet) {
  FakeClock t;
  Ss2022UdpClient client(method, psk, t.clock());
  std::vector<std::uint8_t> up;
  ASSERT_TRUE(client.seal(echo, bytes_of("hi"), up));
  // Three servers (a restart each time) answering the same client session.
  Ss2022UdpServer a(method, psk, t.clock()), b(method, psk, t.clock()), c(method, psk, t.clock());
  auto reply_from = [&](Ss2022UdpServer& s) {
    const auto r = s.open(up);
    std::vector<std::uint8_t> down;
    if (r) s.seal(r->client_session, echo, bytes_of("ok"), down);
    return down;
  };
  const auto from_a = reply_from(a), from_b = reply_from(b), from_c = reply_from(c);
  EXPECT_TRUE(client.open(from_a));
  EXPECT_TRUE(client.open(from_b));
  EXPECT_FALSE(client.open(from_c));
  EXPECT_EQ(client.error(), Ss2022Error::too_many_sessions);
  t.now += 25;
  std::vector<std::uint8_t> later;
  ASSERT_TRUE(b.seal(client.session_id(), echo, bytes_of("b2"), later));
  EXPECT_TRUE(client.open(later));
  t.now += 40;  // a quiet for 65 s; b is current
  std::vector<std::uint8_t> fresh_c;
  ASSERT_TRUE(c.seal(client.session_id(), echo, bytes_of("c2"), fresh_c));
  EXPECT_TRUE(client.open(fresh_c));
}

TEST(Shadowsocks2022Udp, PacketWindow) {
  PacketIdWindow w;
  EXPECT_TRUE(w.accept(5));
  EXPECT_TRUE(w.accept(3)) << "late but inside the window";
  EXPECT_FALSE(w.accept(3));
  EXPECT_FALSE(w.accept(5));
  EXPECT_TRUE(w.accept(5 + PacketIdWindow::size()));
  EXPECT_FALSE(w.accept(5)) << "fell out of the window";
  EXPECT_TRUE(w.accept(6));
  EXPECT_TRUE(w.accept(100000));
  EXPECT_FALSE(w.accept(6));
}

}  // namespace
