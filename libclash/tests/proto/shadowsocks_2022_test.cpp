#include "proto/shadowsocks_2022.hpp"

#include <gtest/gtest.h>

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

std::vector<std::uint8_t> psk() { return *decode_ss2022_psk(method, "AAECAwQFBgcICQoLDA0ODw=="); }

TEST(Shadowsocks2022, RequestMatchesIndependentVector) {
  // Subkey from b3sum --derive-key, sealed with Python's AES-GCM.
  FakeClock t;
  auto salt = unhex("101112131415161718191a1b1c1d1e1f");
  auto enc = Ss2022Encryptor::request(method, psk(), SocksAddress::from_host("example.com", 443), t.clock(), salt,
                                      std::vector<std::uint8_t>{});
  std::vector<std::uint8_t> wire;
  ASSERT_TRUE(enc.seal(bytes_of("GET"), wire));
  EXPECT_EQ(hex(wire),
            "101112131415161718191a1b1c1d1e1f"
            "f62b42ac395d4aead07a67c9a32943fe75c4a40275be30b952769f"
            "e19e0c3dc0253175322489f04f22537d6f7bc58117c7d975ef1de8591d95f5d0b65d5194");
}

TEST(Shadowsocks2022, IdentityHeaderForRelayedServers) {
  // "iPSK:uPSK": the identity header (b3sum and Python again) sits between
  // the salt and the chunks, which stay as with the user key alone.
  FakeClock t;
  const auto keys = decode_ss2022_psk_list(method, "ICEiIyQlJicoKSorLC0uLw==:AAECAwQFBgcICQoLDA0ODw==");
  ASSERT_TRUE(keys);
  ASSERT_EQ(keys->size(), 2u);
  auto salt = unhex("101112131415161718191a1b1c1d1e1f");
  auto enc = Ss2022Encryptor::request(method, *keys, SocksAddress::from_host("example.com", 443), t.clock(), salt,
                                      std::vector<std::uint8_t>{});
  std::vector<std::uint8_t> wire;
  ASSERT_TRUE(enc.seal(bytes_of("GET"), wire));
  EXPECT_EQ(hex(wire),
            "101112131415161718191a1b1c1d1e1f"
            "511ada026508cef315780da25f0a35d5"
            "f62b42ac395d4aead07a67c9a32943fe75c4a40275be30b952769f"
            "e19e0c3dc0253175322489f04f22537d6f7bc58117c7d975ef1de8591d95f5d0b65d5194");
  EXPECT_FALSE(decode_ss2022_psk_list(method, "ICEiIyQlJicoKSorLC0uLw==:"));
  EXPECT_EQ(decode_ss2022_psk_list(method, "AAECAwQFBgcICQoLDA0ODw==")->size(), 1u);
}

TEST(Shadowsocks2022, RequestAndResponseRoundTripInPieces) {
  for (auto m : {Ss2022Method::blake3_aes_128_gcm, Ss2022Method::blake3_aes_256_gcm,
                 Ss2022Method::blake3_chacha20_poly1305}) {
    SCOPED_TRACE(static_cast<int>(m));
    FakeClock t;
    std::vector<std::uint8_t> key(key_size(m), 0x5a);
    SaltReplayFilter filter(t.clock());
    std::vector<std::uint8_t> big(70000, 0x33);

    auto client = Ss2022Encryptor::request(m, key, SocksAddress::from_host("10.0.0.9", 22), t.clock());
    std::vector<std::uint8_t> up;
    ASSERT_TRUE(client.seal({}, up));  // header alone: random padding
    ASSERT_TRUE(client.seal(big, up));
    auto server = Ss2022Decryptor::request_reader(m, key, t.clock(), &filter);
    std::vector<std::uint8_t> got;
    for (std::size_t at = 0; at < up.size(); at += 1000)
      ASSERT_NE(server.feed(std::span(up).subspan(at, std::min<std::size_t>(1000, up.size() - at)), got),
                DecodeStatus::invalid);
    ASSERT_TRUE(server.target());
    EXPECT_EQ(server.target()->host, "10.0.0.9");
    EXPECT_EQ(got, big);

    auto answer = Ss2022Encryptor::response(m, key, client.salt(), t.clock());
    std::vector<std::uint8_t> down;
    ASSERT_TRUE(answer.seal({}, down));
    EXPECT_TRUE(down.empty()) << "the response header waits for data";
    ASSERT_TRUE(answer.seal(bytes_of("pong"), down));
    ASSERT_TRUE(answer.seal(bytes_of("!"), down));
    auto reader = Ss2022Decryptor::response_reader(m, key, client.salt(), t.clock());
    std::vector<std::uint8_t> back;
    for (std::uint8_t b : down) ASSERT_NE(reader.feed(std::span(&b, 1), back), DecodeStatus::invalid);
    EXPECT_EQ(std::string(back.begin(), back.end()), "pong!");
  }
}

TEST(Shadowsocks2022, RefusesStaleReplayedAndForeignStreams) {
  FakeClock t;
  const auto key = psk();
  auto request_at = [&](std::uint64_t when, std::span<const std::uint8_t> salt = {}) {
    FakeClock c{when};
    auto e = Ss2022Encryptor::request(method, key, SocksAddress::from_host("a.test", 80), c.clock(), salt);
    std::vector<std::uint8_t> wire;
    e.seal(bytes_of("x"), wire);
    return wire;
  };
  auto read = [&](const std::vector<std::uint8_t>& wire, SaltReplayFilter* filter,
                  std::span<const std::uint8_t> with_key) {
    auto d = Ss2022Decryptor::request_reader(method, with_key, t.clock(), filter);
    std::vector<std::uint8_t> out;
    d.feed(wire, out);
    return d.error();
  };
  SaltReplayFilter filter(t.clock());
  EXPECT_EQ(read(request_at(t.now - 30), &filter, key), Ss2022Error::none);
  EXPECT_EQ(read(request_at(t.now + 30), &filter, key), Ss2022Error::none);
  EXPECT_EQ(read(request_at(t.now - 31), &filter, key), Ss2022Error::stale_timestamp);
  EXPECT_EQ(read(request_at(t.now + 31), &filter, key), Ss2022Error::stale_timestamp);
  EXPECT_EQ(read(request_at(t.now), nullptr, std::vector<std::uint8_t>(16, 1)), Ss2022Error::bad_tag);

  const auto salt = unhex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
  const auto first = request_at(t.now, salt);
  EXPECT_EQ(read(first, &filter, key), Ss2022Error::none);
  EXPECT_EQ(read(first, &filter, key), Ss2022Error::replayed_salt);
  t.now += 61;  // the filter forgets; the old timestamp is stale by then anyway
  EXPECT_EQ(read(request_at(t.now, salt), &filter, key), Ss2022Error::none);

  // A header with neither padding nor payload.
  auto bare = Ss2022Encryptor::request(method, key, SocksAddress::from_host("a.test", 80), t.clock(), {},
                                       std::vector<std::uint8_t>{});
  std::vector<std::uint8_t> bare_wire;
  ASSERT_TRUE(bare.seal({}, bare_wire));
  EXPECT_EQ(read(bare_wire, nullptr, key), Ss2022Error::bad_header);

  // A response echoing another request's salt.
  auto answer = Ss2022Encryptor::response(method, key, salt, t.clock());
  std::vector<std::uint8_t> down;
  ASSERT_TRUE(answer.seal(bytes_of("data"), down));
  auto reader = Ss2022Decryptor::response_reader(method, key, unhex("000102030405060708090a0b0c0d0e0f"), t.clock());
  std::vector<std::uint8_t> out;
  EXPECT_EQ(reader.feed(down, out), DecodeStatus::invalid);
  EXPECT_EQ(reader.error(), Ss2022Error::salt_mismatch);
}

TEST(Shadowsocks2022, MethodsKeysAndFilterExpiry) {
  EXPECT_EQ(parse_ss2022_method("2022-blake3-aes-256-gcm"), Ss2022Method::blake3_aes_256_gcm);
  EXPECT_FALSE(parse_ss2022_method("aes-256-gcm"));
  EXPECT_TRUE(decode_ss2022_psk(Ss2022Method::blake3_aes_256_gcm, "AAECAwQFBgcICQoLDA0ODwABAgMEBQYHCAkKCwwNDg8="));
  for (const char* bad : {"", "AAECAwQFBgcICQoLDA0O", "AAECAwQFBgcICQoLDA0ODw", "AAECAwQFBgcICQoLDA0OD!==",
                          "AAECAwQFBgcICQoLDA0ODw==:AAECAwQFBgcICQoLDA0ODw=="})
    EXPECT_FALSE(decode_ss2022_psk(method, bad)) << bad;

  FakeClock t;
  SaltReplayFilter filter(t.clock(), 60);
  EXPECT_TRUE(filter.insert(bytes_of("a")));
  t.now += 30;
  EXPECT_TRUE(filter.insert(bytes_of("b")));
  EXPECT_FALSE(filter.insert(bytes_of("a")));
  t.now += 30;
  EXPECT_EQ(filter.size(), 1u) << "a expired, b is still remembered";
  EXPECT_TRUE(filter.insert(bytes_of("a")));
  EXPECT_FALSE(filter.insert(bytes_of("b")));
}

}  // namespace
