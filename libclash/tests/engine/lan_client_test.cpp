// With allow-lan on, a client on another host uses the proxy to go out, never
// to reach into this host: its loopback services, the controller, the
// host's own addresses are refused whatever the rules say. The other host is
// a network namespace on a veth link.

#include "config/profile_parser.hpp"
#include "engine/engine.hpp"
#include "support/network_namespace.hpp"
#include "support/origin_server.hpp"
#include "support/processes.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace clash {
namespace {

using namespace std::chrono_literals;

sockaddr_in ipv4(const std::string& address, std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, address.c_str(), &a.sin_addr);
  return a;
}

void with_timeout(int fd) {
  timeval timeout{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
}

// Accepts nothing: a completed TCP handshake is all a CONNECT needs to succeed.
class Listening {
 public:
  // Every address of the host, IPv4 and IPv6; or a socket made elsewhere.
  Listening() : Listening(::socket(AF_INET6, SOCK_STREAM, 0), "::") {}
  Listening(int fd, const std::string& address) : fd_(fd) {
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (address.find(':') != std::string::npos) {
      const int off = 0;
      setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
      auto& a = reinterpret_cast<sockaddr_in6&>(storage);
      a.sin6_family = AF_INET6;
      inet_pton(AF_INET6, address.c_str(), &a.sin6_addr);
      length = sizeof a;
    } else {
      reinterpret_cast<sockaddr_in&>(storage) = ipv4(address, 0);
      length = sizeof(sockaddr_in);
    }
    bind(fd_, reinterpret_cast<sockaddr*>(&storage), length);
    listen(fd_, 64);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&storage), &length);
    port_ = ntohs(storage.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(storage).sin6_port
                                                : reinterpret_cast<sockaddr_in&>(storage).sin_port);
  }
  ~Listening() { close(fd_); }
  Listening(const Listening&) = delete;
  Listening& operator=(const Listening&) = delete;
  std::uint16_t port() const { return port_; }

 private:
  int fd_;
  std::uint16_t port_ = 0;
};

// Echoes datagrams, prefixed with "lan ", from a socket made elsewhere.
class LanEcho {
 public:
  LanEcho(int fd, const std::string& address) : fd_(fd) {
    auto a = ipv4(address, 0);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t length = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length);
    port_ = ntohs(a.sin_port);
    timeval tick{0, 100'000};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof tick);
    thread_ = std::thread([this] {
      while (!stop_) {
        char buffer[2048];
        sockaddr_in from{};
        socklen_t from_length = sizeof from;
        const auto n = recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &from_length);
        if (n <= 0) continue;
        const auto answer = "lan " + std::string(buffer, static_cast<std::size_t>(n));
        sendto(fd_, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), from_length);
      }
    });
  }
  ~LanEcho() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  LanEcho(const LanEcho&) = delete;
  LanEcho& operator=(const LanEcho&) = delete;
  std::uint16_t port() const { return port_; }

 private:
  int fd_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class LanClient : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(lan_.error().empty()) << lan_.error();
    mixed_ = test::free_port();
    controller_ = test::free_port();
    // The rules even send loopback DIRECT on purpose.
    auto parsed = parse_profile("mixed-port: " + std::to_string(mixed_) +
                                "\nallow-lan: true\nbind-address: '*'\nlog-level: silent\nhosts:\n"
                                "  'printer.lan.test': 127.0.0.1\nrules:\n  - IP-CIDR,127.0.0.0/8,DIRECT\n"
                                "  - MATCH,DIRECT\n");
    ASSERT_TRUE(parsed.profile) << parsed.error;
    EngineOptions options;
    options.controller_port = controller_;
    std::string error;
    engine_ = Engine::start(options, *parsed.profile, error);
    ASSERT_TRUE(engine_) << error;
  }

  // A TCP connection from the other host to the proxy.
  int from_lan() {
    const int fd = lan_.socket(AF_INET, SOCK_STREAM);
    EXPECT_GE(fd, 0);
    with_timeout(fd);
    const auto proxy = ipv4(lan_.host_address(), mixed_);
    EXPECT_EQ(connect(fd, reinterpret_cast<const sockaddr*>(&proxy), sizeof proxy), 0) << std::strerror(errno);
    return fd;
  }

  static std::string status_line(int fd) {
    std::string got;
    char c;
    while (got.find("\r\n") == std::string::npos && recv(fd, &c, 1, 0) == 1) got += c;
    return got.substr(0, got.find("\r\n"));
  }

  std::string connect_status(int fd, const std::string& authority) {
    const auto request = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n";
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    auto line = status_line(fd);
    close(fd);
    return line;
  }

  test::NetworkNamespace lan_;
  std::uint16_t mixed_ = 0, controller_ = 0;
  std::unique_ptr<Engine> engine_;
};

TEST_F(LanClient, ReachesNothingOnThisHostThroughTheProxy) {
  test::OriginServer loopback_origin;  // on 127.0.0.1 only
  Listening everywhere;                // on every address of this host
  Listening lan_host(lan_.socket(AF_INET, SOCK_STREAM), lan_.peer_address());
  const auto at = [](const std::string& host, std::uint16_t port) { return host + ":" + std::to_string(port); };
  struct Case {
    const char* name;
    std::string authority;
    bool reached;
  } cases[] = {
      {"a loopback service", at("127.0.0.1", loopback_origin.port()), false},
      {"the controller", at("127.0.0.1", controller_), false},
      {"another loopback address", at("127.0.0.2", everywhere.port()), false},
      {"IPv6 loopback", at("[::1]", everywhere.port()), false},
      {"loopback as a v4-mapped address", at("[::ffff:127.0.0.1]", everywhere.port()), false},
      {"the unspecified address", at("0.0.0.0", everywhere.port()), false},
      {"this host's address on the LAN", at(lan_.host_address(), everywhere.port()), false},
      {"a name the profile maps to loopback", at("printer.lan.test", loopback_origin.port()), false},
      {"localhost", at("localhost", loopback_origin.port()), false},
      {"another host on the LAN", at(lan_.peer_address(), lan_host.port()), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(connect_status(from_lan(), c.authority),
              c.reached ? "HTTP/1.1 200 Connection established" : "HTTP/1.1 502 Bad Gateway")
        << c.name;
  }
  EXPECT_EQ(loopback_origin.requests(), 0);

  // Absolute-form requests are held to the same rule.
  const int fd = from_lan();
  const auto get = "GET " + loopback_origin.url("/secret") + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  send(fd, get.data(), get.size(), MSG_NOSIGNAL);
  EXPECT_EQ(status_line(fd), "HTTP/1.1 502 Bad Gateway");
  close(fd);
  EXPECT_EQ(loopback_origin.requests(), 0);

  // A client on this host still reaches loopback services through the same port.
  const int local = ::socket(AF_INET, SOCK_STREAM, 0);
  with_timeout(local);
  const auto proxy = ipv4("127.0.0.1", mixed_);
  ASSERT_EQ(connect(local, reinterpret_cast<const sockaddr*>(&proxy), sizeof proxy), 0);
  EXPECT_EQ(connect_status(local, at("127.0.0.1", loopback_origin.port())), "HTTP/1.1 200 Connection established");
}

TEST_F(LanClient, DatagramsToThisHostAreDropped) {
  // A loopback UDP service; it must never hear from the LAN client.
  const int service = ::socket(AF_INET, SOCK_DGRAM, 0);
  auto service_address = ipv4("127.0.0.1", 0);
  bind(service, reinterpret_cast<sockaddr*>(&service_address), sizeof service_address);
  socklen_t length = sizeof service_address;
  getsockname(service, reinterpret_cast<sockaddr*>(&service_address), &length);
  const auto service_port = ntohs(service_address.sin_port);
  LanEcho echo(lan_.socket(AF_INET, SOCK_DGRAM), lan_.peer_address());

  // UDP ASSOCIATE from the other host.
  const int control = from_lan();
  const unsigned char hello[] = {5, 1, 0, 5, 3, 0, 1, 0, 0, 0, 0, 0, 0};
  send(control, hello, sizeof hello, MSG_NOSIGNAL);
  unsigned char reply[2 + 22] = {};
  ASSERT_GE(recv(control, reply, 2 + 4, MSG_WAITALL), 6);
  ASSERT_EQ(reply[3], 0x00) << "UDP ASSOCIATE refused";
  sockaddr_in6 relay{};
  relay.sin6_family = AF_INET6;
  if (reply[5] == 1) {
    ASSERT_EQ(recv(control, reply + 6, 6, MSG_WAITALL), 6);
    relay.sin6_addr.s6_addr[10] = relay.sin6_addr.s6_addr[11] = 0xFF;
    std::memcpy(&relay.sin6_addr.s6_addr[12], reply + 6, 4);
    std::memcpy(&relay.sin6_port, reply + 10, 2);
  } else {
    ASSERT_EQ(reply[5], 4);
    ASSERT_EQ(recv(control, reply + 6, 18, MSG_WAITALL), 18);
    std::memcpy(&relay.sin6_addr, reply + 6, 16);
    std::memcpy(&relay.sin6_port, reply + 22, 2);
  }
  const int udp = lan_.socket(AF_INET6, SOCK_DGRAM);
  const int off = 0;
  setsockopt(udp, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  with_timeout(udp);
  const auto datagram = [](std::string header, std::uint16_t port, const std::string& text) {
    header += static_cast<char>(port >> 8);
    header += static_cast<char>(port & 0xFF);
    return std::string{0, 0, 0} + header + text;
  };
  const auto name = std::string("printer.lan.test");
  std::string peer(4, '\0');
  inet_pton(AF_INET, lan_.peer_address().c_str(), peer.data());
  const std::string sent[] = {
      datagram({1, 127, 0, 0, 1}, service_port, "by address"),
      datagram(std::string{3, static_cast<char>(name.size())} + name, service_port, "by name"),
      datagram(std::string{1} + peer, echo.port(), "hello"),
  };
  for (const auto& d : sent)
    sendto(udp, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&relay), sizeof relay);
  // The LAN echo answers the last datagram; by then the service would have
  // been sent the earlier two.
  char buffer[2048];
  const auto n = recv(udp, buffer, sizeof buffer, 0);
  ASSERT_GT(n, 10) << "no answer from the other host";
  EXPECT_EQ(std::string(buffer + 10, static_cast<std::size_t>(n) - 10), "lan hello");
  EXPECT_EQ(recv(service, buffer, sizeof buffer, MSG_DONTWAIT), -1) << "the loopback service got a datagram";
  close(udp);
  close(control);
  close(service);
}

}  // namespace
}  // namespace clash
