// A UDP association that declared where its client sends from takes
// datagrams from there only: another socket cannot take it over by sending
// first.

#include "config/profile_parser.hpp"
#include "engine/engine.hpp"
#include "support/processes.hpp"
#include "support/udp_echo.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace clash {
namespace {

sockaddr_in ipv4(const char* address, std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, address, &a.sin_addr);
  return a;
}

// A UDP socket bound to address, any port.
class UdpSocket {
 public:
  explicit UdpSocket(const char* address) : fd_(socket(AF_INET, SOCK_DGRAM, 0)) {
    auto a = ipv4(address, 0);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t length = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length);
    port_ = ntohs(a.sin_port);
    timeval timeout{5, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }
  ~UdpSocket() { close(fd_); }
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;
  std::uint16_t port() const { return port_; }

  // Through the relay to 127.0.0.1:target.
  void send_to(const sockaddr_in& relay, std::uint16_t target, const std::string& text) const {
    std::string d{0, 0, 0, 1, 127, 0, 0, 1, static_cast<char>(target >> 8), static_cast<char>(target & 0xFF)};
    d += text;
    sendto(fd_, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&relay), sizeof relay);
  }
  // The payload of the next answer, or "" after the time-out.
  std::string receive() const {
    const auto d = receive_datagram();
    return d.size() > 10 ? d.substr(10) : std::string();
  }
  // The next answer with its header, or "" after the time-out.
  std::string receive_datagram() const {
    char buffer[2048];
    const auto n = recv(fd_, buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
  }

 private:
  int fd_;
  std::uint16_t port_ = 0;
};

// UDP ASSOCIATE declaring address:port; the relay's address, or port 0 when refused.
sockaddr_in associate(int control, std::uint16_t proxy_port, const char* address, std::uint16_t port) {
  auto proxy = ipv4("127.0.0.1", proxy_port);
  if (connect(control, reinterpret_cast<sockaddr*>(&proxy), sizeof proxy) != 0) return {};
  std::string request{5, 1, 0, 5, 3, 0, 1};
  request.resize(request.size() + 4);
  inet_pton(AF_INET, address, request.data() + 7);
  request += static_cast<char>(port >> 8);
  request += static_cast<char>(port & 0xFF);
  send(control, request.data(), request.size(), MSG_NOSIGNAL);
  unsigned char reply[12];
  if (recv(control, reply, sizeof reply, MSG_WAITALL) != 12 || reply[3] != 0 || reply[5] != 1) return {};
  sockaddr_in relay{};
  relay.sin_family = AF_INET;
  std::memcpy(&relay.sin_addr, reply + 6, 4);
  std::memcpy(&relay.sin_port, reply + 10, 2);
  return relay;
}

TEST(Socks5UdpAssociation, OnlyTheDeclaredSourceIsServed) {
  const auto socks = test::free_port();
  auto parsed = parse_profile("socks-port: " + std::to_string(socks) + "\nlog-level: silent\nrules:\n  - MATCH,DIRECT\n");
  ASSERT_TRUE(parsed.profile) << parsed.error;
  std::string error;
  auto engine = Engine::start(EngineOptions{}, *parsed.profile, error);
  ASSERT_TRUE(engine) << error;
  test::UdpEcho echo("echo");

  struct Case {
    const char* name;
    bool declare_address;
    bool declare_port;
    const char* intruder;  // sends first, from a socket of its own
  } cases[] = {
      {"address and port declared", true, true, "127.0.0.1"},
      {"only the port declared", false, true, "127.0.0.1"},
      // Before, any loopback address passed for a loopback control connection.
      {"only the address declared", true, false, "127.0.0.2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UdpSocket client("127.0.0.1");
    UdpSocket intruder(c.intruder);
    const int control = socket(AF_INET, SOCK_STREAM, 0);
    const auto relay = associate(control, socks, c.declare_address ? "127.0.0.1" : "0.0.0.0",
                                 c.declare_port ? client.port() : 0);
    ASSERT_NE(relay.sin_port, 0) << "UDP ASSOCIATE refused";
    intruder.send_to(relay, echo.port(), "intruder");
    client.send_to(relay, echo.port(), "hello");
    // Datagrams are taken in order: had the intruder's been served, it would
    // have fixed the association's client and the client's would be dropped.
    EXPECT_EQ(client.receive(), "echo:hello");
    close(control);
  }
}

// Bursts of datagrams to two targets: the engine reads and sends them
// several at a time (and its answers move to another thread once they come
// several at a time). Every answer comes back, in order per target, headed
// with the target it came from.
TEST(Socks5UdpAssociation, BurstsToTwoTargetsComeBackInOrderFromEach) {
  const auto socks = test::free_port();
  auto parsed = parse_profile("socks-port: " + std::to_string(socks) + "\nlog-level: silent\nrules:\n  - MATCH,DIRECT\n");
  ASSERT_TRUE(parsed.profile) << parsed.error;
  std::string error;
  auto engine = Engine::start(EngineOptions{}, *parsed.profile, error);
  ASSERT_TRUE(engine) << error;
  test::UdpEcho first("first"), second("second");
  UdpSocket client("127.0.0.1");
  const int control = socket(AF_INET, SOCK_STREAM, 0);
  const auto relay = associate(control, socks, "127.0.0.1", client.port());
  ASSERT_NE(relay.sin_port, 0) << "UDP ASSOCIATE refused";

  // The header a target's answers carry: RSV, FRAG, IPv4 127.0.0.1, its port.
  auto header = [](std::uint16_t port) {
    return std::string{0, 0, 0, 1, 127, 0, 0, 1, static_cast<char>(port >> 8), static_cast<char>(port & 0xFF)};
  };
  constexpr int bursts = 8, per_burst = 48;
  int next[2] = {0, 0};  // the next number expected from each target
  for (int burst = 0; burst < bursts; ++burst) {
    SCOPED_TRACE("burst " + std::to_string(burst));
    for (int i = 0; i < per_burst; ++i) {
      const int n = burst * per_burst + i;
      client.send_to(relay, n % 3 == 0 ? second.port() : first.port(), std::to_string(n));
    }
    for (int i = 0; i < per_burst; ++i) {
      const auto d = client.receive_datagram();
      ASSERT_FALSE(d.empty()) << "answer " << i << " did not come";
      const bool from_second = d.starts_with(header(second.port()));
      ASSERT_TRUE(from_second || d.starts_with(header(first.port()))) << "unknown source";
      const auto prefix = std::string(from_second ? "second:" : "first:");
      ASSERT_TRUE(d.substr(10).starts_with(prefix)) << d.substr(10);
      const int n = std::stoi(d.substr(10 + prefix.size()));
      // The next datagram this target was sent.
      int& expected = next[from_second ? 1 : 0];
      while (expected % 3 == 0 ? !from_second : from_second) ++expected;
      EXPECT_EQ(n, expected);
      expected = n + 1;
    }
  }
  // Its answers went on from another thread: the end still takes every part of it.
  ASSERT_EQ(engine->connections().size(), 1u);
  close(control);
  for (int i = 0; i < 100 && engine->connections().size() != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(engine->connections().size(), 0u);
}

}  // namespace
}  // namespace clash
