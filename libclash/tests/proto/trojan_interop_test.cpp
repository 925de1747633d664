// Our Trojan request and UDP framing spoken by hand, inside TLS, to a real
// trojan server with a certificate made for the test.

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <filesystem>
#include <fstream>

#include "peer_process.hpp"
#include "proto/trojan_request.hpp"

using namespace clash::proto;
using namespace clash::test;

namespace {

struct TempDir {
  std::filesystem::path path;
  TempDir() {
    path = std::filesystem::temp_directory_path() / ("trojan-interop-" + std::to_string(::getpid()));
    std::filesystem::create_directories(path);
  }
  ~TempDir() { std::filesystem::remove_all(path); }
};

// A TLS client over a connected socket, verifying the test certificate.
struct TlsClient {
  SSL_CTX* ctx = nullptr;
  SSL* ssl = nullptr;
  TlsClient(int fd, const std::string& ca_file) {
    ctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_load_verify_locations(ctx, ca_file.c_str(), nullptr);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    SSL_set_tlsext_host_name(ssl, "localhost");
    SSL_set1_host(ssl, "localhost");
  }
  ~TlsClient() {
    SSL_free(ssl);
    SSL_CTX_free(ctx);
  }
  bool handshake() { return SSL_connect(ssl) == 1; }
  bool write(const std::vector<std::uint8_t>& b) {
    return SSL_write(ssl, b.data(), static_cast<int>(b.size())) == static_cast<int>(b.size());
  }
  // Reads until n bytes arrived or the stream ends.
  std::vector<std::uint8_t> read(std::size_t n) {
    std::vector<std::uint8_t> out(n);
    std::size_t got = 0;
    while (got < n) {
      const int r = SSL_read(ssl, out.data() + got, static_cast<int>(n - got));
      if (r <= 0) break;
      got += static_cast<std::size_t>(r);
    }
    out.resize(got);
    return out;
  }
};

TEST(TrojanInterop, TcpAndUdpThroughTrojanServer) {
  ASSERT_TRUE(have_program("trojan")) << "trojan is missing";
  ASSERT_TRUE(have_program("openssl")) << "openssl is missing";
  TempDir dir;
  const auto cert = (dir.path / "cert.pem").string();
  const auto key = (dir.path / "key.pem").string();
  ASSERT_EQ(std::system(("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
                         "-subj /CN=localhost -addext subjectAltName=DNS:localhost -keyout " +
                         key + " -out " + cert + " 2>/dev/null")
                            .c_str()),
            0);
  LoopbackEcho echo;
  const std::uint16_t port = free_port();
  {
    std::ofstream config(dir.path / "server.json");
    config << R"({"run_type":"server","local_addr":"127.0.0.1","local_port":)" << port
           << R"(,"remote_addr":"127.0.0.1","remote_port":)" << echo.tcp_port()
           << R"(,"password":["trojan-pass"],"log_level":3,"ssl":{"cert":")" << cert << R"(","key":")" << key
           << R"(","alpn":["http/1.1"]}})";
  }
  PeerProcess server({"trojan", "-c", (dir.path / "server.json").string()});
  ASSERT_TRUE(server.started());

  {
    Fd s = connect_loopback(port);
    ASSERT_TRUE(s.ok());
    TlsClient tls(s.get(), cert);
    ASSERT_TRUE(tls.handshake());
    std::vector<std::uint8_t> request;
    ASSERT_TRUE(generate_trojan_request(
        "trojan-pass", {TrojanRequest::Command::connect, SocksAddress::from_host("127.0.0.1", echo.tcp_port())},
        request));
    const std::string hello = "hello through trojan";
    request.insert(request.end(), hello.begin(), hello.end());
    ASSERT_TRUE(tls.write(request));
    const auto back = tls.read(hello.size());
    EXPECT_EQ(std::string(back.begin(), back.end()), hello);
  }
  {
    Fd s = connect_loopback(port);
    ASSERT_TRUE(s.ok());
    TlsClient tls(s.get(), cert);
    ASSERT_TRUE(tls.handshake());
    const auto echo_address = SocksAddress::from_host("127.0.0.1", echo.udp_port());
    std::vector<std::uint8_t> request;
    ASSERT_TRUE(generate_trojan_request("trojan-pass", {TrojanRequest::Command::udp_associate, echo_address}, request));
    const std::vector<std::uint8_t> datagram = {'u', 'd', 'p', 0, 1, 2};
    ASSERT_TRUE(generate_trojan_udp(echo_address, datagram, request));
    ASSERT_TRUE(tls.write(request));
    std::vector<std::uint8_t> expected;
    ASSERT_TRUE(generate_trojan_udp(echo_address, datagram, expected));
    const auto back = tls.read(expected.size());
    const auto packet = parse_trojan_udp(back);
    ASSERT_EQ(packet.status, DecodeStatus::ok);
    EXPECT_EQ(packet.address.port, echo.udp_port());
    EXPECT_EQ(std::vector<std::uint8_t>(packet.payload.begin(), packet.payload.end()), datagram);
  }
}

}  // namespace
