// Our VMess (and VLESS, WebSocket) wire formats spoken by hand to a real
// v2ray server with a config written by the test, relaying to a local echo.

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>

#include "peer_process.hpp"
#include "proto/vless_header.hpp"
#include "proto/vmess_aead.hpp"
#include "proto/websocket_frame.hpp"

using namespace clash::proto;
using namespace clash::test;

namespace {

const char* const user_id = "b831381d-6324-4d53-ad4f-8cda48b30811";

struct V2rayServer {
  std::filesystem::path dir;
  std::uint16_t vmess_port = free_port();
  std::uint16_t vless_port = free_port();
  std::uint16_t vmess_ws_port = free_port();
  std::uint16_t vless_ws_port = free_port();
  std::unique_ptr<PeerProcess> process;

  V2rayServer() {
    dir = std::filesystem::temp_directory_path() / ("v2ray-interop-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    {
      std::ofstream config(dir / "config.json");
      config << R"({"log":{"loglevel":"none"},"inbounds":[)"
             << R"({"listen":"127.0.0.1","port":)" << vmess_port
             << R"(,"protocol":"vmess","settings":{"clients":[{"id":")" << user_id << R"(","alterId":0}]}},)"
             << R"({"listen":"127.0.0.1","port":)" << vless_port
             << R"(,"protocol":"vless","settings":{"decryption":"none","clients":[{"id":")" << user_id << R"("}]}},)"
             << R"({"listen":"127.0.0.1","port":)" << vmess_ws_port
             << R"(,"protocol":"vmess","settings":{"clients":[{"id":")" << user_id << R"(","alterId":0}]},)"
             << R"("streamSettings":{"network":"ws","wsSettings":{"path":"/vm"}}},)"
             << R"({"listen":"127.0.0.1","port":)" << vless_ws_port
             << R"(,"protocol":"vless","settings":{"decryption":"none","clients":[{"id":")" << user_id << R"("}]},)"
             << R"("streamSettings":{"network":"ws","wsSettings":{"path":"/vl"}}})"
             << R"(],"outbounds":[{"protocol":"freedom"}]})";
    }
    process = std::make_unique<PeerProcess>(std::vector<std::string>{"v2ray", "-config", (dir / "config.json").string()});
  }
  ~V2rayServer() {
    process.reset();
    std::filesystem::remove_all(dir);
  }
};

// Reads from s until the decoder has produced want bytes or the stream ends.
template <typename Decoder>
std::vector<std::uint8_t> read_body(int fd, Decoder& dec, std::vector<std::uint8_t> already, std::size_t want) {
  std::vector<std::uint8_t> out;
  if (!already.empty() && dec.feed(already, out) == DecodeStatus::invalid) return {};
  std::vector<std::uint8_t> buf(8192);
  while (out.size() < want) {
    const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
    if (n <= 0) break;
    if (dec.feed(std::span(buf).first(static_cast<std::size_t>(n)), out) == DecodeStatus::invalid) return {};
  }
  return out;
}

TEST(V2rayInterop, VmessEveryCipherAndOption) {
  ASSERT_TRUE(have_program("v2ray")) << "v2ray is missing";
  LoopbackEcho echo;
  V2rayServer server;
  const VmessId id = *parse_uuid(user_id);
  const std::uint8_t s = vmess_option::chunk_stream, m = vmess_option::chunk_masking,
                     p = vmess_option::global_padding;
  std::vector<std::uint8_t> body(50000);
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<std::uint8_t>(i * 11 + 3);
  for (auto security : {VmessSecurity::aes_128_gcm, VmessSecurity::chacha20_poly1305, VmessSecurity::none}) {
    for (std::uint8_t options : {std::uint8_t(s | m), std::uint8_t(s | m | p), std::uint8_t(0)}) {
      if (options == 0 && security != VmessSecurity::none) continue;  // the bare stream of "zero"
      SCOPED_TRACE(testing::Message() << "security " << int(security) << " options " << int(options));
      Fd c = connect_loopback(server.vmess_port);
      ASSERT_TRUE(c.ok());
      const auto h = VmessRequestHeader::random(SocksAddress::from_host("127.0.0.1", echo.tcp_port()), security,
                                                VmessRequestHeader::Command::tcp, options);
      std::vector<std::uint8_t> wire;
      ASSERT_TRUE(generate_vmess_request(
          id, h, VmessSealInputs::random(static_cast<std::uint64_t>(std::time(nullptr)), h.padding_size), wire));
      VmessBodyEncoder enc(h, VmessDirection::request);
      ASSERT_TRUE(enc.seal(body, wire));
      ASSERT_TRUE(send_all(c.get(), wire.data(), wire.size()));

      std::vector<std::uint8_t> head;
      std::vector<std::uint8_t> buf(4096);
      ParsedVmessResponse response;
      while (response.status != DecodeStatus::ok) {
        const ssize_t n = ::recv(c.get(), buf.data(), buf.size(), 0);
        ASSERT_GT(n, 0) << "v2ray closed before answering";
        head.insert(head.end(), buf.begin(), buf.begin() + n);
        response = parse_vmess_response(h, head);
        ASSERT_NE(response.status, DecodeStatus::invalid);
      }
      VmessBodyDecoder dec(h, VmessDirection::response);
      const auto back = read_body(c.get(), dec, {head.begin() + static_cast<std::ptrdiff_t>(response.consumed), head.end()},
                                  body.size());
      EXPECT_EQ(back, body);
    }
  }
}

// Application bytes over a plain TCP connection or inside WebSocket frames.
class Channel {
 public:
  Channel(std::uint16_t port, const char* ws_path) : fd_(connect_loopback(port)), ws_(ws_path != nullptr) {
    if (!fd_.ok() || !ws_) return;
    const auto key = generate_websocket_key();
    const auto request = generate_websocket_request("127.0.0.1:" + std::to_string(port), ws_path, key);
    send_all(fd_.get(), reinterpret_cast<const std::uint8_t*>(request.data()), request.size());
    std::vector<std::uint8_t> buf(4096), head;
    while (true) {
      const ssize_t n = ::recv(fd_.get(), buf.data(), buf.size(), 0);
      if (n <= 0) return;
      head.insert(head.end(), buf.begin(), buf.begin() + n);
      const auto r = parse_websocket_response(head, key);
      if (r.status == DecodeStatus::invalid) return;
      if (r.status == DecodeStatus::ok) {
        upgraded_ = true;
        decoder_.feed(std::span(head).subspan(r.consumed), early_);
        return;
      }
    }
  }
  bool ok() const { return fd_.ok() && (!ws_ || upgraded_); }
  bool send(const std::vector<std::uint8_t>& bytes) {
    if (!ws_) return send_all(fd_.get(), bytes.data(), bytes.size());
    std::vector<std::uint8_t> frame;
    write_websocket_frame(WebSocketOpcode::binary, bytes, frame);
    return send_all(fd_.get(), frame.data(), frame.size());
  }
  // The next application bytes; empty at the end of the stream.
  std::vector<std::uint8_t> receive() {
    std::vector<std::uint8_t> out = std::exchange(early_, {});
    std::vector<std::uint8_t> buf(8192);
    while (out.empty()) {
      const ssize_t n = ::recv(fd_.get(), buf.data(), buf.size(), 0);
      if (n <= 0) break;
      const auto piece = std::span(buf).first(static_cast<std::size_t>(n));
      if (!ws_) return {piece.begin(), piece.end()};
      if (decoder_.feed(piece, out) == DecodeStatus::invalid || decoder_.closed()) break;
    }
    return out;
  }

 private:
  Fd fd_;
  bool ws_;
  bool upgraded_ = false;
  WebSocketDecoder decoder_;
  std::vector<std::uint8_t> early_;
};

std::vector<std::uint8_t> pattern(std::size_t n) {
  std::vector<std::uint8_t> body(n);
  for (std::size_t i = 0; i < n; ++i) body[i] = static_cast<std::uint8_t>(i * 17 + 5);
  return body;
}

TEST(V2rayInterop, VmessAndVlessOverWebSocketAndVlessOverTcp) {
  ASSERT_TRUE(have_program("v2ray")) << "v2ray is missing";
  LoopbackEcho echo;
  V2rayServer server;
  const VmessId id = *parse_uuid(user_id);
  const auto body = pattern(30000);
  const auto target = SocksAddress::from_host("127.0.0.1", echo.tcp_port());

  {
    SCOPED_TRACE("vmess over websocket");
    Channel ch(server.vmess_ws_port, "/vm");
    ASSERT_TRUE(ch.ok());
    const auto h = VmessRequestHeader::random(target, VmessSecurity::chacha20_poly1305, VmessRequestHeader::Command::tcp);
    std::vector<std::uint8_t> wire;
    ASSERT_TRUE(generate_vmess_request(
        id, h, VmessSealInputs::random(static_cast<std::uint64_t>(std::time(nullptr)), h.padding_size), wire));
    VmessBodyEncoder enc(h, VmessDirection::request);
    ASSERT_TRUE(enc.seal(body, wire));
    ASSERT_TRUE(ch.send(wire));
    std::vector<std::uint8_t> in, out;
    ParsedVmessResponse response;
    VmessBodyDecoder dec(h, VmessDirection::response);
    while (out.size() < body.size()) {
      const auto piece = ch.receive();
      ASSERT_FALSE(piece.empty()) << "stream ended after " << out.size() << " bytes";
      if (response.status != DecodeStatus::ok) {
        in.insert(in.end(), piece.begin(), piece.end());
        response = parse_vmess_response(h, in);
        ASSERT_NE(response.status, DecodeStatus::invalid);
        if (response.status == DecodeStatus::ok) {
          ASSERT_NE(dec.feed(std::span(in).subspan(response.consumed), out), DecodeStatus::invalid);
        }
      } else {
        ASSERT_NE(dec.feed(piece, out), DecodeStatus::invalid);
      }
    }
    EXPECT_EQ(out, body);
  }
  for (const char* path : {static_cast<const char*>(nullptr), "/vl"}) {
    SCOPED_TRACE(path ? "vless over websocket" : "vless over tcp");
    Channel ch(path ? server.vless_ws_port : server.vless_port, path);
    ASSERT_TRUE(ch.ok());
    std::vector<std::uint8_t> wire;
    ASSERT_TRUE(generate_vless_request({id, VlessRequest::Command::tcp, target}, wire));
    wire.insert(wire.end(), body.begin(), body.end());
    ASSERT_TRUE(ch.send(wire));
    std::vector<std::uint8_t> in;
    ParsedVlessResponse response;
    while (response.status != DecodeStatus::ok || in.size() < response.consumed + body.size()) {
      const auto piece = ch.receive();
      ASSERT_FALSE(piece.empty()) << "stream ended after " << in.size() << " bytes";
      in.insert(in.end(), piece.begin(), piece.end());
      response = parse_vless_response(in);
      ASSERT_NE(response.status, DecodeStatus::invalid);
    }
    EXPECT_EQ(std::vector<std::uint8_t>(in.begin() + static_cast<std::ptrdiff_t>(response.consumed), in.end()), body);
  }
}

TEST(V2rayInterop, UdpOverVmessAndVless) {
  ASSERT_TRUE(have_program("v2ray")) << "v2ray is missing";
  LoopbackEcho echo;
  V2rayServer server;
  const VmessId id = *parse_uuid(user_id);
  const auto target = SocksAddress::from_host("127.0.0.1", echo.udp_port());
  const std::vector<std::uint8_t> datagram = {'d', 'g', 0, 1, 2, 3};
  {
    SCOPED_TRACE("vmess");
    Channel ch(server.vmess_port, nullptr);
    ASSERT_TRUE(ch.ok());
    const auto h = VmessRequestHeader::random(target, VmessSecurity::aes_128_gcm, VmessRequestHeader::Command::udp);
    std::vector<std::uint8_t> wire;
    ASSERT_TRUE(generate_vmess_request(
        id, h, VmessSealInputs::random(static_cast<std::uint64_t>(std::time(nullptr)), h.padding_size), wire));
    VmessBodyEncoder enc(h, VmessDirection::request);
    ASSERT_TRUE(enc.seal(datagram, wire));  // one chunk, one datagram
    ASSERT_TRUE(ch.send(wire));
    std::vector<std::uint8_t> in, out;
    ParsedVmessResponse response;
    VmessBodyDecoder dec(h, VmessDirection::response);
    while (out.size() < datagram.size()) {
      const auto piece = ch.receive();
      ASSERT_FALSE(piece.empty());
      in.insert(in.end(), piece.begin(), piece.end());
      if (response.status != DecodeStatus::ok) {
        response = parse_vmess_response(h, in);
        ASSERT_NE(response.status, DecodeStatus::invalid);
        if (response.status != DecodeStatus::ok) continue;
        in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(response.consumed));
      }
      ASSERT_NE(dec.feed(in, out), DecodeStatus::invalid);
      in.clear();
    }
    EXPECT_EQ(out, datagram);
  }
  {
    SCOPED_TRACE("vless");
    Channel ch(server.vless_port, nullptr);
    ASSERT_TRUE(ch.ok());
    std::vector<std::uint8_t> wire;
    ASSERT_TRUE(generate_vless_request({id, VlessRequest::Command::udp, target}, wire));
    ASSERT_TRUE(generate_vless_udp(datagram, wire));
    ASSERT_TRUE(ch.send(wire));
    std::vector<std::uint8_t> in;
    std::size_t head = 0;
    VlessUdpPacket packet;
    while (packet.status != DecodeStatus::ok) {
      const auto piece = ch.receive();
      ASSERT_FALSE(piece.empty());
      in.insert(in.end(), piece.begin(), piece.end());
      if (head == 0) {
        const auto r = parse_vless_response(in);
        ASSERT_NE(r.status, DecodeStatus::invalid);
        if (r.status != DecodeStatus::ok) continue;
        head = r.consumed;
      }
      packet = parse_vless_udp(std::span(in).subspan(head));
    }
    EXPECT_EQ(std::vector<std::uint8_t>(packet.payload.begin(), packet.payload.end()), datagram);
  }
}

}  // namespace
