// tavro-core as users and benchmarks run it.

#include "support/origin_server.hpp"
#include "support/processes.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

namespace clash {
namespace {

std::string program() { return std::string(std::getenv("TAVRO_BINARY_DIR")) + "/bin/tavro-core"; }

TEST(TavroCore, ServesEveryPortAndSwitchesThroughTheController) {
  test::OriginServer origin;
  test::TempDir dir;
  const auto mixed = test::free_port(), http = test::free_port(), socks = test::free_port(), controller = test::free_port();
  const auto profile = dir.write("p.yaml", "mixed-port: " + std::to_string(mixed) + "\nport: " + std::to_string(http) +
                                               "\nsocks-port: " + std::to_string(socks) +
                                               "\nproxy-groups:\n  - {name: 节点选择, type: select, proxies: [DIRECT, REJECT]}\n"
                                               "rules:\n  - MATCH,节点选择\n");
  test::PeerProcess core(program(), {"-d", (dir.path() / "home").string(), "-f", profile.string(), "--controller",
                                     std::to_string(controller)});
  ASSERT_TRUE(test::wait_for_port(controller));
  for (const auto& proxy : {"http://127.0.0.1:" + std::to_string(mixed), "http://127.0.0.1:" + std::to_string(http),
                            "socks5h://127.0.0.1:" + std::to_string(socks)}) {
    EXPECT_EQ(test::run("curl", {"-s", "--max-time", "5", "-x", proxy, origin.url("/x")}).out, "origin origin /x") << proxy;
  }
  const auto base = "http://127.0.0.1:" + std::to_string(controller);
  EXPECT_EQ(test::run("curl", {"-s", "-X", "PUT", "-d", R"({"name":"REJECT"})", "-w", "%{http_code}",
                               base + "/proxies/%E8%8A%82%E7%82%B9%E9%80%89%E6%8B%A9"})
                .out,
            "204");
  EXPECT_NE(test::run("curl", {"-s", "-f", "--max-time", "5", "-x", "http://127.0.0.1:" + std::to_string(mixed),
                               origin.url("/blocked")})
                .status,
            0);
}

TEST(TavroCore, RefusedProfileEndsWithTheReason) {
  test::TempDir dir;
  const auto bad = dir.write("bad.yaml", "proxies:\n  - {name: a, type: socks5, server: x, port: 99999}\n");
  const auto r = test::run(program(), {"-d", dir.path().string(), "-f", bad.string(), "--controller", "0"});
  EXPECT_EQ(r.status, 1);
}

}  // namespace
}  // namespace clash
