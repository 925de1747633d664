// Faults the engine must survive: silent and dribbling clients, an upstream
// node killed mid-transfer, an origin that resets, a flooded controller.
// Each time the engine stays up, lets go of what the fault held, and the
// next good connection works.

#include "config/profile_parser.hpp"
#include "engine/engine.hpp"
#include "load/load_driver.hpp"
#include "runtime/accept_next.hpp"
#include "support/processes.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <thread>
#include <vector>

namespace clash {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::unique_ptr<Engine> start(const std::string& yaml, std::uint16_t controller_port = 0) {
  // The host need not ignore SIGPIPE (the app does not): a write the engine
  // makes to a peer that is gone must not end the process.
  std::signal(SIGPIPE, SIG_DFL);
  auto parsed = parse_profile(yaml);
  EXPECT_TRUE(parsed.profile) << parsed.error;
  if (!parsed.profile) return nullptr;
  EngineOptions options;
  options.controller_port = controller_port;
  options.timeouts.handshake = 300ms;
  std::string error;
  auto engine = Engine::start(options, *parsed.profile, error);
  EXPECT_TRUE(engine) << error;
  return engine;
}

std::string direct_profile(std::uint16_t mixed) {
  return "mixed-port: " + std::to_string(mixed) + "\nlog-level: silent\nrules:\n  - MATCH,DIRECT\n";
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto end = Clock::now() + timeout;
  while (!done()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Feeds each socket one byte of dribble every interval (all of them, when
// dribble is empty, stay silent) until the engine closes them; the number
// it closed within the time-out.
std::size_t closed_by_peer(const std::vector<int>& fds, const std::string& dribble, std::chrono::milliseconds timeout,
                           std::chrono::milliseconds interval = 50ms) {
  std::vector<bool> closed(fds.size(), false);
  std::size_t count = 0, sent = 0;
  const auto end = Clock::now() + timeout;
  auto next_byte = Clock::now();
  while (count < fds.size() && Clock::now() < end) {
    if (sent < dribble.size() && Clock::now() >= next_byte) {
      for (std::size_t i = 0; i < fds.size(); ++i)
        if (!closed[i]) send(fds[i], &dribble[sent], 1, MSG_NOSIGNAL);
      ++sent;
      next_byte += interval;
    }
    std::vector<pollfd> polls;
    for (auto fd : fds) polls.push_back({fd, POLLIN, 0});
    poll(polls.data(), polls.size(), 10);
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (closed[i] || !(polls[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[512];
      const auto n = recv(fds[i], buffer, sizeof buffer, MSG_DONTWAIT);
      if (n <= 0) {
        closed[i] = true;
        ++count;
      }
    }
  }
  return count;
}

// One good tunnel through port, every byte echoed back.
void expect_good_tunnel(std::uint16_t port, load::EchoOrigin& origin) {
  load::LoadClient client(port, 1);
  const auto opened = client.open(1, origin.port());
  ASSERT_EQ(opened.tunnels, 1u) << opened.first_error;
  const auto moved = client.transfer(256 * 1024, true);
  EXPECT_EQ(moved.failed, 0u) << moved.first_error;
  EXPECT_EQ(moved.bytes, 256u * 1024);
}

struct StallCase {
  const char* name;
  std::string dribble;  // sent a byte at a time, never completing a request
  int clients = 20;
  std::chrono::milliseconds interval = 50ms;
};

TEST(Faults, ClientsThatStallInTheHandshakeAreDroppedAtTheTimeOut) {
  const auto mixed = test::free_port();
  auto engine = start(direct_profile(mixed));
  ASSERT_TRUE(engine);
  load::EchoOrigin origin;
  const auto baseline = engine->sessions().size();
  const StallCase cases[] = {
      {"opens and never speaks", ""},
      {"half a SOCKS5 greeting", "\x05\x02"},
      {"SOCKS5 request cut short", std::string("\x05\x01\x00\x05\x01\x00\x03\x0a", 8)},
      {"slow-loris HTTP headers",
       "GET http://127.0.0.1/ HTTP/1.1\r\nHost: 127.0.0.1\r\nX-a: 1\r\nX-b: 2\r\nX-c: 3\r\nX-d: 4\r\nX-e: 5\r\n"},
      // Many bytes arriving all the time: the time-out often falls while a
      // read is completing, where a cancellation can be lost.
      {"200 fast slow-loris clients", "GET http://127.0.0.1/ HTTP/1.1\r\nX-a: " + std::string(3000, 'a'), 200, 2ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> fds;
    for (int i = 0; i < c.clients; ++i) fds.push_back(test::connect_loopback(mixed));
    ASSERT_TRUE(std::all_of(fds.begin(), fds.end(), [](int fd) { return fd >= 0; }));
    const auto started = Clock::now();
    EXPECT_EQ(closed_by_peer(fds, c.dribble, 3s, c.interval), fds.size());
    // Dribbling does not buy more time than the handshake allows.
    EXPECT_LT(Clock::now() - started, 2s);
    for (auto fd : fds) close(fd);
    EXPECT_TRUE(wait_until([&] { return engine->sessions().size() == baseline; }, 2s))
        << engine->sessions().size() << " sessions left, " << baseline << " before";
    expect_good_tunnel(mixed, origin);
  }
}

TEST(Faults, UpstreamNodeKilledMidTransferEndsItsTunnelsOnly) {
  const auto mixed = test::free_port();
  const auto node_port = test::free_port();
  auto node = std::make_unique<test::PeerProcess>("microsocks", std::vector<std::string>{"-i", "127.0.0.1", "-p", std::to_string(node_port)});
  ASSERT_TRUE(test::wait_for_port(node_port));
  auto engine = start("mixed-port: " + std::to_string(mixed) +
                      "\nlog-level: silent\nproxies:\n  - {name: node, type: socks5, server: 127.0.0.1, port: " +
                      std::to_string(node_port) +
                      "}\nproxy-groups:\n  - {name: Proxy, type: select, proxies: [node, DIRECT]}\nrules:\n"
                      "  - MATCH,Proxy\n");
  ASSERT_TRUE(engine);
  load::EchoOrigin origin;
  load::LoadClient client(mixed);
  client.set_transfer_timeout(5s);
  ASSERT_EQ(client.open(20, origin.port()).tunnels, 20u);
  const auto first = client.transfer(64 * 1024, false);
  ASSERT_EQ(first.failed, 0u) << first.first_error;
  EXPECT_EQ(engine->connections().size(), 20u);

  node.reset();  // SIGTERM: the node's sockets go with it
  const auto started = Clock::now();
  const auto rest = client.transfer(64 * 1024, true);
  EXPECT_EQ(rest.failed, 20u) << "a tunnel outlived its node";
  EXPECT_LT(Clock::now() - started, 3s) << "the engine did not pass the node's end on: " << rest.first_error;
  EXPECT_TRUE(wait_until([&] { return engine->connections().size() == 0; }, 2s));

  ASSERT_EQ(engine->select("Proxy", "DIRECT"), Engine::SelectResult::ok);
  expect_good_tunnel(mixed, origin);
}

// Reads a little of each connection, then resets it.
class ResettingOrigin {
 public:
  ResettingOrigin() : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(fd_, 64);
    socklen_t length = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        const int c = accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        char buffer[4096];
        recv(c, buffer, sizeof buffer, 0);
        const linger abort{1, 0};
        setsockopt(c, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        close(c);
        resets_.fetch_add(1);
      }
    });
  }
  ~ResettingOrigin() {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  std::uint16_t port() const { return port_; }
  int resets() const { return resets_.load(); }

 private:
  int fd_;
  std::uint16_t port_ = 0;
  std::atomic<int> resets_{0};
  std::thread thread_;
};

TEST(Faults, OriginThatResetsEndsTheTunnelAndFreesIt) {
  const auto mixed = test::free_port();
  auto engine = start(direct_profile(mixed));
  ASSERT_TRUE(engine);
  load::EchoOrigin origin;
  ResettingOrigin resetting;
  const auto baseline = engine->sessions().size();
  load::LoadClient client(mixed);
  client.set_transfer_timeout(5s);
  ASSERT_EQ(client.open(10, resetting.port()).tunnels, 10u);
  const auto started = Clock::now();
  const auto moved = client.transfer(512 * 1024, true);
  EXPECT_EQ(moved.failed, 10u) << moved.first_error;
  EXPECT_LT(Clock::now() - started, 3s) << moved.first_error;
  EXPECT_EQ(resetting.resets(), 10);
  client.close_all();
  EXPECT_TRUE(wait_until([&] { return engine->connections().size() == 0 && engine->sessions().size() == baseline; }, 2s));
  expect_good_tunnel(mixed, origin);
}

TEST(Faults, FloodedControllerKeepsAnsweringAndTheProxyKeepsWorking) {
  const auto mixed = test::free_port();
  const auto controller = test::free_port();
  auto engine = start(direct_profile(mixed), controller);
  ASSERT_TRUE(engine);
  load::EchoOrigin origin;
  const auto baseline = engine->sessions().size();

  // A flood of idle connections: those beyond the controller's 64 are closed at once.
  std::vector<int> flooding;
  for (int i = 0; i < 200; ++i) flooding.push_back(test::connect_loopback(controller));
  EXPECT_EQ(closed_by_peer(flooding, "", 2s), 200u - 64u);
  for (auto fd : flooding) close(fd);
  EXPECT_TRUE(wait_until([&] { return engine->sessions().size() == baseline; }, 2s));

  // Idle connections and garbage alongside a burst of real requests.
  std::vector<int> idle;
  for (int i = 0; i < 16; ++i) idle.push_back(test::connect_loopback(controller));
  std::atomic<int> answered{0}, refused{0};
  std::vector<std::thread> flood;
  for (int t = 0; t < 16; ++t) {
    flood.emplace_back([&, t] {
      for (int i = 0; i < 60; ++i) {
        if ((i + t) % 6 == 0) {
          const int fd = test::connect_loopback(controller);
          const std::string junk = "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03 garbage\r\n\r\n";
          send(fd, junk.data(), junk.size(), MSG_NOSIGNAL);
          char buffer[256];
          timeval timeout{5, 0};
          setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
          while (recv(fd, buffer, sizeof buffer, 0) > 0) {
          }
          close(fd);
          continue;
        }
        const auto status = load::http_request(controller, "GET", i % 2 ? "/version" : "/proxies");
        (status == 200 ? answered : refused).fetch_add(1);
      }
    });
  }
  for (auto& t : flood) t.join();
  EXPECT_EQ(refused.load(), 0);
  EXPECT_EQ(answered.load(), 16 * 50);

  const auto started = Clock::now();
  EXPECT_EQ(load::http_request(controller, "GET", "/version"), 200);
  EXPECT_LT(Clock::now() - started, 500ms);
  expect_good_tunnel(mixed, origin);
  for (auto fd : idle) close(fd);
  EXPECT_TRUE(wait_until([&] { return engine->sessions().size() == baseline; }, 2s))
      << engine->sessions().size() << " sessions left, " << baseline << " before";
}


// This process's soft limit on open files while the object lives.
class SoftLimit {
 public:
  explicit SoftLimit(rlim_t soft) {
    getrlimit(RLIMIT_NOFILE, &before_);
    rlimit lower = before_;
    lower.rlim_cur = soft;
    setrlimit(RLIMIT_NOFILE, &lower);
  }
  ~SoftLimit() { setrlimit(RLIMIT_NOFILE, &before_); }
  SoftLimit(const SoftLimit&) = delete;
  SoftLimit& operator=(const SoftLimit&) = delete;

 private:
  rlimit before_{};
};

// How a CONNECT through the proxy ended: "tunnel", "closed" without an
// answer, the answer's status line, or "no answer" within the bound.
std::string try_tunnel(int fd, std::uint16_t proxy, std::uint16_t target) {
  timeval bound{20, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(proxy);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return "connect failed";
  const auto request = "CONNECT 127.0.0.1:" + std::to_string(target) + " HTTP/1.1\r\n\r\n";
  send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string head;
  while (head.find("\r\n\r\n") == std::string::npos) {
    char c;
    const auto n = recv(fd, &c, 1, 0);
    if (n == 1) {
      head += c;
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return "no answer";
    return head.empty() ? "closed" : head;
  }
  return head == "HTTP/1.1 200 Connection established\r\n\r\n" ? "tunnel" : head.substr(0, head.find('\r'));
}

// The reserve keeps the limit it read until a check fails; a limit lowered
// after that must still be met, and room made later seen again.
TEST(Faults, ALimitLoweredAfterTheReserveReadItStillKeepsTheHeadroom) {
  DescriptorReserve reserve(true);
  const int first = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(first, 0);
  EXPECT_TRUE(reserve.admits(first));
  close(first);
  std::vector<int> fillers;
  {
    SoftLimit limit(test::open_descriptors() + 100);
    for (int f; (f = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers.push_back(f);
    ASSERT_GT(fillers.size(), 64u);
    // What an accept gets from a hole low in an otherwise full table.
    close(fillers.front());
    const int hole = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(hole, fillers.front());
    EXPECT_FALSE(reserve.admits(hole));
    for (int i = 0; i < 48; ++i) {
      close(fillers.back());
      fillers.pop_back();
    }
    EXPECT_TRUE(reserve.admits(hole));
  }
  for (auto f : fillers) close(f);
}

TEST(Faults, NearTheDescriptorLimitNewConnectionsAreClosedAndOpenTunnelsFinish) {
  const auto mixed = test::free_port();
  auto engine = start(direct_profile(mixed));
  ASSERT_TRUE(engine);
  load::EchoOrigin origin(1);
  const auto soft = test::open_descriptors() + 400;
  std::vector<int> tunnels;
  std::string refused;
  {
    SoftLimit limit(soft);
    // Tunnels until the engine turns one away; each costs this process four
    // descriptors: the client's, the engine's two, the origin's.
    while (refused.empty() && tunnels.size() < soft) {
      const int fd = socket(AF_INET, SOCK_STREAM, 0);
      ASSERT_GE(fd, 0) << "the engine left no descriptor for anyone else, " << tunnels.size() << " tunnels open";
      const auto outcome = try_tunnel(fd, mixed, origin.port());
      if (outcome == "tunnel") {
        tunnels.push_back(fd);
      } else {
        refused = outcome;
        close(fd);
      }
    }
    EXPECT_EQ(refused, "closed") << "after " << tunnels.size() << " tunnels";
    EXPECT_GT(tunnels.size(), 50u);
    // With no descriptor left at all, a waiting connection is still accepted
    // and closed rather than left in the backlog.
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    std::vector<int> fillers;
    for (int f; (f = open("/dev/null", O_RDONLY)) >= 0;) fillers.push_back(f);
    EXPECT_EQ(try_tunnel(probe, mixed, origin.port()), "closed");
    for (auto f : fillers) close(f);
    close(probe);
    // The tunnels already open still carry data and end cleanly: the engine
    // kept descriptors for their splice pipes.
    std::size_t finished = 0;
    for (std::size_t i = 0; i < tunnels.size(); ++i) {
      const auto text = "ping " + std::to_string(i);
      send(tunnels[i], text.data(), text.size(), MSG_NOSIGNAL);
      std::string echoed(text.size(), '\0');
      const auto n = recv(tunnels[i], echoed.data(), echoed.size(), MSG_WAITALL);
      shutdown(tunnels[i], SHUT_WR);
      char c;
      if (n == static_cast<ssize_t>(text.size()) && echoed == text && recv(tunnels[i], &c, 1, 0) == 0) ++finished;
    }
    EXPECT_EQ(finished, tunnels.size());
    for (auto fd : tunnels) close(fd);
    // Once they are gone, new connections are served again.
    EXPECT_TRUE(wait_until([&] { return test::open_descriptors() + 200 < soft; }, 10s)) << test::open_descriptors() << " open";
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(try_tunnel(fd, mixed, origin.port()), "tunnel");
    close(fd);
  }
  std::printf("descriptor limit %zu: %zu tunnels, then new connections closed at once\n", soft, tunnels.size());
}

}  // namespace
}  // namespace clash
