// Shadowsocks behind the obfs and v2ray-plugin carriers, and VMess and VLESS
// over HTTP/2, each served by the real server it speaks to: curl through our
// mixed port to a local origin, bytes both ways.

#include "engine/engine.hpp"
#include "support/origin_server.hpp"
#include "support/processes.hpp"
#include "support/socks5_udp_client.hpp"
#include "support/udp_echo.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace clash {
namespace {

using test::PeerProcess;
using test::TempDir;

const char* const user_id = "b831381d-6324-4d53-ad4f-8cda48b30811";

// Through the engine's mixed port as a SOCKS5 proxy.
test::RunResult curl(std::uint16_t mixed_port, const std::string& url, std::vector<std::string> extra = {}) {
  return test::curl_via_socks5(mixed_port, url, std::move(extra));
}

// An ss-server with each plugin, and v2ray with VMess and VLESS on
// its HTTP/2 transport, all with a certificate made for the run.
struct Servers {
  TempDir dir;
  std::uint16_t obfs_http_port = test::free_port();
  std::uint16_t obfs_tls_port = test::free_port();
  std::uint16_t ws_port = test::free_port();
  std::uint16_t ws_tls_port = test::free_port();
  std::uint16_t vmess_h2_port = test::free_port();
  std::uint16_t vless_h2_port = test::free_port();
  std::filesystem::path cert = dir.path() / "cert.pem";
  std::filesystem::path key = dir.path() / "key.pem";
  std::vector<std::unique_ptr<PeerProcess>> processes;

  Servers() {
    test::find_program("openssl");
    EXPECT_EQ(std::system(("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
                           "-subj /CN=localhost -addext subjectAltName=DNS:localhost -keyout " +
                           key.string() + " -out " + cert.string() + " 2>/dev/null")
                              .c_str()),
              0);
    auto start = [&](const char* program, std::vector<std::string> args) {
      processes.push_back(std::make_unique<PeerProcess>(program, std::move(args)));
    };
    // Each plugin the way servers deploy it: ss-server starts the plugin on
    // the public port for TCP and keeps that port's UDP itself.
    auto ss_with_plugin = [&](std::uint16_t port, const char* plugin, const std::string& options) {
      start("ss-server", {"-s", "127.0.0.1", "-p", std::to_string(port), "-k", "ss-pass", "-m", "aes-256-gcm", "-u",
                          "--plugin", plugin, "--plugin-opts", options});
    };
    // A connection that is not obfuscated the way the server expects is
    // handed to the failover address: here a port nobody serves.
    const auto failover = "failover=127.0.0.1:" + std::to_string(test::free_port());
    ss_with_plugin(obfs_http_port, "obfs-server", "obfs=http;" + failover);
    ss_with_plugin(obfs_tls_port, "obfs-server", "obfs=tls;" + failover);
    ss_with_plugin(ws_port, "ss-v2ray-plugin", "server;host=localhost;path=/plain;loglevel=none");
    ss_with_plugin(ws_tls_port, "ss-v2ray-plugin",
                   "server;tls;host=localhost;path=/tls;loglevel=none;cert=" + cert.string() + ";key=" + key.string());
    auto h2_inbound = [&](std::uint16_t port, const char* protocol, const std::string& settings, const char* path) {
      return R"({"listen":"127.0.0.1","port":)" + std::to_string(port) + R"(,"protocol":")" + protocol +
             R"(","settings":)" + settings +
             R"(,"streamSettings":{"network":"http","httpSettings":{"host":["h2.test"],"path":")" + path +
             R"("},"security":"tls","tlsSettings":{"certificates":[{"certificateFile":")" + cert.string() +
             R"(","keyFile":")" + key.string() + R"("}]}}})";
    };
    const auto v2ray = dir.write(
        "v2ray.json",
        R"({"log":{"loglevel":"none"},"inbounds":[)" +
            h2_inbound(vmess_h2_port, "vmess", R"({"clients":[{"id":")" + std::string(user_id) + R"(","alterId":0}]})",
                       "/vm") +
            "," +
            h2_inbound(vless_h2_port, "vless",
                       R"({"decryption":"none","clients":[{"id":")" + std::string(user_id) + R"("}]})", "/vl") +
            R"(],"outbounds":[{"protocol":"freedom"}]})");
    start("v2ray", {"-config", v2ray.string()});
    const auto patience = std::chrono::seconds(20);
    for (auto port : {obfs_http_port, obfs_tls_port, ws_port, ws_tls_port, vmess_h2_port, vless_h2_port})
      EXPECT_TRUE(test::wait_for_port(port, patience)) << "a server did not start on " << port;
    for (auto& p : processes) EXPECT_TRUE(p->running()) << "a peer exited while starting";
  }
};

ProxyConfig node(std::string name, ProxyType type, std::uint16_t port) {
  ProxyConfig c;
  c.name = std::move(name);
  c.type = type;
  c.server = "127.0.0.1";
  c.port = port;
  return c;
}

ProxyConfig ss_node(std::string name, std::uint16_t port, ShadowsocksPlugin plugin, std::string mode) {
  auto c = node(std::move(name), ProxyType::shadowsocks, port);
  c.cipher = "aes-256-gcm";
  c.password = "ss-pass";
  c.plugin = plugin;
  c.plugin_mode = std::move(mode);
  c.udp = true;
  return c;
}

std::vector<ProxyConfig> good_nodes(const Servers& s) {
  auto obfs_http = ss_node("obfs http", s.obfs_http_port, ShadowsocksPlugin::obfs, "http");
  obfs_http.plugin_host = "cdn.example.com";
  auto obfs_tls = ss_node("obfs tls", s.obfs_tls_port, ShadowsocksPlugin::obfs, "tls");
  obfs_tls.plugin_host = "cdn.example.com";
  auto ws = ss_node("v2ray-plugin ws", s.ws_port, ShadowsocksPlugin::v2ray, "websocket");
  ws.plugin_host = "localhost";
  ws.plugin_path = "/plain";
  auto ws_tls = ss_node("v2ray-plugin ws tls", s.ws_tls_port, ShadowsocksPlugin::v2ray, "websocket");
  ws_tls.plugin_host = "localhost";  // verified against the run's certificate through SSL_CERT_FILE
  ws_tls.plugin_path = "/tls";
  ws_tls.plugin_tls = true;
  std::vector<ProxyConfig> nodes{obfs_http, obfs_tls, ws, ws_tls};
  for (auto [name, type, port, path] : {std::tuple{"vmess h2", ProxyType::vmess, s.vmess_h2_port, "/vm"},
                                        std::tuple{"vless h2", ProxyType::vless, s.vless_h2_port, "/vl"}}) {
    auto c = node(name, type, port);
    c.uuid = user_id;
    c.cipher = "auto";
    c.tls = true;
    c.sni = "localhost";
    c.network = "h2";
    c.h2_hosts = {"h2.test"};
    c.h2_path = path;
    nodes.push_back(c);
  }
  return nodes;
}

class PluginTransports : public ::testing::Test {
 protected:
  void SetUp() override {
    servers_ = std::make_unique<Servers>();
    ASSERT_FALSE(HasFailure()) << "the servers did not start";
    ::setenv("SSL_CERT_FILE", servers_->cert.c_str(), 1);
    profile_.mixed_port = test::free_port();
    profile_.proxies = good_nodes(*servers_);
  }

  std::unique_ptr<Engine> start() {
    std::string error;
    EngineOptions options;
    options.home_dir = home_.path();
    auto engine = Engine::start(options, profile_, error);
    EXPECT_TRUE(engine) << error;
    return engine;
  }

  void select_all() {
    GroupConfig g;
    g.name = "pick";
    g.type = GroupType::select;
    for (const auto& n : profile_.proxies) g.proxies.push_back(n.name);
    profile_.groups = {g};
    profile_.rules = {RuleConfig{RuleType::match, "", "pick", false, 1}};
  }

  std::unique_ptr<Servers> servers_;
  TempDir home_;
  test::OriginServer origin_{"o"};
  Profile profile_;
};

TEST_F(PluginTransports, CurlReachesTheOriginThroughEachCarrier) {
  select_all();
  auto engine = start();
  ASSERT_TRUE(engine);
  for (const auto& n : profile_.proxies) {
    ASSERT_EQ(engine->select("pick", n.name), Engine::SelectResult::ok) << n.name;
    auto r = curl(profile_.mixed_port, origin_.url("/via"));
    EXPECT_EQ(r.status, 0) << n.name;
    EXPECT_EQ(r.out, "origin o /via") << n.name;
    // Many records each way: a large body down, a POSTed body up.
    r = curl(profile_.mixed_port, origin_.url("/bytes/1000000"), {"-o", "/dev/null", "-w", "%{size_download}"});
    EXPECT_EQ(r.out, "1000000") << n.name;
    r = curl(profile_.mixed_port, origin_.url("/post"), {"--data", std::string(100000, 'x')});
    EXPECT_TRUE(r.out == "origin o /post body=" + std::string(100000, 'x'))
        << n.name << ": " << r.out.size() << " bytes";
  }
}

// The plugins carry TCP only: datagrams go to the server's own UDP port
// beside the plugin, encrypted as on a node without one. VMess and VLESS
// carry theirs in their own streams, here over HTTP/2.
TEST_F(PluginTransports, UdpReachesTheEchoThroughEachNode) {
  select_all();
  auto engine = start();
  ASSERT_TRUE(engine);
  test::UdpEcho echo("echo");
  for (const auto& n : profile_.proxies) {
    const auto& name = n.name;
    ASSERT_EQ(engine->select("pick", name), Engine::SelectResult::ok) << name;
    test::Socks5UdpClient client(profile_.mixed_port);
    ASSERT_TRUE(client.ok()) << name;
    EXPECT_EQ(client.exchange(echo.port(), "ping"), "echo:ping") << name;
    EXPECT_EQ(client.exchange(echo.port(), std::string(1200, 'u')), "echo:" + std::string(1200, 'u')) << name;
  }
}

// A carrier the server does not speak, or a host or path it does not serve:
// the connection fails without hanging, and the next good one works.
TEST_F(PluginTransports, MismatchedCarriersFailCleanly) {
  const auto& s = *servers_;
  auto http_to_tls = ss_node("obfs http to a tls server", s.obfs_tls_port, ShadowsocksPlugin::obfs, "http");
  http_to_tls.plugin_host = "cdn.example.com";
  auto tls_to_http = ss_node("obfs tls to an http server", s.obfs_http_port, ShadowsocksPlugin::obfs, "tls");
  tls_to_http.plugin_host = "cdn.example.com";
  auto bare = ss_node("no plugin to an obfs server", s.obfs_http_port, ShadowsocksPlugin::none, "");
  auto plain_to_tls = ss_node("websocket without tls to a tls server", s.ws_tls_port, ShadowsocksPlugin::v2ray,
                              "websocket");
  plain_to_tls.plugin_host = "localhost";
  plain_to_tls.plugin_path = "/tls";
  auto wrong_host = good_nodes(s).back();
  wrong_host.name = "h2 host the server does not serve";
  wrong_host.h2_hosts = {"elsewhere.test"};
  const std::vector<ProxyConfig> bad{http_to_tls, tls_to_http, bare, plain_to_tls, wrong_host};
  for (const auto& b : bad) profile_.proxies.push_back(b);
  select_all();
  auto engine = start();
  ASSERT_TRUE(engine);
  for (const auto& b : bad) {
    ASSERT_EQ(engine->select("pick", b.name), Engine::SelectResult::ok);
    const auto r = curl(profile_.mixed_port, origin_.url("/via"));
    EXPECT_NE(r.out, "origin o /via") << b.name;
    EXPECT_NE(r.status, 28) << b.name << ": hung until curl gave up";
    ASSERT_EQ(engine->select("pick", "obfs tls"), Engine::SelectResult::ok);
    EXPECT_EQ(curl(profile_.mixed_port, origin_.url("/after")).out, "origin o /after") << "after " << b.name;
  }
}

}  // namespace
}  // namespace clash
