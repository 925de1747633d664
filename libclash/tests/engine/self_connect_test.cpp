// A connection back into the engine's own ports is refused at once, on any
// address of this host and however the destination is spelt, so a client
// cannot chain CONNECTs to ourselves until descriptors run out.

#include "config/profile_parser.hpp"
#include "engine/engine.hpp"
#include "support/origin_server.hpp"
#include "support/processes.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

namespace clash {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

using test::open_descriptors;

// Connected to our own loopback port, with a bound on every read.
int connect_to(std::uint16_t port) {
  const int fd = test::connect_loopback(port);
  if (fd < 0) return fd;
  timeval timeout{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  return fd;
}

void send_all(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const auto n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;  // the engine may close before taking it all
    sent += static_cast<std::size_t>(n);
  }
}

// The first line the proxy answers, or "" when it closes without one.
std::string status_line(int fd) {
  std::string got;
  char c;
  while (got.find("\r\n") == std::string::npos && recv(fd, &c, 1, 0) == 1) got += c;
  return got.substr(0, got.find("\r\n"));
}

// An IPv4 address of one of this host's interfaces other than loopback.
std::string interface_address() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return {};
  std::string found;
  for (auto* e = list; e && found.empty(); e = e->ifa_next) {
    if (!e->ifa_addr || e->ifa_addr->sa_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(e->ifa_addr)->sin_addr, text, sizeof text);
    if (std::string(text).rfind("127.", 0) != 0) found = text;
  }
  freeifaddrs(list);
  return found;
}

class SelfConnect : public ::testing::Test {
 protected:
  void SetUp() override {
    mixed_ = test::free_port();
    http_ = test::free_port();
    socks_ = test::free_port();
    controller_ = test::free_port();
    // A rule that sends loopback DIRECT on purpose: the refusal must not depend on the rules.
    auto parsed = parse_profile("mixed-port: " + std::to_string(mixed_) + "\nport: " + std::to_string(http_) +
                                "\nsocks-port: " + std::to_string(socks_) +
                                "\nlog-level: silent\nrules:\n  - IP-CIDR,127.0.0.0/8,DIRECT\n  - MATCH,DIRECT\n");
    ASSERT_TRUE(parsed.profile) << parsed.error;
    EngineOptions options;
    options.controller_port = controller_;
    options.threads = 4;  // the descriptor figures below do not depend on the core count
    std::string error;
    engine_ = Engine::start(options, *parsed.profile, error);
    ASSERT_TRUE(engine_) << error;
  }

  std::string connect_status(const std::string& authority) {
    const int fd = connect_to(mixed_);
    EXPECT_GE(fd, 0);
    send_all(fd, "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n");
    auto line = status_line(fd);
    close(fd);
    return line;
  }

  std::uint16_t mixed_ = 0, http_ = 0, socks_ = 0, controller_ = 0;
  std::unique_ptr<Engine> engine_;
};

TEST_F(SelfConnect, EveryWayToNameAnOwnPortIsRefused) {
  test::OriginServer origin;
  const auto port = [](std::uint16_t p) { return ":" + std::to_string(p); };
  struct Case {
    const char* name;
    std::string authority;
  } cases[] = {
      {"loopback, the port itself", "127.0.0.1" + port(mixed_)},
      {"another loopback address", "127.0.0.2" + port(http_)},
      {"a name for loopback", "localhost" + port(socks_)},
      {"the unspecified address", "0.0.0.0" + port(mixed_)},
      {"IPv6 loopback, the controller", "[::1]" + port(controller_)},
      {"IPv6 unspecified", "[::]" + port(controller_)},
      {"loopback as a v4-mapped address", "[::ffff:127.0.0.1]" + port(mixed_)},
      {"the controller", "127.0.0.1" + port(controller_)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(connect_status(c.authority), "HTTP/1.1 502 Bad Gateway") << c.name;
  }
  const auto own = interface_address();
  ASSERT_FALSE(own.empty()) << "this host has no interface address besides loopback";
  EXPECT_EQ(connect_status(own + port(mixed_)), "HTTP/1.1 502 Bad Gateway") << "an interface address";

  // SOCKS5 refuses too, with a failure reply.
  const int fd = connect_to(socks_);
  ASSERT_GE(fd, 0);
  const std::string request{5, 1, 0, 5, 1, 0, 1, 127, 0, 0, 1, static_cast<char>(socks_ >> 8),
                            static_cast<char>(socks_ & 0xFF)};
  send_all(fd, request);
  unsigned char reply[12] = {};
  ASSERT_GE(recv(fd, reply, sizeof reply, MSG_WAITALL), 4);
  EXPECT_EQ(reply[1], 0x00);  // no authentication
  EXPECT_EQ(reply[3], 0x02) << "a connection to our own port is not allowed by the ruleset";
  close(fd);

  // Other loopback ports are still reachable.
  EXPECT_EQ(connect_status("127.0.0.1" + port(origin.port())), "HTTP/1.1 200 Connection established");
}

// A node whose server is our own port would loop the same way, each hop
// routed to the node again.
TEST(SelfConnectNode, ANodeOnOurOwnPortIsRefused) {
  const auto mixed = test::free_port();
  auto parsed = parse_profile("mixed-port: " + std::to_string(mixed) +
                              "\nlog-level: silent\nproxies:\n  - {name: loop, type: socks5, server: localhost, port: " +
                              std::to_string(mixed) + "}\nrules:\n  - MATCH,loop\n");
  ASSERT_TRUE(parsed.profile) << parsed.error;
  EngineOptions options;
  options.threads = 4;
  std::string error;
  auto engine = Engine::start(options, *parsed.profile, error);
  ASSERT_TRUE(engine) << error;
  test::OriginServer origin;
  const int fd = connect_to(mixed);
  ASSERT_GE(fd, 0);
  std::atomic<bool> answered{false};
  std::size_t highest = 0;
  std::thread watch([&] {
    while (!answered) {
      highest = std::max(highest, open_descriptors());
      std::this_thread::sleep_for(1ms);
    }
  });
  send_all(fd, "CONNECT 127.0.0.1:" + std::to_string(origin.port()) + " HTTP/1.1\r\n\r\n");
  EXPECT_EQ(status_line(fd), "HTTP/1.1 502 Bad Gateway");
  answered = true;
  watch.join();
  close(fd);
  // A loop would have taken a session and descriptors for every hop.
  EXPECT_LT(highest, 100u);
}

TEST_F(SelfConnect, TenThousandNestedConnectsLeaveTheEngineAnswering) {
  test::OriginServer origin;
  const std::string one = "CONNECT 127.0.0.1:" + std::to_string(mixed_) + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                          std::to_string(mixed_) + "\r\n\r\n";
  std::string nested;
  for (int i = 0; i < 10'000; ++i) nested += one;

  const auto started = Clock::now();
  const int fd = connect_to(mixed_);
  ASSERT_GE(fd, 0);
  std::thread sender([&] { send_all(fd, nested); });
  EXPECT_EQ(status_line(fd), "HTTP/1.1 502 Bad Gateway");
  // The engine ends the connection; a chain of tunnels into ourselves would
  // keep it open, answering CONNECT after CONNECT.
  bool ended = false;
  std::size_t highest = open_descriptors();
  while (!ended && Clock::now() < started + 20s) {
    char buffer[4096];
    const auto n = recv(fd, buffer, sizeof buffer, 0);
    ended = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
    highest = std::max(highest, open_descriptors());
  }
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
  const auto count = open_descriptors();
  EXPECT_TRUE(ended) << "the connection was still open after " << took.count() << " ms";
  EXPECT_LT(count, 100u);
  std::printf("nested CONNECTs: ended after %lld ms, %zu descriptors open then (highest seen %zu)\n",
              static_cast<long long>(took.count()), count, highest);
  shutdown(fd, SHUT_RDWR);
  sender.join();

  // Still answering, through the proxy and on the controller.
  EXPECT_EQ(connect_status("127.0.0.1:" + std::to_string(origin.port())), "HTTP/1.1 200 Connection established");
  const int controller = connect_to(controller_);
  ASSERT_GE(controller, 0);
  send_all(controller, "GET /version HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(controller_) +
                           "\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(status_line(controller), "HTTP/1.1 200 OK");
  close(controller);
  close(fd);
}

}  // namespace
}  // namespace clash
