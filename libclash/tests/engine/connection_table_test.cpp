#include "engine/engine.hpp"
#include "support/origin_server.hpp"
#include "support/processes.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace clash {
namespace {

using namespace std::chrono_literals;

// A tunnel through the HTTP proxy on port to target, or -1.
int open_tunnel(std::uint16_t port, std::uint16_t target) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  timeval bound{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const auto request = "CONNECT 127.0.0.1:" + std::to_string(target) + " HTTP/1.1\r\n\r\n";
  std::string head;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char c;
    while (head.find("\r\n\r\n") == std::string::npos && recv(fd, &c, 1, 0) == 1) head += c;
  }
  if (head.starts_with("HTTP/1.1 200")) return fd;
  close(fd);
  return -1;
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds bound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Tunnels opened from many client threads at once land on every worker's
// acceptor; the one table still lists them all and closes them all.
TEST(ConnectionTable, TunnelsOnEveryWorkerAreAllListedAndAllClosed) {
  test::OriginServer origin;
  Profile p;
  p.mixed_port = test::free_port();
  EngineOptions options;
  options.threads = 8;
  std::string error;
  auto engine = Engine::start(options, p, error);
  ASSERT_TRUE(engine) << error;
  const auto sessions_before = engine->sessions().size();

  constexpr int clients = 8, each = 24;
  std::vector<std::vector<int>> tunnels(clients);
  std::vector<std::thread> threads;
  for (int t = 0; t < clients; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < each; ++i) tunnels[t].push_back(open_tunnel(p.mixed_port, origin.port()));
    });
  for (auto& t : threads) t.join();
  for (const auto& fds : tunnels)
    for (int fd : fds) ASSERT_GE(fd, 0);

  const auto listed = engine->connections().list();
  ASSERT_EQ(listed.size(), std::size_t{clients * each});
  std::set<std::string> ids;
  for (const auto& c : listed) ids.insert(c->id);
  EXPECT_EQ(ids.size(), listed.size());
  EXPECT_TRUE(std::is_sorted(listed.begin(), listed.end(), [](const auto& a, const auto& b) { return a->id < b->id; }));
  EXPECT_EQ(engine->sessions().size(), sessions_before + clients * each);

  // What DELETE /connections does.
  engine->connections().close_all();
  int ended = 0;
  for (const auto& fds : tunnels)
    for (int fd : fds) {
      char c;
      if (recv(fd, &c, 1, 0) == 0) ++ended;
      close(fd);
    }
  EXPECT_EQ(ended, clients * each);
  EXPECT_TRUE(wait_until([&] { return engine->connections().size() == 0; }, 5s)) << engine->connections().size();
  EXPECT_TRUE(wait_until([&] { return engine->sessions().size() == sessions_before; }, 5s))
      << engine->sessions().size() << " sessions, " << sessions_before << " before";
}

// Ids stay unique when many threads add at once, and each id finds its own
// connection again from any thread.
TEST(ConnectionTable, IdsAreUniqueUnderConcurrentAdds) {
  TrafficMeter meter;
  Logger logger({}, LogLevel::info);
  ConnectionTracker tracker(meter, logger);
  constexpr int threads = 8, each = 4000;
  std::vector<std::vector<std::shared_ptr<TrackedConnection>>> added(threads);
  std::atomic<int> closed{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([&, t] {
      for (int i = 0; i < each; ++i) {
        auto c = make_tracked(ConnectionMetadata{}, "Socks5", {"DIRECT"}, "Match", "", [&] { ++closed; });
        tracker.add(c);
        added[t].push_back(std::move(c));
      }
    });
  for (auto& w : workers) w.join();
  std::set<std::string> ids;
  for (const auto& list : added)
    for (const auto& c : list) {
      EXPECT_EQ(c->id.size(), 36u) << c->id;
      ids.insert(c->id);
    }
  EXPECT_EQ(ids.size(), std::size_t{threads * each});
  EXPECT_EQ(tracker.size(), std::size_t{threads * each});
  // Closed by id from another thread than the one that added each.
  workers.clear();
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([&, t] {
      for (const auto& c : added[(t + 1) % threads]) EXPECT_TRUE(tracker.close(c->id));
      for (const auto& c : added[(t + 1) % threads]) tracker.remove(c->id);
    });
  for (auto& w : workers) w.join();
  EXPECT_EQ(closed.load(), threads * each);
  EXPECT_EQ(tracker.size(), 0u);
  EXPECT_FALSE(tracker.close(*ids.begin()));
}

}  // namespace
}  // namespace clash
