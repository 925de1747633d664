// curl through our mixed port via Shadowsocks, Trojan, VMess and VLESS nodes
// to a local origin, each node served by the real server it speaks to, and
// the same nodes behind select, url-test, fallback and load-balance groups.

#include "controller/dashboard_json.hpp"
#include "engine/engine.hpp"
#include "interop/ss2022_server.hpp"
#include "support/origin_server.hpp"
#include "support/processes.hpp"
#include "support/socks5_udp_client.hpp"
#include "support/udp_echo.hpp"
#include "support/wait_and_read.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace clash {
namespace {

using clash::test::read_file;

using test::PeerProcess;
using test::Socks5UdpClient;
using test::TempDir;
using test::UdpEcho;

// Starts the proxy servers on loopback, describes them as nodes in a profile, runs the engine on
// that profile and sends HTTP and UDP traffic through its mixed port. The fixture fills in the
// ports and proxies; a test then adds groups and rules and starts the engine, which must come last
// because the engine is given the profile at that point. Tests switch nodes at run time through a
// select group named "pick". Replies carry the name of the origin or echo server that sent them,
// so a match also proves where the traffic ended. Failures are checked through the engine's log,
// the connection list and the 2022 server's count of refusals.
const char* const user_id = "b831381d-6324-4d53-ad4f-8cda48b30811";
// The order matters: ss_ports is filled in this order, good_nodes pairs the two by index, and
// bad_nodes takes index 1 to be aes-256-gcm.
const char* const ss_ciphers[] = {"aes-128-gcm", "aes-256-gcm", "chacha20-ietf-poly1305"};
// No peer here speaks the 2022 edition: a server of the test's own does.
struct Ss2022Key {
  // The cipher name goes into the client's node and the method into the test's server, so both
  // must mean the same edition method. The key is handed to both sides. Entry i belongs to the
  // server at ss2022[i].
  const char* cipher;
  proto::Ss2022Method method;
  const char* key;  // base64
} const ss2022_keys[] = {
    {"2022-blake3-aes-128-gcm", proto::Ss2022Method::blake3_aes_128_gcm, "MDEyMzQ1Njc4OWFiY2RlZg=="},
    {"2022-blake3-aes-256-gcm", proto::Ss2022Method::blake3_aes_256_gcm,
     "MDEyMzQ1Njc4OWFiY2RlZjAxMjM0NTY3ODlhYmNkZWY="},
    {"2022-blake3-chacha20-poly1305", proto::Ss2022Method::blake3_chacha20_poly1305,
     "ZmVkY2JhOTg3NjU0MzIxMGZlZGNiYTk4NzY1NDMyMTA="},
};

// Through the engine's mixed port as a SOCKS5 proxy.
test::RunResult curl(std::uint16_t mixed_port, const std::string& url, std::vector<std::string> extra = {}) {
  return test::curl_via_socks5(mixed_port, url, std::move(extra));
}


// One server of each kind on loopback: an ss-server per cipher, trojan with
// a certificate made for the run, v2ray with VMess and VLESS over TCP and
// WebSocket, with and without TLS.
struct Servers {
  // Declared first because cert is initialised from its path. Members are destroyed in reverse
  // order, so the servers go before the directory that holds their configuration and certificate.
  TempDir dir;
  std::vector<std::uint16_t> ss_ports;
  std::uint16_t trojan_port = test::free_port();
  std::uint16_t vmess_port = test::free_port();
  std::uint16_t vmess_ws_port = test::free_port();
  std::uint16_t vless_port = test::free_port();
  std::uint16_t vless_ws_port = test::free_port();
  std::uint16_t vmess_tls_port = test::free_port();
  std::uint16_t vless_ws_tls_port = test::free_port();
  std::filesystem::path cert = dir.path() / "cert.pem";
  std::vector<std::unique_ptr<PeerProcess>> processes;
  std::vector<std::unique_ptr<test::Ss2022Server>> ss2022;

  Servers() {
    // These servers run inside the test process and report their own port, so they need neither a
    // free_port call nor a wait further down.
    for (const auto& k : ss2022_keys) ss2022.push_back(std::make_unique<test::Ss2022Server>(k.method, k.key));
    for (const char* cipher : ss_ciphers) {
      ss_ports.push_back(test::free_port());
      // The -u flag makes ss-server relay UDP beside TCP on the same port number; the UDP tests
      // depend on it.
      processes.push_back(std::make_unique<PeerProcess>(
          "ss-server", std::vector<std::string>{"-s", "127.0.0.1", "-p", std::to_string(ss_ports.back()), "-k",
                                                "ss-pass", "-m", cipher, "-u"}));
    }
    const auto key = dir.path() / "key.pem";
    test::find_program("openssl");
    // Makes a self-signed certificate for the name localhost, valid for one day. With
    // SSL_CERT_FILE pointing at it, it serves as its own root, and the alternative name is what a
    // node's sni is checked against. The shell drops openssl's error output, so the exit status is
    // the one sign of failure. It has to run before trojan and v2ray start, as their
    // configurations name both files.
    EXPECT_EQ(std::system(("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
                           "-subj /CN=localhost -addext subjectAltName=DNS:localhost -keyout " +
                           key.string() + " -out " + cert.string() + " 2>/dev/null")
                              .c_str()),
              0);
    // Trojan answers a wrong password like a web server: it hands the bytes to
    // its fallback, here a port nobody serves, so the connection just ends.
    const auto trojan = dir.write(
        "trojan.json", R"({"run_type":"server","local_addr":"127.0.0.1","local_port":)" + std::to_string(trojan_port) +
                           R"(,"remote_addr":"127.0.0.1","remote_port":)" + std::to_string(test::free_port()) +
                           R"(,"password":["trojan-pass"],"log_level":3,"ssl":{"cert":")" + cert.string() +
                           R"(","key":")" + key.string() + R"(","alpn":["http/1.1"]}})");
    processes.push_back(std::make_unique<PeerProcess>("trojan", std::vector<std::string>{"-c", trojan.string()}));
    // VMess and VLESS share one user id but need different settings: VLESS wants
    // "decryption":"none", while alterId 0 selects the AEAD form of VMess.
    const std::string clients = R"({"clients":[{"id":")" + std::string(user_id) + R"(","alterId":0}]})";
    const std::string vless_clients = R"({"decryption":"none","clients":[{"id":")" + std::string(user_id) + R"("}]})";
    // Builds one v2ray inbound as JSON text. The string is left open inside streamSettings so that
    // the WebSocket and TLS parts can be appended there, and the final "}}" closes streamSettings
    // and then the inbound. A null ws_path means plain TCP: the stream part then reads
    // "streamSettings":{"network":"tcp"}}.
    auto inbound = [&](std::uint16_t port, const char* protocol, const std::string& settings, const char* ws_path,
                       bool tls = false) {
      std::string s = R"({"listen":"127.0.0.1","port":)" + std::to_string(port) + R"(,"protocol":")" + protocol +
                      R"(","settings":)" + settings + R"(,"streamSettings":{"network":")" + (ws_path ? "ws" : "tcp") +
                      R"(")";
      if (ws_path) s += std::string(R"(,"wsSettings":{"path":")") + ws_path + R"("})";
      if (tls)
        s += R"(,"security":"tls","tlsSettings":{"certificates":[{"certificateFile":")" + cert.string() +
             R"(","keyFile":")" + key.string() + R"("}]})";
      return s + "}}";
    };
    // The paths /vm, /vl and /vt must match the ws_path values in good_nodes, and so must the
    // choice of ports that speak TLS. The freedom outbound connects straight to the requested
    // destination, which here is the local origin or an echo server.
    const auto v2ray = dir.write(
        "v2ray.json", R"({"log":{"loglevel":"none"},"inbounds":[)" + inbound(vmess_port, "vmess", clients, nullptr) +
                          "," + inbound(vmess_ws_port, "vmess", clients, "/vm") + "," +
                          inbound(vless_port, "vless", vless_clients, nullptr) + "," +
                          inbound(vless_ws_port, "vless", vless_clients, "/vl") + "," +
                          inbound(vmess_tls_port, "vmess", clients, nullptr, true) + "," +
                          inbound(vless_ws_tls_port, "vless", vless_clients, "/vt", true) +
                          R"(],"outbounds":[{"protocol":"freedom"}]})");
    processes.push_back(std::make_unique<PeerProcess>("v2ray", std::vector<std::string>{"-config", v2ray.string()}));
    // Several test processes start their servers at once: give a busy machine time.
    const auto patience = std::chrono::seconds(20);
    // Expectations rather than assertions, because gtest's ASSERT macros return from the function
    // and cannot be used in a constructor. SetUp turns a failure recorded here into a stop.
    for (auto port : ss_ports) EXPECT_TRUE(test::wait_for_port(port, patience)) << "ss-server did not start";
    EXPECT_TRUE(test::wait_for_port(trojan_port, patience)) << "trojan did not start";
    for (auto port : {vmess_port, vmess_ws_port, vless_port, vless_ws_port, vmess_tls_port, vless_ws_tls_port})
      EXPECT_TRUE(test::wait_for_port(port, patience)) << "v2ray did not start";
    // A peer that could not bind its port exits, and whatever holds the port
    // would answer in its place.
    for (auto& p : processes) EXPECT_TRUE(p->running()) << "a peer exited while starting";
  }
};

// Sets what the node kinds have in common; credentials, TLS and transport stay at their defaults
// until the caller fills them in.
ProxyConfig node(std::string name, ProxyType type, std::uint16_t port) {
  ProxyConfig c;
  c.name = std::move(name);
  c.type = type;
  c.server = "127.0.0.1";
  c.port = port;
  return c;
}

// Describes one client node per working combination of server, cipher and transport. Tests refer
// to several of these nodes by literal name, such as "ss aes-256-gcm" or "vless ws", so a renamed
// node has to be renamed there too.
std::vector<ProxyConfig> good_nodes(const Servers& s) {
  std::vector<ProxyConfig> nodes;
  for (std::size_t i = 0; i < std::size(ss_ciphers); ++i) {
    auto c = node(std::string("ss ") + ss_ciphers[i], ProxyType::shadowsocks, s.ss_ports[i]);
    c.cipher = ss_ciphers[i];
    c.password = "ss-pass";
    // The flag is set on Shadowsocks nodes alone; the UDP test expects Trojan, VMess, VLESS and
    // SOCKS5 nodes to carry datagrams without it.
    c.udp = true;
    nodes.push_back(c);
  }
  for (std::size_t i = 0; i < std::size(ss2022_keys); ++i) {
    // The edition's own prefix stays in the name, which gives for example "ss
    // 2022-blake3-aes-128-gcm".
    auto c = node(std::string("ss ") + ss2022_keys[i].cipher, ProxyType::shadowsocks, s.ss2022[i]->port());
    c.cipher = ss2022_keys[i].cipher;
    c.password = ss2022_keys[i].key;
    c.udp = true;
    nodes.push_back(c);
  }
  auto trojan = node("trojan", ProxyType::trojan, s.trojan_port);
  trojan.password = "trojan-pass";
  trojan.sni = "localhost";  // verified against the run's certificate through SSL_CERT_FILE
  // The same protocol as in the server's alpn list.
  trojan.alpn = {"http/1.1"};
  nodes.push_back(trojan);
  // One row per VMess or VLESS node. A null ws_path means plain TCP, and the cipher is empty for
  // VLESS, which has no cipher to choose. Three VMess rows share vmess_port because the client
  // picks the body cipher and the server follows it.
  struct V2 {
    const char* name;
    ProxyType type;
    std::uint16_t port;
    const char* cipher;
    const char* ws_path;
    bool tls = false;
  } v2[] = {
      {"vmess auto", ProxyType::vmess, s.vmess_port, "auto", nullptr},
      {"vmess chacha20", ProxyType::vmess, s.vmess_port, "chacha20-poly1305", nullptr},
      {"vmess none", ProxyType::vmess, s.vmess_port, "none", nullptr},
      {"vmess ws", ProxyType::vmess, s.vmess_ws_port, "aes-128-gcm", "/vm"},
      {"vmess tls", ProxyType::vmess, s.vmess_tls_port, "auto", nullptr, true},
      {"vless", ProxyType::vless, s.vless_port, "", nullptr},
      {"vless ws", ProxyType::vless, s.vless_ws_port, "", "/vl"},
      {"vless ws tls", ProxyType::vless, s.vless_ws_tls_port, "", "/vt", true},
  };
  for (const auto& v : v2) {
    auto c = node(v.name, v.type, v.port);
    c.uuid = user_id;
    c.cipher = v.cipher;
    if (v.tls) {
      c.tls = true;
      c.sni = "localhost";  // verified against the run's certificate
    }
    // The server's wsSettings give a path and no host, so the path has to agree with the server
    // while the Host header is free.
    if (v.ws_path) {
      c.network = "ws";
      c.ws_path = v.ws_path;
      c.ws_headers = {{"Host", "v2.test"}};
    }
    nodes.push_back(c);
  }
  return nodes;
}

// Nodes that reach a running server but must not get through. Each differs from a working node in
// one credential or name, so a failure can be put down to that one thing.
std::vector<ProxyConfig> bad_nodes(const Servers& s) {
  // Index 1 is the aes-256-gcm server, so the cipher is right and just the password is wrong.
  auto ss = node("ss wrong password", ProxyType::shadowsocks, s.ss_ports[1]);
  ss.cipher = "aes-256-gcm";
  ss.password = "not-the-password";
  auto trojan = node("trojan wrong password", ProxyType::trojan, s.trojan_port);
  trojan.password = "wrong";
  trojan.sni = "localhost";
  // The password is correct here. The certificate names localhost, so it is our side that ends the
  // handshake when it checks for elsewhere.test.
  auto untrusted = node("trojan wrong name", ProxyType::trojan, s.trojan_port);
  untrusted.password = "trojan-pass";
  untrusted.sni = "elsewhere.test";
  auto vmess = node("vmess wrong uuid", ProxyType::vmess, s.vmess_port);
  vmess.uuid = "00000000-1111-2222-3333-444444444444";
  vmess.cipher = "auto";
  auto ss2022 = node("ss2022 wrong key", ProxyType::shadowsocks, s.ss2022[0]->port());
  ss2022.cipher = ss2022_keys[0].cipher;
  // Same length as the right key for this cipher, so it is a well-formed key that simply does not
  // match, not a malformed one.
  ss2022.password = "ZmZmE3SmFAh7UfC0BrStCT==";
  ss2022.udp = true;
  return {ss, trojan, untrusted, vmess, ss2022};
}

// The url is the health check target; it stays empty for select groups, which are switched by
// hand. The strategy keeps its default unless the caller sets it afterwards.
GroupConfig group(std::string name, GroupType type, std::vector<std::string> members, std::string url = {}) {
  GroupConfig g;
  g.name = std::move(name);
  g.type = type;
  g.proxies = std::move(members);
  g.url = std::move(url);
  return g;
}

class EncryptedNodes : public ::testing::Test {
 protected:
  // Per case, not per suite: ctest runs each case in a process of its own
  // anyway, and gtest reports a failing SetUpTestSuite as skipped cases.
  void SetUp() override {
    // Starts the servers before the profile is filled, since the nodes take their ports and the
    // certificate path from them.
    servers_ = std::make_unique<Servers>();
    // The constructor can only record failures, so this check stops the case before it runs
    // against servers that are not there.
    ASSERT_FALSE(HasFailure()) << "the servers did not start";
    ::setenv("SSL_CERT_FILE", servers_->cert.c_str(), 1);
    profile_.mixed_port = test::free_port();
    // The cases search core.log for rule matches and failures, so the level must let those lines
    // through.
    profile_.log_level = LogLevel::info;
    profile_.proxies = good_nodes(*servers_);
    // The failing nodes are part of the profile in every case, but carry traffic only where a
    // group or rule names them.
    for (auto& b : bad_nodes(*servers_)) profile_.proxies.push_back(b);
  }

  // Returns null when the engine does not start, with the reason recorded as a test failure.
  // Callers still need ASSERT_TRUE, because a failed expectation here does not stop them.
  std::unique_ptr<Engine> start(InboundTimeouts timeouts = {}) {
    std::string error;
    EngineOptions options;
    options.home_dir = home_.path();
    options.timeouts = timeouts;
    auto engine = Engine::start(options, profile_, error);
    EXPECT_TRUE(engine) << error;
    return engine;
  }

  // Reads the file afresh on each call, so a caller can poll it while the engine is still writing.
  std::string log() const { return read_file(home_.path() / "logs" / "core.log"); }

  std::unique_ptr<Servers> servers_;
  TempDir home_;
  test::OriginServer origin_{"o"};
  Profile profile_;
};

TEST_F(EncryptedNodes, CurlReachesTheOriginThroughEachNode) {
  std::vector<std::string> names;
  for (const auto& n : good_nodes(*servers_)) names.push_back(n.name);
  // One select group takes all traffic through the match rule, so select() alone decides which
  // node the next connection uses and the engine need not restart between nodes.
  profile_.groups = {group("pick", GroupType::select, names)};
  profile_.rules = {RuleConfig{RuleType::match, "", "pick", false, 1}};
  auto engine = start();
  ASSERT_TRUE(engine);
  for (const auto& name : names) {
    ASSERT_EQ(engine->select("pick", name), Engine::SelectResult::ok) << name;
    auto r = curl(profile_.mixed_port, origin_.url("/via"));
    EXPECT_EQ(r.status, 0) << name;
    EXPECT_EQ(r.out, "origin o /via") << name;
    // Several chunks each way: a POSTed body up, a large body down.
    r = curl(profile_.mixed_port, origin_.url("/bytes/1000000"), {"-o", "/dev/null", "-w", "%{size_download}"});
    // The body goes to /dev/null and curl prints the byte count instead, so the output is exactly
    // the number of bytes that arrived.
    EXPECT_EQ(r.out, "1000000") << name;
    r = curl(profile_.mixed_port, origin_.url("/post"), {"--data", std::string(100000, 'x')});
    // The origin sends the posted body back, so a byte lost or changed in either direction breaks
    // the comparison.
    EXPECT_EQ(r.out, "origin o /post body=" + std::string(100000, 'x')) << name;
  }
}

TEST_F(EncryptedNodes, WrongKeysFailCleanlyAndTheNextGoodConnectionWorks) {
  std::vector<std::string> names;
  for (const auto& n : bad_nodes(*servers_)) names.push_back(n.name);
  // A working node in the same group, used after each bad one to show that the failure left the
  // engine usable.
  names.push_back("ss aes-256-gcm");
  profile_.groups = {group("pick", GroupType::select, names)};
  profile_.rules = {RuleConfig{RuleType::match, "", "pick", false, 1}};
  auto engine = start();
  ASSERT_TRUE(engine);
  for (const auto& bad : bad_nodes(*servers_)) {
    ASSERT_EQ(engine->select("pick", bad.name), Engine::SelectResult::ok);
    // ss-server and v2ray never answer a wrong key (so probes learn nothing):
    // the client gives up, and our side must not hang or break.
    // The time-out leaves a margin over the 2 s of silence worth a log line on a busy machine.
    const auto r = curl(profile_.mixed_port, origin_.url("/secret"), {"--max-time", "3"});
    // Checks only that the origin's answer did not come through. How curl fails differs by node:
    // some servers stay silent until the time-out, others end the connection.
    EXPECT_NE(r.out, "origin o /secret") << bad.name;
    ASSERT_EQ(engine->select("pick", "ss aes-256-gcm"), Engine::SelectResult::ok);
    EXPECT_EQ(curl(profile_.mixed_port, origin_.url("/after")).out, "origin o /after") << "after " << bad.name;
  }
  // Four lines for five bad nodes: the wrong Trojan password has none here, as its connection
  // merely ends at the server's fallback.
  const char* const expected[] = {"via trojan wrong name failed: TLS: certificate verify failed",
                                  "via ss wrong password: the server never answered",
                                  "via vmess wrong uuid: the server never answered",
                                  "via ss2022 wrong key: the server never answered"};
  // A silent server's line is written when its connection ends, which may be a moment later.
  auto all_logged = [&](const std::string& text) {
    return std::all_of(std::begin(expected), std::end(expected),
                       [&](const char* line) { return text.find(line) != std::string::npos; });
  };
  // Polls up to 30 times 100 ms, about 3 seconds, and stops as soon as the four lines are present.
  // The log is then read once more so that a missing line is reported with the full text.
  for (int i = 0; i < 30 && !all_logged(log()); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto text = log();
  for (const char* line : expected) EXPECT_NE(text.find(line), std::string::npos) << line << " missing in\n" << text;
}

TEST_F(EncryptedNodes, GroupsOfEveryKindCarryTraffic) {
  std::vector<std::string> names;
  for (const auto& n : good_nodes(*servers_)) names.push_back(n.name);
  const auto check = origin_.url("/check");
  profile_.groups = {
      group("auto", GroupType::url_test, names, check),
      group("fallback", GroupType::fallback, {"trojan wrong password", "trojan", "vless"}, check),
      group("hash", GroupType::load_balance, names, check),
      group("turns", GroupType::load_balance, {"ss aes-128-gcm", "vmess ws", "vless ws"}, check),
      group("pick", GroupType::select, {"auto", "fallback", "hash", "turns"}),
  };
  // Index 3 is the group "turns" in the list above; moving a group would give the strategy to
  // another one.
  profile_.groups[3].strategy = "round-robin";
  profile_.rules = {RuleConfig{RuleType::match, "", "pick", false, 1}};
  auto engine = start();
  ASSERT_TRUE(engine);
  const auto proxies = controller::proxies_json(*engine);
  const std::pair<const char*, const char*> types[] = {{"ss aes-128-gcm", "Shadowsocks"}, {"trojan", "Trojan"},
                                                       {"vmess ws", "Vmess"}, {"vless", "Vless"},
                                                       {"hash", "LoadBalance"}, {"auto", "URLTest"}};
  for (const auto& [name, type] : types) EXPECT_EQ(proxies.at("proxies").at(name).at("type"), type) << name;
  // The first health check finds the dead member.
  for (int i = 0; i < 80 && controller::proxy_json(*engine, "fallback")->at("now") != "trojan"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The loop above waits up to 8 seconds for the health check. This repeats the comparison so that
  // running out of time shows up as a failure.
  EXPECT_EQ(controller::proxy_json(*engine, "fallback")->at("now"), "trojan");
  UdpEcho echo("echo");
  for (const char* g : {"auto", "fallback", "hash", "turns"}) {
    ASSERT_EQ(engine->select("pick", g), Engine::SelectResult::ok);
    // Three rounds, as many as "turns" has members. The path names the group and the round, so
    // "/turns2" must come back as "origin o /turns2" over HTTP and "echo:/turns2" over UDP, and a
    // stale reply would not match.
    for (int i = 0; i < 3; ++i) {
      const auto path = "/" + std::string(g) + std::to_string(i);
      EXPECT_EQ(curl(profile_.mixed_port, origin_.url(path)).out, "origin o " + path) << g;
      // Round-robin hands each association the next member.
      Socks5UdpClient client(profile_.mixed_port);
      ASSERT_TRUE(client.ok());
      EXPECT_EQ(client.exchange(echo.port(), path), "echo:" + path) << g;
    }
  }
}

TEST_F(EncryptedNodes, UdpThroughTheSocksPortFollowsTheRulesPerDestination) {
  // Three echo servers with different prefixes, so a reply shows which destination was reached:
  // two are routed through the chosen node and one goes direct.
  UdpEcho routed("routed"), second("second"), direct("direct");
  const auto dante_port = test::free_port();
  const auto dante_conf = home_.write(
      "danted.conf", "logoutput: /dev/null\ninternal: 127.0.0.1 port = " + std::to_string(dante_port) +
                         "\nexternal: 127.0.0.1\nsocksmethod: none\nclientmethod: none\n"
                         "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
                         "socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 command: connect udpassociate }\n"
                         "socks pass { from: 0.0.0.0/0 to: 127.0.0.0/8 command: udpreply }\n");
  // Declared before the engine, so it is still running when the engine is destroyed at the end of
  // the test.
  PeerProcess dante("danted", {"-f", dante_conf.string(), "-N", "1"});
  ASSERT_TRUE(test::wait_for_port(dante_port)) << "danted did not start";
  profile_.proxies.push_back(node("dante", ProxyType::socks5, dante_port));
  const std::vector<std::string> udp_nodes = {
      "ss aes-128-gcm", "ss aes-256-gcm", "ss chacha20-ietf-poly1305", "ss 2022-blake3-aes-128-gcm",
      "ss 2022-blake3-aes-256-gcm", "ss 2022-blake3-chacha20-poly1305", "trojan", "dante", "vmess auto",
      "vmess chacha20", "vmess none", "vmess ws", "vmess tls", "vless", "vless ws", "vless ws tls"};
  // Nothing listens on this port. The case needs no server, because the node's type alone makes
  // UDP impossible.
  profile_.proxies.push_back(node("http", ProxyType::http, test::free_port()));
  auto members = udp_nodes;
  members.insert(members.end(), {"ss2022 wrong key", "http", "REJECT"});
  profile_.groups = {group("pick", GroupType::select, members)};
  // Two destination ports go to "pick" and the rest to DIRECT. The catch-all must stand last, or
  // it would take the datagrams meant for the node.
  profile_.rules = {RuleConfig{RuleType::dst_port, std::to_string(routed.port()), "pick", false, 1},
                    RuleConfig{RuleType::dst_port, std::to_string(second.port()), "pick", false, 2},
                    RuleConfig{RuleType::match, "", "DIRECT", false, 3}};
  auto engine = start();
  ASSERT_TRUE(engine);
  for (const auto& node : udp_nodes) {
    ASSERT_EQ(engine->select("pick", node), Engine::SelectResult::ok);
    // One association per node carries every exchange below, so routing is decided by destination
    // and not once for the association.
    Socks5UdpClient client(profile_.mixed_port);
    ASSERT_TRUE(client.ok()) << node;
    EXPECT_EQ(client.exchange(routed.port(), "ping 1"), "routed:ping 1") << node;
    EXPECT_EQ(client.exchange(direct.port(), "ping 2"), "direct:ping 2") << node;
    // A second destination through the same node (its own stream on VMess and VLESS).
    EXPECT_EQ(client.exchange(second.port(), "ping 3"), "second:ping 3") << node;
    // Back to the first destination after using others, this time with a larger datagram: 1200
    // bytes out and 1207 back, counting the "routed:" prefix.
    EXPECT_EQ(client.exchange(routed.port(), std::string(1200, 'u')), "routed:" + std::string(1200, 'u')) << node;
    EXPECT_EQ(client.exchange(second.port(), "ping 4"), "second:ping 4") << node;
  }
  // A wrong key: the server drops the datagrams, nothing comes back, and the
  // next association through a good key works.
  const int refused = servers_->ss2022[0]->refused();
  ASSERT_EQ(engine->select("pick", "ss2022 wrong key"), Engine::SelectResult::ok);
  {
    Socks5UdpClient client(profile_.mixed_port);
    ASSERT_TRUE(client.ok());
    EXPECT_EQ(client.exchange(routed.port(), "secret"), "");
  }
  EXPECT_GT(servers_->ss2022[0]->refused(), refused);
  // A node that cannot carry UDP is named once in the log however many
  // datagrams try it; REJECT is no failure. The association goes on.
  for (const char* refusing : {"http", "REJECT"}) {
    ASSERT_EQ(engine->select("pick", refusing), Engine::SelectResult::ok);
    Socks5UdpClient client(profile_.mixed_port);
    ASSERT_TRUE(client.ok());
    // Sends twice without waiting for a reply, as none will come. The direct exchange that follows
    // on the same association shows that the refusals did not end it.
    client.send(routed.port(), "one");
    client.send(routed.port(), "two");
    EXPECT_EQ(client.exchange(direct.port(), "three"), "direct:three") << refusing;
  }
  ASSERT_EQ(engine->select("pick", "ss 2022-blake3-aes-128-gcm"), Engine::SelectResult::ok);
  Socks5UdpClient after(profile_.mixed_port);
  EXPECT_EQ(after.exchange(routed.port(), "after"), "routed:after");
  const auto text = log();
  const auto http_failure = "[UDP] 127.0.0.1:" + std::to_string(routed.port()) +
                            " via http failed: UDP is not supported through Http nodes";
  const auto first = text.find(http_failure);
  EXPECT_NE(first, std::string::npos) << text;
  // Searches on from just past the first hit, so a second copy of the line fails the test. If the
  // first search found nothing, first + 1 wraps to 0 and this check passes, while the one above
  // has already failed.
  EXPECT_EQ(text.find(http_failure, first + 1), std::string::npos) << "logged once\n" << text;
  EXPECT_EQ(text.find("via REJECT failed"), std::string::npos) << text;
  EXPECT_NE(text.find("[UDP] 127.0.0.1:" + std::to_string(routed.port()) + " match DstPort(" +
                      std::to_string(routed.port()) + ") using pick"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("[UDP] 127.0.0.1:" + std::to_string(direct.port()) + " match Match using DIRECT"),
            std::string::npos)
      << text;
}

// The UDP entries of /connections.
std::vector<nlohmann::ordered_json> udp_connections(Engine& engine) {
  // The entries are copied out, so the result is a snapshot that neither follows later changes nor
  // depends on the JSON it came from.
  std::vector<nlohmann::ordered_json> out;
  const auto all = controller::connections_json(engine.connections());
  for (const auto& c : all.at("connections"))
    if (c.at("metadata").at("network") == "udp") out.push_back(c);
  return out;
}

TEST_F(EncryptedNodes, UdpAssociationsAreListedInConnectionsUntilTheyEnd) {
  UdpEcho echo("echo");
  // The rule names the node directly instead of a group, which is why the chain checked below has
  // a single entry.
  profile_.rules = {RuleConfig{RuleType::dst_port, std::to_string(echo.port()), "vless ws", false, 1},
                    RuleConfig{RuleType::match, "", "DIRECT", false, 2}};
  InboundTimeouts timeouts;
  // Short enough for the idle case below to end quickly, yet the exchanges and list checks before
  // it must fit within this second of silence.
  timeouts.udp_idle = std::chrono::seconds(1);
  auto engine = start(timeouts);
  ASSERT_TRUE(engine);
  {
    Socks5UdpClient client(profile_.mixed_port);
    ASSERT_TRUE(client.ok());
    ASSERT_EQ(client.exchange(echo.port(), "12345"), "echo:12345");
    ASSERT_EQ(client.exchange(echo.port(), "678"), "echo:678");
    const auto listed = udp_connections(*engine);
    // An assertion, because the next line takes the first element.
    ASSERT_EQ(listed.size(), 1u);
    const auto& c = listed[0];
    EXPECT_EQ(c.at("metadata").at("destinationPort"), std::to_string(echo.port()));
    EXPECT_EQ(c.at("metadata").at("type"), "Socks5");
    // Payload bytes only: "12345" and "678" make 5 + 3 = 8 up, and the replies "echo:12345" and
    // "echo:678" make 10 + 8 = 18 down. SOCKS5 and VLESS headers are not counted.
    EXPECT_EQ(c.at("upload"), 8);
    EXPECT_EQ(c.at("download"), 18);
    EXPECT_EQ(c.at("chains"), nlohmann::ordered_json::array({"vless ws"}));
    EXPECT_EQ(c.at("rule"), "DstPort");
    // What DELETE /connections/:id does: the association ends with its control connection.
    EXPECT_TRUE(engine->connections().close(c.at("id")));
    EXPECT_TRUE(client.control_closed());
    // Checked at once: after an explicit close the entry must be gone by the time the client has
    // seen its control connection end.
    EXPECT_TRUE(udp_connections(*engine).empty());
  }
  // An association that falls silent times out and leaves the list.
  Socks5UdpClient client(profile_.mixed_port);
  ASSERT_TRUE(client.ok());
  ASSERT_EQ(client.exchange(echo.port(), "idle"), "echo:idle");
  EXPECT_EQ(udp_connections(*engine).size(), 1u);
  // The test does not sleep here, so this call has to wait out the idle second until the engine
  // closes the control connection.
  EXPECT_TRUE(client.control_closed());
  // The entry may leave the list slightly after the client sees the close, so this allows up to 20
  // times 50 ms, one second.
  for (int i = 0; i < 20 && !udp_connections(*engine).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(udp_connections(*engine).empty());
}

}  // namespace
}  // namespace clash
