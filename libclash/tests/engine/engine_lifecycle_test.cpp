#include "engine/engine.hpp"
#include "support/origin_server.hpp"
#include "support/processes.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <gtest/gtest.h>

#include <thread>

namespace clash {
namespace {

Profile ports() {
  Profile p;
  p.port = test::free_port();
  p.socks_port = test::free_port();
  p.mixed_port = test::free_port();
  return p;
}

TEST(EngineLifecycle, StopLeavesNoThreadsEvenWithOpenConnections) {
  test::OriginServer origin;
  const auto before = test::thread_count();
  for (int round = 0; round < 3; ++round) {
    const auto p = ports();
    std::string error;
    auto engine = Engine::start(EngineOptions{}, p, error);
    ASSERT_TRUE(engine) << error;
    EXPECT_GT(test::thread_count(), before);
    // A download in flight while the engine goes away.
    std::thread client([&] {
      test::run("curl", {"-s", "--max-time", "5", "-o", "/dev/null", "-x", "http://127.0.0.1:" + std::to_string(p.port),
                         origin.url("/bytes/2000000000")});
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto stop_started = std::chrono::steady_clock::now();
    engine.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - stop_started, std::chrono::seconds(2));
    client.join();
    EXPECT_EQ(test::thread_count(), before) << "round " << round;
    EXPECT_FALSE(test::wait_for_port(p.port, std::chrono::milliseconds(50)));
  }
}

TEST(EngineLifecycle, BusyPortFailsTheStartNamingIt) {
  test::OriginServer busy;
  auto p = ports();
  p.socks_port = busy.port();
  std::string error;
  EXPECT_FALSE(Engine::start(EngineOptions{}, p, error));
  EXPECT_NE(error.find(":" + std::to_string(busy.port())), std::string::npos) << error;
}

// Each worker listens on the port with its own shared socket; a second
// engine, which would ask to share it the same way, must still be refused.
TEST(EngineLifecycle, APortAnotherEngineListensOnIsBusy) {
  std::string error;
  auto first = Engine::start(EngineOptions{}, ports(), error);
  ASSERT_TRUE(first) << error;
  const auto taken = first->configs()["socks-port"].get<int>();
  auto p = ports();
  p.socks_port = static_cast<std::uint16_t>(taken);
  EXPECT_FALSE(Engine::start(EngineOptions{}, p, error));
  EXPECT_NE(error.find(":" + std::to_string(taken)), std::string::npos) << error;
  EXPECT_TRUE(test::wait_for_port(static_cast<std::uint16_t>(taken), std::chrono::milliseconds(500)));
}

TEST(EngineLifecycle, PatchMovesOpensAndClosesListeners) {
  auto p = ports();
  std::string error;
  auto engine = Engine::start(EngineOptions{}, p, error);
  ASSERT_TRUE(engine) << error;
  const auto moved = test::free_port();
  EXPECT_EQ(engine->patch_configs({{"port", moved}, {"socks-port", 0}, {"mode", "DIRECT"}, {"ipv6", true}}), "");
  auto c = engine->configs();
  EXPECT_EQ(c["port"], moved);
  EXPECT_EQ(c["socks-port"], 0);
  EXPECT_EQ(c["mode"], "direct");
  EXPECT_EQ(c["ipv6"], true);
  EXPECT_TRUE(test::wait_for_port(moved, std::chrono::milliseconds(500)));
  EXPECT_FALSE(test::wait_for_port(p.port, std::chrono::milliseconds(100)));
  EXPECT_FALSE(test::wait_for_port(p.socks_port, std::chrono::milliseconds(100)));

  // All or nothing for bad values; a busy port is reported and the rest stays in force.
  EXPECT_NE(engine->patch_configs({{"mode", "rule"}, {"port", 70000}}), "");
  EXPECT_EQ(engine->configs()["mode"], "direct");
  test::OriginServer busy;
  EXPECT_NE(engine->patch_configs({{"mixed-port", busy.port()}}).find(std::to_string(busy.port())), std::string::npos);
  EXPECT_EQ(engine->configs()["mixed-port"], 0);
  EXPECT_EQ(engine->patch_configs({{"mixed-port", std::to_string(p.mixed_port)}}), "");  // a decimal text works too
  EXPECT_EQ(engine->configs()["mixed-port"], p.mixed_port);
}

// A session deaf to cancellation outlives the grace period; the engine must
// still drop its strand before the io_context that serves strands is gone.
TEST(EngineLifecycle, StopDestroysASessionThatIgnoresCancellation) {
  std::string error;
  auto engine = Engine::start(EngineOptions{}, Profile{}, error);
  ASSERT_TRUE(engine) << error;
  engine->sessions().spawn(asio::make_strand(engine->io()), [](std::function<void()>) -> asio::awaitable<void> {
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::hours(1));
    co_await timer.async_wait(asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
  });
  const auto start = std::chrono::steady_clock::now();
  engine.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

}  // namespace
}  // namespace clash
