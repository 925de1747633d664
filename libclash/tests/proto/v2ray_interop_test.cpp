// Our VMess (and VLESS, WebSocket) wire formats spoken by hand to a real
// v2ray server with a config written by the test, relaying to a local echo.

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>

#include "peer_process.hpp"
#include "proto/vmess_aead.hpp"

using namespace clash::proto;
using namespace clash::test;

namespace {

const char* const user_id = "b831381d-6324-4d53-ad4f-8cda48b30811";

struct V2rayServer {
  std::filesystem::path dir;
  std::uint16_t vmess_port = free_port();
  std::unique_ptr<PeerProcess> process;

  V2rayServer() {
    dir = std::filesystem::temp_directory_path() / ("v2ray-interop-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    {
      std::ofstream config(dir / "config.json");
      config << R"({"log":{"loglevel":"none"},"inbounds":[)"
             << R"({"listen":"127.0.0.1","port":)" << vmess_port
             << R"(,"protocol":"vmess","settings":{"clients":[{"id":")" << user_id << R"(","alterId":0}]}})"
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
    for (std::uint8_t options : {std::uint8_t(s | m), std::uint8_t(s | m | p)}) {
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

}  // namespace
