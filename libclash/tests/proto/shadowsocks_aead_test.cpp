#include "proto/shadowsocks_aead.hpp"

#include <gtest/gtest.h>

#include "../crypto/test_hex.hpp"

using namespace clash::proto;
using clash::test::bytes_of;
using clash::test::hex;
using clash::test::unhex;

namespace {

std::vector<std::uint8_t> range(std::uint8_t from, std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(from + i);
  return v;
}

// Salt, then for each write [len][tag][payload][tag] under nonces 0, 1, 2, 3.
const char* const two_writes =
    "000102030405060708090a0b0c0d0e0f"
    "e8c5c92bc7672beaf66443ecc6aa8a67c084"
    "86b6ae9a8b09e6b5fb9bc3d6100acddfa9a601c7f5"
    "7cb98178b0a86177c8730a956193242582f1"
    "24b6b834a87043589f339210e20b829e4702f5ba36eb";

TEST(ShadowsocksAead, StreamMatchesIndependentVector) {
  const auto key = shadowsocks_master_key(ShadowsocksMethod::aes_128_gcm, "test-password");
  ShadowsocksEncryptor enc(ShadowsocksMethod::aes_128_gcm, key, range(0, 16));
  std::vector<std::uint8_t> wire;
  ASSERT_TRUE(enc.seal(bytes_of("hello"), wire));
  ASSERT_TRUE(enc.seal(bytes_of("world!"), wire));
  EXPECT_EQ(hex(wire), hex(unhex(two_writes)));
}

TEST(ShadowsocksAead, XChaChaStreamUsesTheLongNonce) {
  // Sealed with libsodium's XChaCha20-Poly1305 and a 24-byte counter.
  const auto method = ShadowsocksMethod::xchacha20_ietf_poly1305;
  const auto key = shadowsocks_master_key(method, "test-password");
  ShadowsocksEncryptor enc(method, key, range(0, 32));
  std::vector<std::uint8_t> wire;
  ASSERT_TRUE(enc.seal(bytes_of("hello"), wire));
  EXPECT_EQ(hex(wire),
            "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"
            "74a86591bf3abb88628ee00be20b9f0f3498f7477c18dc2b584cf349ff9abdf7915acaa7812d32");
  ShadowsocksDecryptor dec(method, key);
  std::vector<std::uint8_t> out;
  EXPECT_EQ(dec.feed(wire, out), DecodeStatus::ok);
  EXPECT_EQ(std::string(out.begin(), out.end()), "hello");
}

TEST(ShadowsocksAead, DecodesInAnyPieces) {
  const auto key = shadowsocks_master_key(ShadowsocksMethod::aes_128_gcm, "test-password");
  const auto wire = unhex(two_writes);
  for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{16}, std::size_t{17}, std::size_t{18}, std::size_t{40}, wire.size()}) {
    SCOPED_TRACE(piece);
    ShadowsocksDecryptor dec(ShadowsocksMethod::aes_128_gcm, key);
    std::vector<std::uint8_t> out;
    for (std::size_t at = 0; at < wire.size(); at += piece) {
      const auto part = std::span(wire).subspan(at, std::min(piece, wire.size() - at));
      ASSERT_NE(dec.feed(part, out), DecodeStatus::invalid);
    }
    EXPECT_EQ(std::string(out.begin(), out.end()), "helloworld!");
    EXPECT_EQ(hex(dec.salt()), hex(range(0, 16)));
  }
}

TEST(ShadowsocksAead, DecodesStraightIntoAReadersBuffer) {
  const auto key = shadowsocks_master_key(ShadowsocksMethod::aes_128_gcm, "test-password");
  const auto wire = unhex(two_writes);
  for (std::size_t piece : {std::size_t{1}, std::size_t{17}, std::size_t{40}, wire.size()}) {
    SCOPED_TRACE(piece);
    ShadowsocksDecryptor dec(ShadowsocksMethod::aes_128_gcm, key);
    std::string got;
    for (std::size_t at = 0; at < wire.size(); at += piece) {
      const auto part = std::span(wire).subspan(at, std::min(piece, wire.size() - at));
      std::vector<std::uint8_t> buffer(dec.max_plain_size(part.size()), 0xee);
      std::size_t written = 99;
      ASSERT_NE(dec.feed(part, buffer, written), DecodeStatus::invalid);
      ASSERT_LE(written, buffer.size());
      got.append(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(written));
    }
    EXPECT_EQ(got, "helloworld!");
  }
  // A buffer too small for the chunk is refused, never overrun.
  ShadowsocksDecryptor dec(ShadowsocksMethod::aes_128_gcm, key);
  std::vector<std::uint8_t> small(4);
  std::size_t written = 0;
  EXPECT_EQ(dec.feed(wire, small, written), DecodeStatus::invalid);
}

TEST(ShadowsocksAead, LargeWritesSplitAtTheChunkLimitForEveryMethod) {
  for (auto method : {ShadowsocksMethod::aes_128_gcm, ShadowsocksMethod::aes_192_gcm,
                      ShadowsocksMethod::aes_256_gcm, ShadowsocksMethod::chacha20_ietf_poly1305,
                      ShadowsocksMethod::xchacha20_ietf_poly1305}) {
    SCOPED_TRACE(static_cast<int>(method));
    const auto key = shadowsocks_master_key(method, "secret");
    std::vector<std::uint8_t> data(3 * shadowsocks_max_payload + 5);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
    ShadowsocksEncryptor enc(method, key);
    std::vector<std::uint8_t> wire;
    ASSERT_TRUE(enc.seal(data, wire));
    // Salt plus four chunks, each with a sealed length and a sealed payload.
    EXPECT_EQ(wire.size(), key_size(method) + data.size() + 4 * (2 + 16 + 16));
    ShadowsocksDecryptor dec(method, key);
    std::vector<std::uint8_t> out;
    EXPECT_EQ(dec.feed(wire, out), DecodeStatus::ok);
    EXPECT_EQ(out, data);
  }
}

TEST(ShadowsocksAead, ForgedStreamsAreRejectedForGood) {
  const auto key = shadowsocks_master_key(ShadowsocksMethod::aes_128_gcm, "test-password");
  const auto wire = unhex(two_writes);
  struct Case {
    const char* name;
    std::size_t flip;  // byte to corrupt
  };
  const Case cases[] = {{"salt", 3}, {"length tag", 33}, {"payload", 35}, {"second chunk", 70}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto bad = wire;
    bad[c.flip] ^= 0x40;
    ShadowsocksDecryptor dec(ShadowsocksMethod::aes_128_gcm, key);
    std::vector<std::uint8_t> out;
    EXPECT_EQ(dec.feed(bad, out), DecodeStatus::invalid);
    EXPECT_EQ(dec.feed(wire, out), DecodeStatus::invalid) << "stays dead";
  }
  ShadowsocksDecryptor wrong(ShadowsocksMethod::aes_128_gcm,
                             shadowsocks_master_key(ShadowsocksMethod::aes_128_gcm, "other"));
  std::vector<std::uint8_t> out;
  EXPECT_EQ(wrong.feed(wire, out), DecodeStatus::invalid);
  EXPECT_TRUE(out.empty());
}

TEST(ShadowsocksAead, NonceCountsLittleEndian) {
  AeadNonce n;
  for (int i = 0; i < 256; ++i) n.increment();
  EXPECT_EQ(hex(n.bytes()), "000100000000000000000000");
}

TEST(ShadowsocksAead, UdpPacketMatchesVectorAndRejectsForgery) {
  const auto method = ShadowsocksMethod::chacha20_ietf_poly1305;
  const auto key = shadowsocks_master_key(method, "udp-pass");
  const auto payload = unhex("017f0000011f90 70696e67");  // 127.0.0.1:8080 "ping"
  std::vector<std::uint8_t> packet;
  ASSERT_TRUE(seal_shadowsocks_packet(method, key, payload, packet, range(32, 32)));
  EXPECT_EQ(hex(packet),
            "202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f"
            "8e1ceb90abc9d3bb903e8ca73e512cf9c87c7c15c5d45eddfb59f5");
  EXPECT_EQ(open_shadowsocks_packet(method, key, packet), payload);
  auto forged = packet;
  forged.back() ^= 1;
  EXPECT_FALSE(open_shadowsocks_packet(method, key, forged));
  EXPECT_FALSE(open_shadowsocks_packet(method, key, std::span(packet).first(40)));
}

TEST(ShadowsocksAead, MethodNames) {
  EXPECT_EQ(parse_shadowsocks_method("aes-256-gcm"), ShadowsocksMethod::aes_256_gcm);
  EXPECT_EQ(parse_shadowsocks_method("chacha20-ietf-poly1305"), ShadowsocksMethod::chacha20_ietf_poly1305);
  EXPECT_EQ(parse_shadowsocks_method("xchacha20-ietf-poly1305"), ShadowsocksMethod::xchacha20_ietf_poly1305);
  for (const char* refused : {"rc4-md5", "aes-256-cfb", "chacha20-ietf", "AES-256-GCM", ""})
    EXPECT_FALSE(parse_shadowsocks_method(refused)) << refused;
}

}  // namespace
