#include "controller/controller_routes.hpp"

#include "config/profile_parser.hpp"

#include "engine/engine.hpp"
#include "support/origin_server.hpp"
#include "support/processes.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <filesystem>

namespace clash::controller {
namespace {

using json = nlohmann::json;
constexpr std::uint16_t port = 9090;

Request request(http::verb method, std::string target, std::string body = {},
                std::vector<std::pair<std::string, std::string>> headers = {}) {
  Request r{method, target, 11};
  r.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  for (auto& [k, v] : headers) r.set(k, v);
  r.body() = std::move(body);
  r.prepare_payload();
  return r;
}

TEST(ControllerAccess, HostOriginAndSecretTable) {
  struct Case {
    const char* name;
    std::string host;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string secret;
    std::optional<int> refused;  // status, or served
  } cases[] = {
      {"loopback address", "127.0.0.1:9090", {}, "", std::nullopt},
      {"localhost", "LocalHost:9090", {}, "", std::nullopt},
      {"IPv6 loopback", "[::1]:9090", {}, "", std::nullopt},
      {"rebound name", "evil.example:9090", {}, "", 403},
      {"other port", "127.0.0.1:9091", {}, "", 403},
      {"no port", "127.0.0.1", {}, "", 403},
      {"no Host", "", {}, "", 403},
      {"browser page without a secret", "127.0.0.1:9090", {{"Origin", "http://evil.example"}}, "", 403},
      {"secret missing", "127.0.0.1:9090", {}, "s3", 401},
      {"secret wrong", "127.0.0.1:9090", {{"Authorization", "Bearer s4"}}, "s3", 401},
      {"secret as Basic", "127.0.0.1:9090", {{"Authorization", "Basic s3"}}, "s3", 401},
      {"secret's prefix", "127.0.0.1:9090", {{"Authorization", "Bearer s"}}, "s3", 401},
      {"secret and more", "127.0.0.1:9090", {{"Authorization", "Bearer s3s3"}}, "s3", 401},
      {"secret right", "127.0.0.1:9090", {{"Authorization", "Bearer s3"}}, "s3", std::nullopt},
      {"dashboard with secret", "127.0.0.1:9090",
       {{"Origin", "http://yacd.example"}, {"Authorization", "Bearer s3"}}, "s3", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = request(http::verb::get, "/version", {}, c.headers);
    if (c.host.empty()) {
      r.erase(http::field::host);
    } else {
      r.set(http::field::host, c.host);
    }
    const auto refusal = check_access(r, c.secret, port);
    ASSERT_EQ(refusal.has_value(), c.refused.has_value()) << c.name;
    if (refusal) {
      EXPECT_EQ(refusal->result_int(), *c.refused) << c.name;
    }
  }
  // A CORS preflight carries no credentials; it is answered, the real request then needs them.
  auto preflight = request(http::verb::options, "/configs", {}, {{"Origin", "http://yacd.example"}});
  EXPECT_FALSE(check_access(preflight, "s3", port));
}

TEST(ControllerAccess, PercentDecoding) {
  EXPECT_EQ(percent_decode("%E8%8A%82%E7%82%B9"), "节点");
  EXPECT_EQ(percent_decode("a%20b"), "a b");
  EXPECT_FALSE(percent_decode("a%2"));
  EXPECT_FALSE(percent_decode("a%zz"));
}

class ControllerRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    Profile p;
    ProxyConfig node;
    node.name = "香港 01";
    node.type = ProxyType::socks5;
    node.server = "127.0.0.1";
    node.port = test::free_port();
    p.proxies = {node};
    GroupConfig group;
    group.name = "节点选择";
    group.proxies = {"DIRECT", "香港 01"};
    p.groups = {group};
    p.rules = {RuleConfig{RuleType::domain_suffix, "example.com", "节点选择", false, 1},
               RuleConfig{RuleType::match, "", "DIRECT", false, 2}};
    p.authentication = {"alice:pw-alice", "bob:pw-bob"};
    std::filesystem::create_directories(home());
    EngineOptions options;
    options.home_dir = home();
    std::string error;
    engine = Engine::start(options, p, error);
    ASSERT_TRUE(engine) << error;
  }

  std::filesystem::path home() const { return dir.path() / "home"; }

  Reply call(const Request& r) {
    auto future = boost::asio::co_spawn(engine->io(), handle(*engine, r), boost::asio::use_future);
    return future.get();
  }
  json body(const Reply& r) { return json::parse(r.response.body()); }

  test::TempDir dir;
  std::unique_ptr<Engine> engine;
};

TEST_F(ControllerRoutes, ProxiesListAndSelect) {
  auto r = call(request(http::verb::get, "/proxies"));
  ASSERT_EQ(r.response.result_int(), 200);
  const auto proxies = body(r)["proxies"];
  EXPECT_EQ(proxies["节点选择"]["type"], "Selector");
  EXPECT_EQ(proxies["香港 01"]["type"], "Socks5");
  EXPECT_EQ(proxies["DIRECT"]["type"], "Direct");
  EXPECT_EQ(proxies["GLOBAL"]["all"].size(), 4u);  // DIRECT, REJECT, the node, the group

  struct Case {
    std::string target, body;
    int status;
  } cases[] = {
      {"/proxies/%E8%8A%82%E7%82%B9%E9%80%89%E6%8B%A9", R"({"name":"香港 01"})", 204},
      {"/proxies/节点选择", R"({"name":"nowhere"})", 400},
      {"/proxies/香港%2001", R"({"name":"DIRECT"})", 400},
      {"/proxies/missing", R"({"name":"DIRECT"})", 404},
      {"/proxies/节点选择", "not json", 400},
  };
  for (const auto& c : cases)
    EXPECT_EQ(call(request(http::verb::put, c.target, c.body)).response.result_int(), c.status) << c.target << " " << c.body;
  EXPECT_EQ(body(call(request(http::verb::get, "/proxies/节点选择")))["now"], "香港 01");
}

TEST_F(ControllerRoutes, LeftOutNodesAreListedWithTheirReasonNeverSelectable) {
  const auto parsed = parse_profile(
      "proxies:\n"
      "  - {name: hy, type: hysteria2, server: h, port: 1}\n"
      "  - {name: re, type: vless, server: h, port: 1, uuid: 3c1b3f5e-6a53-4b2b-9d3a-2c9f0e2b7a11, reality-opts: {}}\n"
      "proxy-groups:\n"
      "  - {name: fast, type: select, proxies: [hy, re]}\n"
      "  - {name: pick, type: select, proxies: [fast, hy, DIRECT]}\n"
      "rules: ['MATCH,pick']\n");
  ASSERT_TRUE(parsed.profile) << parsed.error;
  ASSERT_EQ(engine->reload(*parsed.profile), "");

  const auto proxies = body(call(request(http::verb::get, "/proxies")))["proxies"];
  EXPECT_EQ(proxies["hy"]["type"], "Unsupported");
  EXPECT_EQ(proxies["hy"]["unsupported-type"], "hysteria2");
  EXPECT_EQ(proxies["hy"]["reason"], "type hysteria2 is not supported");
  EXPECT_EQ(proxies["re"]["unsupported-type"], "vless");
  EXPECT_EQ(proxies["re"]["reason"], "reality-opts is not supported");
  // A group whose nodes were all left out fails closed.
  EXPECT_EQ(proxies["fast"]["all"], json::array({"REJECT"}));
  EXPECT_EQ(proxies["fast"]["now"], "REJECT");
  EXPECT_EQ(proxies["pick"]["all"], json::array({"fast", "DIRECT"}));
  EXPECT_EQ(body(call(request(http::verb::get, "/proxies/hy")))["type"], "Unsupported");
  EXPECT_EQ(call(request(http::verb::put, "/proxies/pick", R"({"name":"hy"})")).response.result_int(), 400);
  EXPECT_EQ(body(call(request(http::verb::get, "/proxies/pick")))["now"], "fast");
}

TEST_F(ControllerRoutes, ConfigsPatchAndReload) {
  EXPECT_EQ(call(request(http::verb::patch, "/configs", R"({"mode":"Global"})")).response.result_int(), 204);
  EXPECT_EQ(body(call(request(http::verb::get, "/configs")))["mode"], "global");
  EXPECT_EQ(call(request(http::verb::patch, "/configs", R"({"port":"x"})")).response.result_int(), 400);

  const auto bad = dir.write("home/bad.yaml", "proxies:\n  - {name: a, type: socks5, server: h, port: 70000}\n");
  auto r = call(request(http::verb::put, "/configs?force=false", json{{"path", bad.string()}}.dump()));
  EXPECT_EQ(r.response.result_int(), 400);
  EXPECT_FALSE(body(r)["message"].get<std::string>().empty());
  EXPECT_TRUE(body(call(request(http::verb::get, "/proxies")))["proxies"].contains("香港 01"));  // old profile stays

  EXPECT_EQ(call(request(http::verb::put, "/configs", json{{"path", (home() / "gone.yaml").string()}}.dump()))
                .response.result_int(),
            400);

  const auto good = dir.write("home/good.yaml",
                              "mode: rule\nproxies:\n  - {name: n2, type: http, server: 127.0.0.1, port: 1}\n"
                              "proxy-groups:\n  - {name: 节点选择, type: select, proxies: [n2, DIRECT]}\n"
                              "rules:\n  - MATCH,节点选择\n");
  EXPECT_EQ(call(request(http::verb::put, "/configs?force=true", json{{"path", good.string()}}.dump())).response.result_int(), 204);
  const auto proxies = body(call(request(http::verb::get, "/proxies")))["proxies"];
  EXPECT_FALSE(proxies.contains("香港 01"));
  EXPECT_EQ(proxies["n2"]["type"], "Http");
  EXPECT_EQ(body(call(request(http::verb::get, "/configs")))["mode"], "rule");
}

TEST_F(ControllerRoutes, DelayRulesConnectionsAndUnknownRoutes) {
  test::OriginServer origin;
  auto r = call(request(http::verb::get, "/proxies/DIRECT/delay?timeout=2000&url=" + origin.url("/generate_204")));
  ASSERT_EQ(r.response.result_int(), 200);
  EXPECT_GE(body(r)["delay"].get<int>(), 0);
  EXPECT_EQ(call(request(http::verb::get, "/proxies/香港%2001/delay?timeout=1000&url=" + origin.url("/"))).response.result_int(), 504);
  EXPECT_EQ(call(request(http::verb::get, "/proxies/DIRECT/delay?timeout=0&url=" + origin.url("/"))).response.result_int(), 400);
  EXPECT_EQ(call(request(http::verb::get, "/proxies/nowhere/delay?timeout=100&url=" + origin.url("/"))).response.result_int(), 404);

  const auto rules = body(call(request(http::verb::get, "/rules")))["rules"];
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules[0], json::parse(R"({"type":"DomainSuffix","payload":"example.com","proxy":"节点选择"})"));

  const auto connections = body(call(request(http::verb::get, "/connections")));
  EXPECT_TRUE(connections["connections"].is_array());
  EXPECT_EQ(call(request(http::verb::delete_, "/connections")).response.result_int(), 204);
  EXPECT_EQ(call(request(http::verb::delete_, "/connections/none")).response.result_int(), 404);
  EXPECT_TRUE(call(request(http::verb::get, "/traffic")).stream_traffic);
  EXPECT_EQ(body(call(request(http::verb::get, "/")))["hello"], "clash");
}

TEST_F(ControllerRoutes, UnknownPathsAre404KnownPathsWithAnotherMethod405) {
  struct Case {
    http::verb method;
    const char* target;
    int status;
  } cases[] = {
      {http::verb::get, "/nowhere", 404},
      {http::verb::get, "/version/extra", 404},
      {http::verb::get, "/configs/extra", 404},
      {http::verb::get, "/proxies/DIRECT/extra", 404},
      {http::verb::put, "/proxies/DIRECT/extra", 404},
      {http::verb::get, "/proxies/DIRECT/delay/extra", 404},
      {http::verb::get, "/connections/some-id/extra", 404},
      {http::verb::delete_, "/connections/some-id/extra", 404},
      {http::verb::get, "/rules/extra", 404},
      {http::verb::post, "/", 405},
      {http::verb::post, "/version", 405},
      {http::verb::post, "/configs", 405},
      {http::verb::delete_, "/configs", 405},
      {http::verb::post, "/proxies", 405},
      {http::verb::delete_, "/proxies/DIRECT", 405},
      {http::verb::put, "/proxies/DIRECT/delay", 405},
      {http::verb::post, "/traffic", 405},
      {http::verb::put, "/connections", 405},
      {http::verb::get, "/connections/some-id", 405},
      {http::verb::post, "/rules", 405},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call(request(c.method, c.target)).response.result_int(), c.status)
        << http::to_string(c.method) << " " << c.target;
  }
}

TEST_F(ControllerRoutes, ConfigsNeverShowInboundCredentials) {
  const auto r = call(request(http::verb::get, "/configs"));
  ASSERT_EQ(r.response.result_int(), 200);
  EXPECT_FALSE(body(r).contains("authentication"));
  EXPECT_EQ(body(r)["authentication-count"], 2);
  EXPECT_EQ(r.response.body().find("pw-"), std::string::npos) << r.response.body();
}

// Any local program can reach the controller; it must not get the engine to
// read a file outside the engine's home.
TEST_F(ControllerRoutes, PutConfigsLoadsOnlyFilesInsideHome) {
  const std::string profile = "proxies:\n  - {name: loaded, type: http, server: 127.0.0.1, port: 1}\n";
  const auto outside = dir.write("elsewhere.yaml", profile);
  dir.write("home/inside.yaml", profile);
  std::filesystem::create_symlink(outside, home() / "link.yaml");
  std::filesystem::create_directories(home() / "sub");
  struct Case {
    const char* name;
    std::string path;
    int status;
  } cases[] = {
      {"system file", "/etc/shadow", 403},
      {"file beside home", outside.string(), 403},
      {"dot-dot out of home", (home() / "sub" / ".." / ".." / "elsewhere.yaml").string(), 403},
      {"relative dot-dot", "../elsewhere.yaml", 403},
      {"link out of home", (home() / "link.yaml").string(), 403},
      {"home itself", home().string(), 403},
      {"absolute inside", (home() / "inside.yaml").string(), 204},
      {"dot-dot staying inside", (home() / "sub" / ".." / "inside.yaml").string(), 204},
      {"relative inside", "inside.yaml", 204},
  };
  for (const auto& c : cases) {
    const auto r = call(request(http::verb::put, "/configs", json{{"path", c.path}}.dump()));
    EXPECT_EQ(r.response.result_int(), c.status) << c.name << ": " << r.response.body();
    if (c.status == 403) {
      EXPECT_FALSE(body(call(request(http::verb::get, "/proxies")))["proxies"].contains("loaded")) << c.name;
    }
  }
}

}  // namespace
}  // namespace clash::controller
