// A profile in the shape providers publish: nodes of every kind, some we
// cannot run, and proxy providers of each form. It loads, the nodes we run
// carry traffic through a real ss-server, the others are listed with why.

#include "config/profile_parser.hpp"
#include "controller/dashboard_json.hpp"
#include "engine/engine.hpp"
#include "proto/base64.hpp"
#include "support/origin_server.hpp"
#include "support/processes.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace clash {
namespace {

using json = nlohmann::json;
constexpr const char* uuid = "b831381d-6324-4d53-ad4f-8cda48b30811";

std::string with(std::string text, const std::map<std::string, std::string>& values) {
  for (const auto& [key, value] : values) text = std::regex_replace(text, std::regex("\\{" + key + "\\}"), value);
  return text;
}

// 10 nodes of the profile itself, 2 of them left out.
const char* const profile_text = R"(mixed-port: {MIXED}
mode: rule
proxies:
  - {name: HK 01, type: ss, server: 127.0.0.1, port: {SS}, cipher: aes-256-gcm, password: ss-pass, udp: true}
  - {name: HK 02, type: ss, server: 127.0.0.1, port: 1, cipher: chacha20-ietf-poly1305, password: p}
  - {name: TW 01, type: vmess, server: 127.0.0.1, port: 1, uuid: {UUID}, alterId: 0, cipher: auto}
  - {name: TW 02, type: vmess, server: 127.0.0.1, port: 1, uuid: {UUID}, alterId: 0, cipher: auto, tls: true,
     network: ws, ws-opts: {path: /tw, headers: {Host: cdn.example}}}
  - {name: SG 01 vless, type: vless, server: 127.0.0.1, port: 1, uuid: {UUID}, tls: true, servername: v.example}
  - {name: JP 01 trojan, type: trojan, server: 127.0.0.1, port: 1, password: p, sni: t.example}
  - {name: socks, type: socks5, server: 127.0.0.1, port: 1}
  - {name: web, type: http, server: 127.0.0.1, port: 1}
  - {name: HY2 01, type: hysteria2, server: 127.0.0.1, port: 1, password: p}
  - {name: TUIC 01, type: tuic, server: 127.0.0.1, port: 1, uuid: {UUID}, password: p}
proxy-providers:
  remote:
    type: http
    url: https://sub.example/remote
    path: providers/remote.yaml
    interval: 3600
  local:
    type: file
    path: nodes/local.yaml
  links:
    type: http
    url: https://sub.example/links
    path: providers/links.txt
    override: {additional-prefix: "[L] "}
proxy-groups:
  - name: Proxy
    type: select
    proxies: [HK 01, HK 02, TW 01, TW 02, SG 01 vless, JP 01 trojan, socks, web, HY2 01]
    use: [remote, local, links]
  - {name: Dead, type: select, proxies: [HY2 01, TUIC 01]}
rules:
  - DOMAIN,dead.example,Dead
  - MATCH,Proxy
)";

// 10 nodes, 1 left out, in the profile form.
const char* const remote_text = R"(proxies:
  - {name: SG 01, type: ss, server: 127.0.0.1, port: {SS}, cipher: aes-256-gcm, password: ss-pass}
  - {name: SG 02, type: ss, server: 127.0.0.1, port: 1, cipher: aes-128-gcm, password: p}
  - {name: SG 03, type: vmess, server: 127.0.0.1, port: 1, uuid: {UUID}, alterId: 0, cipher: aes-128-gcm}
  - {name: SG 04, type: vless, server: 127.0.0.1, port: 1, uuid: {UUID}, tls: true, network: ws, ws-opts: {path: /v}}
  - {name: SG 05, type: trojan, server: 127.0.0.1, port: 1, password: p, network: ws, ws-opts: {path: /t}}
  - {name: SG 06, type: socks5, server: 127.0.0.1, port: 1, username: u, password: p}
  - {name: SG 07, type: http, server: 127.0.0.1, port: 1, tls: true}
  - {name: SG 08, type: ss, server: 127.0.0.1, port: 1, cipher: 2022-blake3-aes-128-gcm, password: AAAAAAAAAAAAAAAAAAAAAA==}
  - {name: SG 09 wg, type: wireguard, server: 127.0.0.1, port: 1, private-key: k, ip: 10.0.0.2}
  - {name: SG 10, type: vmess, server: 127.0.0.1, port: 1, uuid: {UUID}, alterId: 0, cipher: none}
)";

// 10 nodes, all runnable, in the profile form.
const char* const local_text = R"(proxies:
  - {name: US 01, type: ss, server: 127.0.0.1, port: {SS}, cipher: aes-256-gcm, password: ss-pass}
  - {name: US 02, type: ss, server: 127.0.0.1, port: 1, cipher: aes-256-gcm, password: p}
  - {name: US 03, type: vmess, server: 127.0.0.1, port: 1, uuid: {UUID}, alterId: 0}
  - {name: US 04, type: vmess, server: 127.0.0.1, port: 1, uuid: {UUID}, alterId: 0, network: ws}
  - {name: US 05, type: vless, server: 127.0.0.1, port: 1, uuid: {UUID}}
  - {name: US 06, type: trojan, server: 127.0.0.1, port: 1, password: p, skip-cert-verify: true}
  - {name: US 07, type: socks5, server: 127.0.0.1, port: 1}
  - {name: US 08, type: http, server: 127.0.0.1, port: 1, username: u, password: p}
  - {name: US 09, type: direct}
  - {name: US 10, type: ss, server: 127.0.0.1, port: 1, cipher: xchacha20-ietf-poly1305, password: p}
)";

// 10 share links, 1 left out; served base64-wrapped.
std::string links_text(std::uint16_t ss_port) {
  const std::string ss_info = base64_encode("aes-256-gcm:ss-pass");
  const std::string vmess = R"({"v":"2","add":"127.0.0.1","port":"1","id":")" + std::string(uuid) + R"(","aid":"0","net":"tcp","ps":")";
  std::string out;
  for (const auto& line : std::vector<std::string>{
           "ss://" + ss_info + "@127.0.0.1:" + std::to_string(ss_port) + "#JP%2001",
           "ss://2022-blake3-aes-128-gcm:AAAAAAAAAAAAAAAAAAAAAA%3D%3D@127.0.0.1:1#JP%2002",
           "vmess://" + base64_encode(vmess + "JP 03\"}"),
           "vmess://" + base64_encode(vmess + "JP 04\"}"),
           "vless://" + std::string(uuid) + "@127.0.0.1:1?security=tls&type=ws&path=%2Fv#JP%2005",
           "vless://" + std::string(uuid) + "@127.0.0.1:1?security=none#JP%2006",
           "trojan://p@127.0.0.1:1?sni=t.example#JP%2007",
           "trojan://p@127.0.0.1:1?type=ws&path=%2Ft#JP%2008",
           "ss://" + ss_info + "@127.0.0.1:1#JP%2009",
           "anytls://p@127.0.0.1:1#JP%2010",
       })
    out += line + "\n";
  return base64_encode(out);
}

test::RunResult curl(std::uint16_t mixed_port, const std::string& url) { return test::curl_via_socks5(mixed_port, url); }

TEST(ProviderProfile, LoadsWhatItCanAndCarriesTrafficThroughEachSource) {
  test::TempDir dir;
  const auto home = dir.path() / "home";
  const auto ss_port = test::free_port();
  test::PeerProcess ss("ss-server", {"-s", "127.0.0.1", "-p", std::to_string(ss_port), "-k", "ss-pass", "-m", "aes-256-gcm"});
  ASSERT_TRUE(test::wait_for_port(ss_port, std::chrono::seconds(20))) << "ss-server did not start";
  test::OriginServer origin("o");

  const std::map<std::string, std::string> values{
      {"MIXED", std::to_string(test::free_port())}, {"SS", std::to_string(ss_port)}, {"UUID", uuid}};
  for (const char* sub : {"home/providers", "home/nodes"}) std::filesystem::create_directories(dir.path() / sub);
  const auto config = dir.write("home/config.yaml", with(profile_text, values));
  // The app keeps the http providers' downloads at their paths.
  dir.write("home/providers/remote.yaml", with(remote_text, values));
  dir.write("home/nodes/local.yaml", with(local_text, values));
  dir.write("home/providers/links.txt", links_text(ss_port));

  const auto parsed = load_profile_file(config);
  ASSERT_TRUE(parsed.profile) << parsed.error;
  EngineOptions options;
  options.home_dir = home;
  std::string error;
  auto engine = Engine::start(options, *parsed.profile, error);
  ASSERT_TRUE(engine) << error;

  const auto proxies = json::parse(controller::proxies_json(*engine).dump())["proxies"];
  int runnable = 0;
  std::map<std::string, std::string> left_out;
  for (const auto& [name, entry] : proxies.items()) {
    if (entry.contains("all") || name == "DIRECT" || name == "REJECT") continue;
    if (entry["type"] == "Unsupported") {
      left_out[name] = entry["unsupported-type"].get<std::string>() + ": " + entry["reason"].get<std::string>();
    } else {
      ++runnable;
    }
  }
  EXPECT_EQ(runnable, 36);
  EXPECT_EQ(left_out, (std::map<std::string, std::string>{
                          {"HY2 01", "hysteria2: type hysteria2 is not supported"},
                          {"TUIC 01", "tuic: type tuic is not supported"},
                          {"SG 09 wg", "wireguard: type wireguard is not supported"},
                          {"[L] JP 10", "anytls: type anytls is not supported"},
                      }));
  EXPECT_EQ(proxies["[L] JP 10"]["provider"], "links");
  EXPECT_EQ(proxies["Proxy"]["all"].size(), 8u + 9u + 10u + 9u);
  EXPECT_EQ(proxies["Dead"]["all"], json::array({"REJECT"}));

  const auto providers = json::parse(controller::providers_json(*engine).dump())["providers"];
  ASSERT_EQ(providers.size(), 3u);
  EXPECT_EQ(providers["remote"]["vehicleType"], "HTTP");
  EXPECT_EQ(providers["local"]["vehicleType"], "File");
  for (const char* name : {"remote", "local", "links"}) EXPECT_EQ(providers[name]["proxies"].size(), 10u) << name;
  EXPECT_EQ(providers["links"]["proxies"][0]["name"], "[L] JP 01");

  for (const char* node : {"HK 01", "SG 01", "US 01", "[L] JP 01"}) {
    ASSERT_EQ(engine->select("Proxy", node), Engine::SelectResult::ok) << node;
    const auto r = curl(parsed.profile->mixed_port, origin.url("/via"));
    EXPECT_EQ(r.status, 0) << node;
    EXPECT_EQ(r.out, "origin o /via") << node;
  }
  EXPECT_EQ(engine->select("Proxy", "HY2 01"), Engine::SelectResult::no_such_member);
  // The group whose nodes were all left out refuses instead of leaking out directly.
  EXPECT_NE(curl(parsed.profile->mixed_port, "http://dead.example/").status, 0);
}

}  // namespace
}  // namespace clash
