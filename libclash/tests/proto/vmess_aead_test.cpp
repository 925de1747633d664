#include "proto/vmess_aead.hpp"

#include <gtest/gtest.h>

#include "../crypto/test_hex.hpp"
#include "crypto/digest.hpp"

using namespace clash::proto;
using clash::crypto::as_bytes;
using clash::test::bytes_of;
using clash::test::hex;

namespace {

const VmessId id = *parse_uuid("b831381d-6324-4d53-ad4f-8cda48b30811");

TEST(VmessAead, KeyDerivationVectors) {
  // Derived independently with Python's hmac over a hand-nested hash.
  EXPECT_EQ(hex(vmess_kdf(as_bytes("Demo Key for KDF Value Test"), {})),
            "5451591560e05bd6f1e3c32b90469d9c924859a1909594c88ce9f67a6cb47f14");
  EXPECT_EQ(hex(vmess_kdf(as_bytes("Demo Key for KDF Value Test"),
                          {as_bytes("Demo Path for KDF Value Test"), as_bytes("Demo Path for KDF Value Test2"),
                           as_bytes("Demo Path for KDF Value Test3")})),
            "53e9d7e1bd7bd25022b71ead07d8a596efc8a845c7888652fd684b4903dc8892");
  EXPECT_EQ(hex(vmess_cmd_key(id)), "b50d916ac0cec067981af8e5f38a758f");
}

TEST(VmessAead, IdsAndCipherNames) {
  EXPECT_TRUE(parse_uuid("B831381D-6324-4D53-AD4F-8CDA48B30811"));
  for (const char* bad : {"", "b831381d63244d53ad4f8cda48b30811", "b831381d-6324-4d53-ad4f-8cda48b3081g",
                          "b831381d-6324-4d53-ad4f_8cda48b30811"})
    EXPECT_FALSE(parse_uuid(bad)) << bad;
  EXPECT_EQ(parse_vmess_cipher("auto"), VmessSecurity::aes_128_gcm);
  EXPECT_EQ(parse_vmess_cipher("none"), VmessSecurity::none);
  EXPECT_FALSE(parse_vmess_cipher("aes-128-cfb"));
}

TEST(VmessAead, RequestHeaderOpensOnTheServerSide) {
  struct Case {
    const char* name;
    std::string host;
    VmessSecurity security;
    VmessRequestHeader::Command command;
  };
  const Case cases[] = {
      {"domain", "example.com", VmessSecurity::aes_128_gcm, VmessRequestHeader::Command::tcp},
      {"ipv4", "10.1.2.3", VmessSecurity::chacha20_poly1305, VmessRequestHeader::Command::udp},
      {"ipv6", "2001:db8::1", VmessSecurity::none, VmessRequestHeader::Command::tcp},
  };
  const std::uint64_t now = 1700000000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto h = VmessRequestHeader::random(SocksAddress::from_host(c.host, 8443), c.security, c.command);
    std::vector<std::uint8_t> wire;
    ASSERT_TRUE(generate_vmess_request(id, h, VmessSealInputs::random(now, h.padding_size), wire));
    wire.push_back(0xEE);  // body bytes follow the header
    const auto parsed = parse_vmess_request(id, wire, now + 30);
    ASSERT_EQ(parsed.status, DecodeStatus::ok);
    EXPECT_EQ(parsed.consumed, wire.size() - 1);
    EXPECT_EQ(parsed.timestamp, now);
    EXPECT_EQ(parsed.header.target.host, c.host);
    EXPECT_EQ(parsed.header.target.port, 8443);
    EXPECT_EQ(parsed.header.security, c.security);
    EXPECT_EQ(parsed.header.command, c.command);
    EXPECT_EQ(parsed.header.body_key, h.body_key);
    EXPECT_EQ(parsed.header.body_iv, h.body_iv);
    EXPECT_EQ(parsed.header.response_auth, h.response_auth);
    EXPECT_EQ(parse_vmess_request(id, std::span(wire).first(41), now).status, DecodeStatus::incomplete);
    EXPECT_EQ(parse_vmess_request(id, std::span(wire).first(wire.size() - 2), now).status, DecodeStatus::incomplete);
  }
}

TEST(VmessAead, RequestHeaderRefusals) {
  const std::uint64_t now = 1700000000;
  const auto h = VmessRequestHeader::random(SocksAddress::from_host("example.com", 80), VmessSecurity::aes_128_gcm,
                                            VmessRequestHeader::Command::tcp);
  std::vector<std::uint8_t> wire;
  ASSERT_TRUE(generate_vmess_request(id, h, VmessSealInputs::random(now, h.padding_size), wire));
  struct Case {
    const char* name;
    std::size_t flip;
    std::uint64_t server_time;
    const VmessId* server_id;
  };
  const VmessId other = *parse_uuid("00000000-0000-0000-0000-000000000001");
  const Case cases[] = {
      {"stale timestamp", wire.size(), now + 121, &id},
      {"future timestamp", wire.size(), now - 121, &id},
      {"other user", wire.size(), now, &other},
      {"auth id", 3, now, &id},
      {"sealed length", 20, now, &id},
      {"connection nonce", 36, now, &id},
      {"sealed header", 50, now, &id},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto bytes = wire;
    if (c.flip < bytes.size()) bytes[c.flip] ^= 0x01;
    EXPECT_EQ(parse_vmess_request(*c.server_id, bytes, c.server_time).status, DecodeStatus::invalid);
  }
}

TEST(VmessAead, ResponseHeaderChecksTheAuthByte) {
  auto h = VmessRequestHeader::random(SocksAddress::from_host("1.1.1.1", 53), VmessSecurity::aes_128_gcm,
                                      VmessRequestHeader::Command::tcp);
  std::vector<std::uint8_t> wire;
  ASSERT_TRUE(generate_vmess_response(h, wire));
  EXPECT_EQ(wire.size(), 2u + 16 + 4 + 16);
  const auto ok = parse_vmess_response(h, wire);
  EXPECT_EQ(ok.status, DecodeStatus::ok);
  EXPECT_EQ(ok.consumed, wire.size());
  EXPECT_EQ(parse_vmess_response(h, std::span(wire).first(30)).status, DecodeStatus::incomplete);
  auto other = h;
  other.response_auth ^= 0xFF;
  std::vector<std::uint8_t> forged;
  ASSERT_TRUE(generate_vmess_response(other, forged));
  EXPECT_EQ(parse_vmess_response(h, forged).status, DecodeStatus::invalid);
}

TEST(VmessAead, BodyChunksRoundTripForEveryCipherAndOption) {
  const std::uint8_t s = vmess_option::chunk_stream, m = vmess_option::chunk_masking,
                     p = vmess_option::global_padding;
  std::vector<std::uint8_t> data(40000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 31 + 7);
  for (auto security : {VmessSecurity::aes_128_gcm, VmessSecurity::chacha20_poly1305, VmessSecurity::none}) {
    for (std::uint8_t options : {std::uint8_t(s), std::uint8_t(s | m), std::uint8_t(s | m | p)}) {
      for (auto direction : {VmessDirection::request, VmessDirection::response}) {
        SCOPED_TRACE(testing::Message() << "security " << int(security) << " options " << int(options)
                                        << " direction " << int(direction));
        auto h = VmessRequestHeader::random(SocksAddress::from_host("a.b", 1), security,
                                            VmessRequestHeader::Command::tcp, options);
        VmessBodyEncoder enc(h, direction);
        std::vector<std::uint8_t> wire;
        ASSERT_TRUE(enc.seal(std::span(data).first(5), wire));
        ASSERT_TRUE(enc.seal(std::span(data).subspan(5), wire));
        ASSERT_TRUE(enc.finish(wire));
        wire.push_back(0x99);  // after the end chunk: ignored

        VmessBodyDecoder dec(h, direction);
        std::vector<std::uint8_t> out;
        for (std::size_t at = 0; at < wire.size(); at += 777)
          ASSERT_NE(dec.feed(std::span(wire).subspan(at, std::min<std::size_t>(777, wire.size() - at)), out),
                    DecodeStatus::invalid);
        EXPECT_TRUE(dec.finished());
        EXPECT_EQ(out, data);

        // The same stream decoded straight into a reader's buffer.
        VmessBodyDecoder direct(h, direction);
        std::vector<std::uint8_t> got;
        for (std::size_t at = 0; at < wire.size(); at += 4096) {
          const auto part = std::span(wire).subspan(at, std::min<std::size_t>(4096, wire.size() - at));
          std::vector<std::uint8_t> buffer(direct.max_plain_size(part.size()));
          std::size_t written = 0;
          ASSERT_NE(direct.feed(part, buffer, written), DecodeStatus::invalid);
          got.insert(got.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(written));
        }
        EXPECT_EQ(got, data);

        if (security != VmessSecurity::none) {
          wire[10] ^= 0x20;
          VmessBodyDecoder forged(h, direction);
          std::vector<std::uint8_t> ignored;
          EXPECT_EQ(forged.feed(wire, ignored), DecodeStatus::invalid);
        }
      }
    }
  }
}

TEST(VmessAead, ZeroCipherSendsTheBareStream) {
  EXPECT_EQ(parse_vmess_cipher("zero"), VmessSecurity::none);
  EXPECT_EQ(vmess_options("zero"), 0);
  EXPECT_EQ(vmess_options("auto"), vmess_option::chunk_stream | vmess_option::chunk_masking);
  auto h = VmessRequestHeader::random(SocksAddress::from_host("a.b", 1), VmessSecurity::none,
                                      VmessRequestHeader::Command::tcp, vmess_options("zero"));
  VmessBodyEncoder enc(h, VmessDirection::request);
  std::vector<std::uint8_t> wire;
  ASSERT_TRUE(enc.seal(bytes_of("plain"), wire));
  ASSERT_TRUE(enc.finish(wire));
  EXPECT_EQ(std::string(wire.begin(), wire.end()), "plain");
  VmessBodyDecoder dec(h, VmessDirection::request);
  std::vector<std::uint8_t> out;
  EXPECT_EQ(dec.feed(wire, out), DecodeStatus::ok);
  EXPECT_EQ(out, wire);
}

TEST(VmessAead, RequestAndResponseBodiesUseDifferentKeys) {
  auto h = VmessRequestHeader::random(SocksAddress::from_host("a.b", 1), VmessSecurity::aes_128_gcm,
                                      VmessRequestHeader::Command::tcp, vmess_option::chunk_stream);
  VmessBodyEncoder enc(h, VmessDirection::request);
  std::vector<std::uint8_t> wire;
  ASSERT_TRUE(enc.seal(bytes_of("payload"), wire));
  VmessBodyDecoder dec(h, VmessDirection::response);
  std::vector<std::uint8_t> out;
  EXPECT_EQ(dec.feed(wire, out), DecodeStatus::invalid);
}

}  // namespace
