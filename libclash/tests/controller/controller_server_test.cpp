// The controller over a real socket, driven by curl as a dashboard would.

#include "engine/engine.hpp"
#include "support/processes.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace clash {
namespace {

using json = nlohmann::json;

test::RunResult curl(std::vector<std::string> args, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  std::vector<std::string> all{"-s", "--noproxy", "*"};
  all.insert(all.end(), args.begin(), args.end());
  return test::run("curl", all, timeout);
}

TEST(ControllerServer, ServesDashboardsOnLoopbackOnly) {
  Profile p;
  p.secret = "";
  GroupConfig g;
  g.name = "sel";
  g.proxies = {"DIRECT", "REJECT"};
  p.groups = {g};
  EngineOptions options;
  options.controller_port = test::free_port();
  std::string error;
  auto engine = Engine::start(options, p, error);
  ASSERT_TRUE(engine) << error;
  const auto base = "http://127.0.0.1:" + std::to_string(options.controller_port);

  auto r = curl({base + "/proxies"});
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(json::parse(r.out)["proxies"]["sel"]["now"], "DIRECT");

  r = curl({"-X", "PUT", "-d", R"({"name":"REJECT"})", "-o", "/dev/null", "-w", "%{http_code}", base + "/proxies/sel"});
  EXPECT_EQ(r.out, "204");
  EXPECT_EQ(json::parse(curl({base + "/proxies/sel"}).out)["now"], "REJECT");

  r = curl({"-H", "Origin: http://evil.example", "-o", "/dev/null", "-w", "%{http_code}", base + "/configs"});
  EXPECT_EQ(r.out, "403");
  r = curl({"-H", "Host: evil.example", "-o", "/dev/null", "-w", "%{http_code}", base + "/configs"});
  EXPECT_EQ(r.out, "403");

  // Two or more one-second lines arrive before curl gives up.
  r = curl({"--max-time", "2.5", base + "/traffic"}, std::chrono::seconds(5));
  std::size_t lines = 0;
  for (char c : r.out) lines += c == '\n';
  EXPECT_GE(lines, 2u) << r.out;
  EXPECT_TRUE(json::parse(r.out.substr(0, r.out.find('\n'))).contains("up"));
}

TEST(ControllerServer, SecretRequiresBearer) {
  Profile p;
  p.secret = "s3cret";
  EngineOptions options;
  options.controller_port = test::free_port();
  std::string error;
  auto engine = Engine::start(options, p, error);
  ASSERT_TRUE(engine) << error;
  const auto url = "http://localhost:" + std::to_string(options.controller_port) + "/version";
  EXPECT_EQ(curl({"-o", "/dev/null", "-w", "%{http_code}", url}).out, "401");
  EXPECT_EQ(curl({"-H", "Authorization: Bearer s3cret", "-H", "Origin: http://dash.example", "-o", "/dev/null", "-w",
                  "%{http_code}", url})
                .out,
            "200");
}

}  // namespace
}  // namespace clash
