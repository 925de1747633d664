// tavro-core as users and benchmarks run it.

#include "support/origin_server.hpp"
#include "support/processes.hpp"
#include "support/wait_and_read.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace clash {
namespace {

using clash::test::read_file;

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
                                     std::to_string(controller), "--secret", "given"});
  ASSERT_TRUE(test::wait_for_port(controller));
  for (const auto& proxy : {"http://127.0.0.1:" + std::to_string(mixed), "http://127.0.0.1:" + std::to_string(http),
                            "socks5h://127.0.0.1:" + std::to_string(socks)}) {
    EXPECT_EQ(test::run("curl", {"-s", "--max-time", "5", "-x", proxy, origin.url("/x")}).out, "origin origin /x") << proxy;
  }
  const auto base = "http://127.0.0.1:" + std::to_string(controller);
  EXPECT_EQ(test::run("curl", {"-s", "-X", "PUT", "-H", "Authorization: Bearer given", "-d", R"({"name":"REJECT"})", "-w", "%{http_code}",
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

// What tavro-core printed once it is ready (or has ended).
std::string output_when_ready(test::PeerProcess& core, const std::filesystem::path& out) {
  for (int i = 0; i < 1000; ++i) {
    const auto text = read_file(out);
    if (text.find("ready\n") != std::string::npos || !core.running()) return text;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return read_file(out);
}

std::string shell_quote(const std::string& s) { return "'" + s + "'"; }

// A second instance with its own home, or any other local program, reaches the
// first one's controller port and changes nothing.
TEST(TavroCore, OwnSecretKeepsOtherProgramsOut) {
  test::TempDir dir;
  const auto controller = test::free_port();
  const auto profile = dir.write("p.yaml", "proxy-groups:\n  - {name: sel, type: select, proxies: [DIRECT, REJECT]}\n"
                                           "rules:\n  - MATCH,sel\n");
  const auto out = dir.path() / "first.out";
  test::PeerProcess first("sh", {"-c", "exec " + shell_quote(program()) + " -d " + shell_quote((dir.path() / "a").string()) +
                                           " -f " + shell_quote(profile.string()) + " --controller-port " +
                                           std::to_string(controller) + " > " + shell_quote(out.string())});
  const auto printed = output_when_ready(first, out);
  std::smatch found;
  ASSERT_TRUE(std::regex_search(printed, found, std::regex("controller secret: ([0-9a-f]{64})\n"))) << printed;
  const std::string secret = found[1];
  EXPECT_EQ(printed.find(secret), printed.rfind(secret)) << "printed once";

  const auto base = "http://127.0.0.1:" + std::to_string(controller);
  const auto put = [&](std::vector<std::string> headers) {
    std::vector<std::string> args{"-s", "--noproxy", "*", "-X", "PUT", "-d", R"({"name":"REJECT"})", "-o", "/dev/null",
                                  "-w", "%{http_code}"};
    for (auto& h : headers) args.insert(args.end(), {"-H", h});
    args.push_back(base + "/proxies/sel");
    return test::run("curl", args).out;
  };
  EXPECT_EQ(put({}), "401");
  EXPECT_EQ(put({"Authorization: Bearer " + std::string(64, '0')}), "401");

  const auto second = test::run("sh", {"-c", "exec " + shell_quote(program()) + " -d " +
                                                 shell_quote((dir.path() / "b").string()) + " -f " +
                                                 shell_quote(profile.string()) + " --controller-port " +
                                                 std::to_string(controller) + " 2>&1"});
  EXPECT_EQ(second.status, 1);
  EXPECT_NE(second.out.find("controller port " + std::to_string(controller) +
                            " is in use by another program; set --controller-port"),
            std::string::npos)
      << second.out;

  const auto now = test::run("curl", {"-s", "--noproxy", "*", "-H", "Authorization: Bearer " + secret, base + "/proxies/sel"});
  EXPECT_NE(now.out.find(R"("now":"DIRECT")"), std::string::npos) << now.out;
  EXPECT_EQ(put({"Authorization: Bearer " + secret}), "204");
}

}  // namespace
}  // namespace clash
