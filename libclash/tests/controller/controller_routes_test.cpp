#include "controller/controller_routes.hpp"
#include "controller/dashboard_json.hpp"
#include "route_request.hpp"

#include "config/profile_parser.hpp"

#include "engine/engine.hpp"
#include "support/origin_server.hpp"
#include "support/processes.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

namespace clash::controller {
namespace {

using json = nlohmann::json;
using test::port;
using test::request;

TEST(ControllerAccess, HostOriginAndSecretTable) {
  struct Case {
    const char* name;
    std::string host;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string secret;
    std::optional<int> refused;  // status, or served
    std::string target = "/version";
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
      {"secret as token", "127.0.0.1:9090", {{"Origin", "http://yacd.example"}}, "s3", std::nullopt, "/traffic?token=s3"},
      {"wrong token", "127.0.0.1:9090", {}, "s3", 401, "/traffic?token=s4"},
      {"empty token", "127.0.0.1:9090", {}, "s3", 401, "/traffic?token="},
      {"token on a foreign Host", "evil.example:9090", {}, "s3", 403, "/traffic?token=s3"},
      {"own page without a secret", "127.0.0.1:9090", {{"Origin", "http://127.0.0.1:9090"}}, "", std::nullopt},
      {"own page on another port", "127.0.0.1:9090", {{"Origin", "http://127.0.0.1:9091"}}, "", 403},
      {"own page still needs the secret", "127.0.0.1:9090", {{"Origin", "http://localhost:9090"}}, "s3", 401},
      {"dashboard files need no secret", "127.0.0.1:9090", {}, "s3", std::nullopt, "/ui/index.html"},
      {"dashboard files from its own page", "localhost:9090", {{"Origin", "http://localhost:9090"}}, "s3",
       std::nullopt, "/ui/app.js"},
      {"dashboard files for a foreign page", "127.0.0.1:9090", {{"Origin", "http://evil.example"}}, "s3", 403, "/ui/"},
      {"dashboard files on a foreign Host", "evil.example:9090", {}, "", 403, "/ui/"},
  };
  for (const auto& c : cases) {
    auto r = request(http::verb::get, c.target, {}, c.headers);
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

  struct Patch {
    const char* body;
    int status;
    const char* key;
    json value;  // the setting afterwards
  } patches[] = {
      {R"({"log-level":"debug"})", 204, "log-level", "debug"},
      {R"({"log-level":"loud"})", 400, "log-level", "debug"},
      {R"({"allow-lan":true})", 204, "allow-lan", true},
      {R"({"allow-lan":"maybe"})", 400, "allow-lan", true},
      {R"({"allow-lan":false})", 204, "allow-lan", false},
      {R"({"mode":"direct","socks-port":"x"})", 400, "mode", "global"},  // a bad value changes nothing
      {R"({"mode":"direct"})", 204, "mode", "direct"},
  };
  for (const auto& c : patches) {
    EXPECT_EQ(call(request(http::verb::patch, "/configs", c.body)).response.result_int(), c.status) << c.body;
    EXPECT_EQ(body(call(request(http::verb::get, "/configs")))[c.key], c.value) << c.body;
  }
  const auto mixed = test::free_port();
  EXPECT_EQ(call(request(http::verb::patch, "/configs", json{{"mixed-port", mixed}}.dump())).response.result_int(), 204);
  EXPECT_EQ(body(call(request(http::verb::get, "/configs")))["mixed-port"], mixed);
  EXPECT_TRUE(test::wait_for_port(mixed));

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
  EXPECT_EQ(call(request(http::verb::get, "/traffic")).stream, Stream::traffic);
  EXPECT_EQ(body(call(request(http::verb::get, "/")))["hello"], "clash");
}

TEST_F(ControllerRoutes, ConfigsNeverShowInboundCredentials) {
  const auto r = call(request(http::verb::get, "/configs"));
  ASSERT_EQ(r.response.result_int(), 200);
  EXPECT_FALSE(body(r).contains("authentication"));
  EXPECT_EQ(body(r)["authentication-count"], 2);
  EXPECT_EQ(r.response.body().find("pw-"), std::string::npos) << r.response.body();
}

TEST_F(ControllerRoutes, GroupsAreListedAndLookedUpByName) {
  const auto groups = body(call(request(http::verb::get, "/group")))["proxies"];
  ASSERT_TRUE(groups.is_array());
  std::vector<std::string> names;
  for (const auto& g : groups) names.push_back(g["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"节点选择", "GLOBAL"}));
  EXPECT_EQ(body(call(request(http::verb::get, "/group/%E8%8A%82%E7%82%B9%E9%80%89%E6%8B%A9")))["now"], "DIRECT");
  struct Case {
    const char* target;
    int status;
  } cases[] = {
      {"/group/香港%2001", 404},  // a node, not a group
      {"/group/missing", 404},
      {"/group/missing/delay?url=http://127.0.0.1:1/", 404},
      {"/group/节点选择/delay?url=ftp://x/", 400},
      {"/group/节点选择/delay?url=http://127.0.0.1:1/&timeout=0", 400},
      {"/group/节点选择/other", 404},
  };
  for (const auto& c : cases) EXPECT_EQ(call(request(http::verb::get, c.target)).response.result_int(), c.status) << c.target;
  EXPECT_EQ(call(request(http::verb::put, "/group/节点选择")).response.result_int(), 405);
}

TEST_F(ControllerRoutes, WithoutProvidersTheListIsEmptyAndNamesUnknown) {
  EXPECT_EQ(body(call(request(http::verb::get, "/providers/proxies"))), json::parse(R"({"providers":{}})"));
  struct Case {
    http::verb method;
    const char* target;
    int status;
  } cases[] = {
      {http::verb::get, "/providers/proxies/sub", 404},
      {http::verb::put, "/providers/proxies/sub", 404},
      {http::verb::get, "/providers/proxies/sub/healthcheck", 404},
      {http::verb::get, "/providers/proxies/sub/other", 404},
      {http::verb::post, "/cache/fakeip/flush", 204},  // without fake-IP a flush has nothing to forget
      {http::verb::get, "/providers/rules/x/y", 404},
      {http::verb::put, "/providers/rules/none", 404},
  };
  for (const auto& c : cases)
    EXPECT_EQ(call(request(c.method, c.target)).response.result_int(), c.status) << http::to_string(c.method) << " " << c.target;
}

TEST_F(ControllerRoutes, DnsQueryAnswersFromTheEnginesResolver) {
  Profile p;
  p.hosts = {{"dash.test", "127.0.0.5"}, {"six.test", "::5"}};
  ASSERT_EQ(engine->reload(p), "");
  auto r = body(call(request(http::verb::get, "/dns/query?name=dash.test&type=A")));
  EXPECT_EQ(r["Status"], 0);
  EXPECT_EQ(r["Question"][0], json::parse(R"({"name":"dash.test.","type":1,"Class":1})"));
  ASSERT_EQ(r["Answer"].size(), 1u) << r;
  EXPECT_EQ(r["Answer"][0]["data"], "127.0.0.5");
  EXPECT_EQ(r["Answer"][0]["type"], 1);
  r = body(call(request(http::verb::get, "/dns/query?name=six.test&type=aaaa")));
  ASSERT_EQ(r["Answer"].size(), 1u) << r;
  EXPECT_EQ(r["Answer"][0]["data"], "::5");
  // The name resolves, only not to this family.
  r = body(call(request(http::verb::get, "/dns/query?name=dash.test&type=AAAA")));
  EXPECT_EQ(r["Status"], 0);
  EXPECT_FALSE(r.contains("Answer")) << r;
  for (const char* target : {"/dns/query?name=dash.test&type=MX", "/dns/query?type=A", "/dns/query?name=&type=A"})
    EXPECT_EQ(call(request(http::verb::get, target)).response.result_int(), 400) << target;
}

TEST_F(ControllerRoutes, RuleProvidersAreListedAndReadAgain) {
  const std::string rules = "payload:\n  - example.org\n  - example.net\n";
  std::filesystem::create_directories(home() / "providers");
  dir.write("home/providers/ads.yaml", rules);
  Profile p;
  RuleProviderConfig provider;
  provider.name = "ads";
  provider.type = "file";
  provider.behavior = "domain";
  provider.path = "providers/ads.yaml";
  p.rule_providers = {provider};
  p.rules = {RuleConfig{RuleType::rule_set, "ads", "REJECT", false, 1}};
  ASSERT_EQ(engine->reload(p), "");
  ASSERT_EQ(call(request(http::verb::patch, "/configs", R"({"mode":"global"})")).response.result_int(), 204);

  auto listed = body(call(request(http::verb::get, "/providers/rules")))["providers"];
  ASSERT_TRUE(listed.contains("ads")) << listed;
  EXPECT_EQ(listed["ads"]["ruleCount"], 2);
  EXPECT_EQ(listed["ads"]["behavior"], "Domain");
  EXPECT_EQ(listed["ads"]["vehicleType"], "File");

  dir.write("home/providers/ads.yaml", rules + "  - example.com\n");
  EXPECT_EQ(call(request(http::verb::put, "/providers/rules/ads")).response.result_int(), 204);
  EXPECT_EQ(body(call(request(http::verb::get, "/providers/rules")))["providers"]["ads"]["ruleCount"], 3);
  // Reading a provider again leaves the settings changed since the profile loaded.
  EXPECT_EQ(body(call(request(http::verb::get, "/configs")))["mode"], "global");

  std::filesystem::remove(home() / "providers" / "ads.yaml");
  const auto r = call(request(http::verb::put, "/providers/rules/ads"));
  EXPECT_EQ(r.response.result_int(), 400);
  EXPECT_EQ(body(call(request(http::verb::get, "/providers/rules")))["providers"]["ads"]["ruleCount"], 3)
      << "a failed read keeps the rules in force";
}

// Nodes a provider's file lists, as socks5 nodes nobody listens for.
std::string provider_file(std::initializer_list<const char*> names) {
  std::string text = "proxies:\n";
  for (const char* n : names)
    text += std::string("  - {name: ") + n + ", type: socks5, server: 127.0.0.1, port: " +
            std::to_string(test::free_port()) + "}\n";
  return text;
}

std::vector<std::string> node_names(const json& provider) {
  std::vector<std::string> names;
  for (const auto& p : provider["proxies"]) names.push_back(p["name"]);
  return names;
}

TEST_F(ControllerRoutes, ProxyProvidersAreListedReadAgainAndKeepSelections) {
  std::filesystem::create_directories(home() / "providers");
  dir.write("home/providers/sub.yaml", provider_file({"a", "b"}));
  const auto parsed = parse_profile(
      "proxy-providers:\n"
      "  sub: {type: file, path: providers/sub.yaml}\n"
      "proxy-groups:\n"
      "  - {name: pick, type: select, use: [sub]}\n"
      "rules:\n"
      "  - MATCH,pick\n");
  ASSERT_TRUE(parsed.profile) << parsed.error;
  ASSERT_EQ(engine->reload(*parsed.profile), "");

  const auto listed = body(call(request(http::verb::get, "/providers/proxies")))["providers"];
  ASSERT_TRUE(listed.contains("sub")) << listed;
  EXPECT_EQ(listed["sub"]["name"], "sub");
  EXPECT_EQ(listed["sub"]["type"], "Proxy");
  EXPECT_EQ(listed["sub"]["vehicleType"], "File");
  EXPECT_FALSE(listed["sub"]["updatedAt"].get<std::string>().empty());
  EXPECT_EQ(node_names(listed["sub"]), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(listed["sub"]["proxies"][0], json::parse(controller::proxy_json(*engine, "a")->dump()))
      << "nodes look as /proxies shows them";
  EXPECT_EQ(body(call(request(http::verb::get, "/providers/proxies/sub"))), listed["sub"]);
  const auto unknown = call(request(http::verb::get, "/providers/proxies/none"));
  EXPECT_EQ(unknown.response.result_int(), 404);
  EXPECT_EQ(body(unknown)["message"], "proxy provider not found");

  ASSERT_EQ(call(request(http::verb::put, "/proxies/pick", R"({"name":"b"})")).response.result_int(), 204);
  dir.write("home/providers/sub.yaml", provider_file({"a", "b", "c"}));
  ASSERT_EQ(call(request(http::verb::put, "/providers/proxies/sub")).response.result_int(), 204);
  EXPECT_EQ(node_names(body(call(request(http::verb::get, "/providers/proxies/sub")))),
            (std::vector<std::string>{"a", "b", "c"}));
  const auto group = *controller::group_json(*engine, "pick");
  EXPECT_EQ(group["now"], "b") << "the choice survives the new nodes";
  EXPECT_EQ(group["all"].dump(), R"(["a","b","c"])");

  std::filesystem::remove(home() / "providers" / "sub.yaml");
  const auto failed = call(request(http::verb::put, "/providers/proxies/sub"));
  EXPECT_EQ(failed.response.result_int(), 400);
  EXPECT_NE(body(failed)["message"].get<std::string>().find("sub"), std::string::npos) << body(failed);
  EXPECT_EQ(node_names(body(call(request(http::verb::get, "/providers/proxies/sub")))),
            (std::vector<std::string>{"a", "b", "c"}))
      << "a failed read keeps the last good nodes";
  EXPECT_EQ((*controller::group_json(*engine, "pick"))["now"], "b");

  EXPECT_EQ(call(request(http::verb::put, "/providers/proxies/none")).response.result_int(), 404);
  EXPECT_EQ(call(request(http::verb::get, "/providers/proxies/none/healthcheck")).response.result_int(), 404);
  // Without a health-check there is nothing to measure.
  EXPECT_EQ(call(request(http::verb::get, "/providers/proxies/sub/healthcheck")).response.result_int(), 204);
}

TEST_F(ControllerRoutes, ExternalUiServesFilesInsideItsFolderOnly) {
  std::filesystem::create_directories(home() / "dash" / "assets");
  dir.write("home/dash/index.html", "<html>dash</html>");
  dir.write("home/dash/assets/app.js", "console.log(1)");
  dir.write("home/dash/logo.SVG", "<svg/>");
  dir.write("home/dash/data.bin", "xx");
  const auto outside = dir.write("secret.txt", "outside");
  std::filesystem::create_symlink(outside, home() / "dash" / "link.txt");
  Profile p;
  p.external_ui = "dash";
  ASSERT_EQ(engine->reload(p), "");

  struct Case {
    const char* name;
    std::string target;
    int status;
    std::string type, content;
  } cases[] = {
      {"folder index", "/ui/", 200, "text/html; charset=utf-8", "<html>dash</html>"},
      {"script", "/ui/assets/app.js", 200, "text/javascript; charset=utf-8", "console.log(1)"},
      {"extension in capitals", "/ui/logo.SVG", 200, "image/svg+xml", "<svg/>"},
      {"unknown extension", "/ui/data.bin", 200, "application/octet-stream", "xx"},
      {"query ignored", "/ui/assets/app.js?v=3", 200, "text/javascript; charset=utf-8", "console.log(1)"},
      {"missing file", "/ui/none.js", 404, "", ""},
      {"dot-dot", "/ui/../secret.txt", 404, "", ""},
      {"encoded dot-dot", "/ui/%2e%2e/secret.txt", 404, "", ""},
      {"encoded slash", "/ui/%2F..%2Fsecret.txt", 404, "", ""},
      {"absolute path", "/ui/%2Fetc%2Fpasswd", 404, "", ""},
      {"link out of the folder", "/ui/link.txt", 404, "", ""},
  };
  for (const auto& c : cases) {
    const auto r = call(request(http::verb::get, c.target));
    EXPECT_EQ(r.response.result_int(), c.status) << c.name;
    if (c.status != 200) continue;
    EXPECT_EQ(r.response[http::field::content_type], c.type) << c.name;
    EXPECT_EQ(r.response.body(), c.content) << c.name;
  }
  const auto bare = call(request(http::verb::get, "/ui"));
  EXPECT_EQ(bare.response.result_int(), 301);
  EXPECT_EQ(bare.response[http::field::location], "/ui/");

  // A folder outside the home is never served, nor is a missing one.
  for (const char* folder : {"../", "/etc", "nowhere", ""}) {
    p.external_ui = folder;
    ASSERT_EQ(engine->reload(p), "");
    EXPECT_EQ(call(request(http::verb::get, "/ui/")).response.result_int(), 404) << folder;
  }
}

// An HTTP origin that holds every answer until the test releases it, so a
// test sees which requests were under way at the same time.
class HeldOrigin {
 public:
  HeldOrigin() : acceptor_(io_, {boost::asio::ip::address_v4::loopback(), 0}) {
    thread_ = std::thread([this] {
      for (;;) {
        boost::asio::ip::tcp::socket socket(io_);
        boost::system::error_code ec;
        acceptor_.accept(socket, ec);
        if (ec || stopping()) return;
        handlers_.emplace_back([this, socket = std::move(socket)]() mutable { answer(socket); });
      }
    });
  }
  ~HeldOrigin() {
    {
      std::lock_guard lock(mutex_);
      released_ = stopping_ = true;
    }
    changed_.notify_all();
    boost::asio::ip::tcp::socket wake(io_);
    boost::system::error_code ec;
    wake.connect(acceptor_.local_endpoint(), ec);
    thread_.join();
    for (auto& h : handlers_) h.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/"; }
  // True once n requests wait for their answers; false after ten seconds.
  bool wait_for(int n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return waiting_ >= n; });
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
  }

 private:
  bool stopping() {
    std::lock_guard lock(mutex_);
    return stopping_;
  }
  void answer(boost::asio::ip::tcp::socket& socket) {
    std::string head;
    boost::system::error_code ec;
    boost::asio::read_until(socket, boost::asio::dynamic_buffer(head), "\r\n\r\n", ec);
    if (ec) return;
    {
      std::unique_lock lock(mutex_);
      ++waiting_;
      changed_.notify_all();
      changed_.wait(lock, [&] { return released_; });
    }
    const std::string response = "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    boost::asio::write(socket, boost::asio::buffer(response), ec);
  }

  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int waiting_ = 0;
  bool released_ = false, stopping_ = false;
  std::thread thread_;
  std::vector<std::thread> handlers_;
};

TEST(ControllerGroupDelay, MeasuresEveryMemberAtOnceAndChoosesAgain) {
  // A second engine is the HTTP proxy one member goes through.
  Profile relay_profile;
  relay_profile.port = test::free_port();
  relay_profile.mode = Mode::direct;
  std::string error;
  auto relay = Engine::start(EngineOptions{}, relay_profile, error);
  ASSERT_TRUE(relay) << error;

  Profile p;
  ProxyConfig dead;
  dead.name = "dead";
  dead.type = ProxyType::socks5;
  dead.server = "127.0.0.1";
  dead.port = test::free_port();  // nothing listens there
  ProxyConfig via;
  via.name = "relay";
  via.type = ProxyType::http;
  via.server = "127.0.0.1";
  via.port = relay_profile.port;
  p.proxies = {dead, via};
  for (auto [name, type] : {std::pair{"auto", GroupType::url_test}, std::pair{"fb", GroupType::fallback}}) {
    GroupConfig g;
    g.name = name;
    g.type = type;
    g.proxies = {"dead", "relay", "DIRECT"};  // no url: no health check of its own runs
    p.groups.push_back(g);
  }
  auto engine = Engine::start(EngineOptions{}, p, error);
  ASSERT_TRUE(engine) << error;
  auto call = [&](const std::string& target) {
    // The request lives in the coroutine that serves it.
    return boost::asio::co_spawn(
        engine->io(),
        [r = request(http::verb::get, target), &engine]() -> boost::asio::awaitable<Reply> {
          co_return co_await handle(*engine, r);
        },
        boost::asio::use_future);
  };
  ASSERT_EQ(json::parse(call("/group/auto").get().response.body())["now"], "dead");

  HeldOrigin origin;
  auto answer = call("/group/auto/delay?timeout=20000&url=" + origin.url());
  // Both members that reach the origin are waiting for it at the same time.
  ASSERT_TRUE(origin.wait_for(2));
  origin.release();
  const auto r = answer.get();
  ASSERT_EQ(r.response.result_int(), 200) << r.response.body();
  const auto delays = json::parse(r.response.body());
  EXPECT_EQ(delays["dead"], 0) << delays;
  EXPECT_GT(delays["relay"].get<int>(), 0) << delays;
  EXPECT_GT(delays["DIRECT"].get<int>(), 0) << delays;
  EXPECT_NE(json::parse(call("/group/auto").get().response.body())["now"], "dead");

  ASSERT_EQ(call("/group/fb/delay?timeout=20000&url=" + origin.url()).get().response.result_int(), 200);
  EXPECT_EQ(json::parse(call("/group/fb").get().response.body())["now"], "relay");
  // The measurements enter the members' history, which dashboards draw.
  EXPECT_EQ((*controller::proxy_json(*engine, "relay"))["history"].size(), 2u);
}

TEST(ControllerProviderHealthCheck, MeasuresTheProvidersNodesNow) {
  // A second engine is the HTTP proxy the provider's node goes through.
  Profile relay_profile;
  relay_profile.port = test::free_port();
  relay_profile.mode = Mode::direct;
  std::string error;
  auto relay = Engine::start(EngineOptions{}, relay_profile, error);
  ASSERT_TRUE(relay) << error;

  HeldOrigin origin;
  test::TempDir dir;
  std::filesystem::create_directories(dir.path() / "providers");
  dir.write("providers/sub.yaml", "proxies:\n  - {name: relay, type: http, server: 127.0.0.1, port: " +
                                      std::to_string(relay_profile.port) + "}\n");
  // A long interval: after the check at start, only the request below measures again.
  const auto parsed = parse_profile("proxy-providers:\n  sub:\n    type: file\n    path: providers/sub.yaml\n"
                                    "    health-check: {enable: true, url: \"" + origin.url() + "\", interval: 86400}\n"
                                    "proxy-groups:\n  - {name: pick, type: select, use: [sub]}\n");
  ASSERT_TRUE(parsed.profile) << parsed.error;
  EngineOptions options;
  options.home_dir = dir.path();
  auto engine = Engine::start(options, *parsed.profile, error);
  ASSERT_TRUE(engine) << error;

  auto answer = boost::asio::co_spawn(
      engine->io(),
      [r = request(http::verb::get, "/providers/proxies/sub/healthcheck"), &engine]() -> boost::asio::awaitable<Reply> {
        co_return co_await handle(*engine, r);
      },
      boost::asio::use_future);
  // The check at start and the one asked for both reach the origin.
  ASSERT_TRUE(origin.wait_for(2));
  origin.release();
  const auto r = answer.get();
  EXPECT_EQ(r.response.result_int(), 204) << r.response.body();
  const auto history = (*controller::proxy_json(*engine, "relay"))["history"];
  ASSERT_GE(history.size(), 1u) << history;
  EXPECT_GT(history.back()["delay"].get<int>(), 0) << history;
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
