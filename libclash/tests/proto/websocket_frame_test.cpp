#include "proto/websocket_frame.hpp"

#include <gtest/gtest.h>

#include "../crypto/test_hex.hpp"

using namespace clash::proto;
using clash::test::bytes_of;
using clash::test::hex;
using clash::test::unhex;

namespace {

TEST(WebSocketFrame, ClientFramesAreMaskedWithTheRightLengthForm) {
  struct Case {
    const char* name;
    std::size_t size;
    const char* header;  // before the mask
  };
  const Case cases[] = {{"short", 5, "8285"}, {"16-bit", 256, "82fe0100"}, {"64-bit", 65536, "82ff0000000000010000"}};
  const std::array<std::uint8_t, 4> mask = {0x37, 0xfa, 0x21, 0x3d};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> payload(c.size, 0x41);
    std::vector<std::uint8_t> out(c.size + websocket_max_client_header);
    out.resize(write_websocket_frame(WebSocketOpcode::binary, payload, mask, out.data()));
    const auto head = unhex(c.header);
    EXPECT_EQ(hex(std::span(out).first(head.size())), c.header);
    EXPECT_EQ(hex(std::span(out).subspan(head.size(), 4)), "37fa213d");
    ASSERT_EQ(out.size(), head.size() + 4 + c.size);
    for (std::size_t i = 0; i < c.size; ++i) ASSERT_EQ(out[head.size() + 4 + i] ^ mask[i % 4], 0x41) << i;
  }
  // The masked "Hello" of RFC 6455 section 5.7.
  const auto hello = bytes_of("Hello");
  std::vector<std::uint8_t> out(32);
  out.resize(write_websocket_frame(WebSocketOpcode::text, hello, mask, out.data()));
  EXPECT_EQ(hex(out), "818537fa213d7f9f4d5158");
}

TEST(WebSocketFrame, DecodesServerFramesInAnyPieces) {
  // Fragmented "Hel" + "lo" with a ping between, then a 256-byte binary
  // frame, then close 1000.
  std::string wire_hex = "01 03 48656c  89 02 6869  80 02 6c6f  82 7e 0100";
  for (int i = 0; i < 256; ++i) wire_hex += "5a";
  wire_hex += " 88 02 03e8";
  const auto wire = unhex(wire_hex);
  for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{100}, wire.size()}) {
    SCOPED_TRACE(piece);
    WebSocketDecoder dec;
    std::vector<std::uint8_t> out;
    for (std::size_t at = 0; at < wire.size(); at += piece)
      ASSERT_NE(dec.feed(std::span(wire).subspan(at, std::min(piece, wire.size() - at)), out), DecodeStatus::invalid);
    ASSERT_EQ(out.size(), 5u + 256);
    EXPECT_EQ(std::string(out.begin(), out.begin() + 5), "Hello");
    EXPECT_TRUE(dec.closed());
    EXPECT_EQ(dec.close_code(), 1000);
    const auto pings = dec.take_pings();
    ASSERT_EQ(pings.size(), 1u);
    EXPECT_EQ(std::string(pings[0].begin(), pings[0].end()), "hi");
  }
}

TEST(WebSocketFrame, RejectsFramesAClientMustNotAccept) {
  const struct {
    const char* name;
    const char* bytes;
  } cases[] = {
      {"masked by the server", "8285 37fa213d 7f9f4d5158"},
      {"reserved bit", "c2 01 00"},
      {"unknown opcode", "83 00"},
      {"fragmented ping", "09 00"},
      {"long control frame", "89 7e 0080"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WebSocketDecoder dec;
    std::vector<std::uint8_t> out;
    EXPECT_EQ(dec.feed(unhex(c.bytes), out), DecodeStatus::invalid);
    EXPECT_EQ(dec.feed(unhex("82 01 00"), out), DecodeStatus::invalid) << "stays dead";
  }
}

TEST(WebSocketFrame, HandshakeRequestAndAnswerCheck) {
  const std::string key = "dGhlIHNhbXBsZSBub25jZQ==";
  EXPECT_EQ(websocket_accept(key), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  EXPECT_EQ(generate_websocket_key().size(), 24u);
  EXPECT_EQ(generate_websocket_request("example.com:8080", "/ws?ed=1", key, {{"Host", "cdn.example"}, {"X-A", "1"}}),
            "GET /ws?ed=1 HTTP/1.1\r\nHost: cdn.example\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\nX-A: 1\r\n\r\n");
  EXPECT_EQ(generate_websocket_request("h", "/", key, {{"X-Bad", "a\r\nInjected: 1"}}), "");

  const std::string good = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: WebSocket\r\nConnection: keep-alive, Upgrade\r\n"
                           "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n";
  auto bytes = bytes_of(good + "\x82");
  const auto ok = parse_websocket_response(bytes, key);
  EXPECT_EQ(ok.status, DecodeStatus::ok);
  EXPECT_EQ(ok.consumed, good.size());
  EXPECT_EQ(parse_websocket_response(bytes_of(good.substr(0, 40)), key).status, DecodeStatus::incomplete);

  const struct {
    const char* name;
    std::string answer;
  } bad[] = {
      {"not 101", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"},
      {"wrong accept", "HTTP/1.1 101 OK\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: x\r\n\r\n"},
      {"no upgrade", "HTTP/1.1 101 OK\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n"},
      {"endless headers", "HTTP/1.1 101 OK\r\n" + std::string(17000, 'a')},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.name);
    const auto r = parse_websocket_response(bytes_of(c.answer), key);
    EXPECT_EQ(r.status, DecodeStatus::invalid);
    EXPECT_FALSE(r.error.empty());
  }
}

}  // namespace
