#include "config/profile_parser.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace clash;

namespace {

// A profile of the shape subscriptions serve, with Chinese node and group names.
const char* const subscription = R"(
mixed-port: 7890
port: "7891"
socks-port: 7892
allow-lan: false
mode: Rule
log-level: info
ipv6: false
external-controller: 127.0.0.1:9090
authentication:
  - "alice:secret"
hosts:
  Router.Local: 192.168.1.1
dns:
  enable: true
  nameserver: [223.5.5.5, 119.29.29.29]
  fake-ip-range: 198.18.0.1/16
proxies:
  - {name: "🇭🇰 香港 01", type: ss, server: hk.example.net, port: 443, cipher: AES-256-GCM, password: pw, udp: true}
  - name: 日本 02
    type: vmess
    server: jp.example.net
    port: 8443
    uuid: 3c1b3f5e-6a53-4b2b-9d3a-2c9f0e2b7a11
    alterId: 0
    cipher: auto
    tls: true
    servername: jp.example.net
    network: ws
    ws-opts: {path: /ray, headers: {Host: cdn.example.net}}
  - {name: trojan-us, type: trojan, server: us.example.net, port: 443, password: pw, sni: us.example.net}
  - {name: vless-sg, type: vless, server: sg.example.net, port: 443, uuid: 3c1b3f5e-6a53-4b2b-9d3a-2c9f0e2b7a11, tls: true}
  - {name: ss2022, type: ss, server: s.example.net, port: 1, cipher: 2022-blake3-aes-128-gcm, password: AAAAAAAAAAAAAAAAAAAAAA==}
  - {name: local-socks, type: socks5, server: 127.0.0.1, port: 1080, username: u, password: p}
  - {name: local-http, type: http, server: 127.0.0.1, port: 3128, tls: true, skip-cert-verify: true}
proxy-groups:
  - name: 节点选择
    type: select
    proxies: [自动选择, "🇭🇰 香港 01", 日本 02, DIRECT]
  - name: 自动选择
    type: url-test
    url: http://www.gstatic.com/generate_204
    interval: 600
    tolerance: 50
    proxies: ["🇭🇰 香港 01", 日本 02]
  - name: 故障转移
    type: fallback
    url: http://www.gstatic.com/generate_204
    proxies: [trojan-us, vless-sg]
rule-providers:
  reject:
    type: http
    behavior: domain
    url: https://rules.example.net/reject.yaml
    path: ./ruleset/reject.yaml
    interval: 86400
rules:
  - DOMAIN-SUFFIX,google.com,节点选择
  - DOMAIN-KEYWORD, youtube ,节点选择
  - DOMAIN,ad.example.com,REJECT
  - RULE-SET,reject,REJECT
  - PROCESS-NAME-REGEX,curl,DIRECT
  - IP-CIDR,192.168.0.0/16,DIRECT,no-resolve
  - IP-CIDR6,2001:db8::/32,DIRECT
  - SRC-IP-CIDR,10.0.0.0/8,DIRECT
  - DST-PORT,22/8000-9000,故障转移
  - GEOIP,CN,DIRECT
  - MATCH,节点选择
external-ui: dashboard
)";

TEST(ProfileParser, ReadsASubscriptionProfile) {
  const auto r = parse_profile(subscription);
  ASSERT_TRUE(r.profile) << r.error;
  const auto& p = *r.profile;
  EXPECT_EQ(p.mixed_port, 7890);
  EXPECT_EQ(p.port, 7891);
  EXPECT_EQ(p.socks_port, 7892);
  EXPECT_EQ(p.external_ui, "dashboard");
  EXPECT_EQ(p.mode, Mode::rule);
  EXPECT_EQ(p.authentication, std::vector<std::string>{"alice:secret"});
  EXPECT_EQ(p.hosts.at("router.local"), "192.168.1.1");
  EXPECT_TRUE(p.dns.enable);
  EXPECT_EQ(p.dns.nameserver.size(), 2u);

  ASSERT_EQ(p.proxies.size(), 7u);
  EXPECT_EQ(p.proxies[0].name, "🇭🇰 香港 01");
  EXPECT_EQ(p.proxies[0].type, ProxyType::shadowsocks);
  EXPECT_EQ(p.proxies[0].cipher, "aes-256-gcm");
  EXPECT_TRUE(p.proxies[0].udp);
  const auto& vmess = p.proxies[1];
  EXPECT_EQ(vmess.type, ProxyType::vmess);
  EXPECT_EQ(vmess.line, 20);
  EXPECT_TRUE(vmess.tls);
  EXPECT_EQ(vmess.sni, "jp.example.net");
  EXPECT_EQ(vmess.network, "ws");
  EXPECT_EQ(vmess.ws_path, "/ray");
  ASSERT_EQ(vmess.ws_headers.size(), 1u);
  EXPECT_EQ(vmess.ws_headers[0].second, "cdn.example.net");
  EXPECT_TRUE(p.proxies[2].tls);  // trojan is always TLS
  EXPECT_EQ(p.proxies[5].username, "u");
  EXPECT_TRUE(p.proxies[6].skip_cert_verify);

  ASSERT_EQ(p.groups.size(), 3u);
  EXPECT_EQ(p.groups[0].proxies.front(), "自动选择");
  EXPECT_EQ(p.groups[1].type, GroupType::url_test);
  EXPECT_EQ(p.groups[1].interval_s, 600);
  EXPECT_EQ(p.groups[1].tolerance_ms, 50);
  EXPECT_EQ(p.groups[2].interval_s, 300);  // default

  ASSERT_EQ(p.rule_providers.size(), 1u);
  EXPECT_EQ(p.rule_providers[0].behavior, "domain");

  ASSERT_EQ(p.rules.size(), 10u);  // PROCESS-NAME-REGEX skipped with a warning
  ASSERT_EQ(r.warnings.size(), 1u);
  EXPECT_NE(r.warnings[0].find("PROCESS-NAME-REGEX"), std::string::npos);
  EXPECT_EQ(p.rules[1].payload, "youtube");
  EXPECT_EQ(p.rules[1].target, "节点选择");
  EXPECT_EQ(p.rules[3].type, RuleType::rule_set);
  EXPECT_TRUE(p.rules[4].no_resolve);
  EXPECT_FALSE(p.rules[5].no_resolve);
  EXPECT_EQ(p.rules.back().type, RuleType::match);
}

TEST(ProfileParser, ReadsPluginsAndTheH2Transport) {
  const auto r = parse_profile(R"(proxies:
  - {name: a, type: ss, server: s, port: 1, cipher: aes-128-gcm, password: p, plugin: obfs,
     plugin-opts: {mode: TLS, host: cdn.example.com}}
  - {name: b, type: ss, server: s, port: 1, cipher: aes-128-gcm, password: p, plugin: obfs, plugin-opts: {mode: http}}
  - {name: c, type: ss, server: s, port: 1, cipher: aes-128-gcm, password: p, plugin: v2ray-plugin,
     plugin-opts: {mode: websocket, tls: true, host: w.example.com, path: /ws, mux: false, skip-cert-verify: true}}
  - {name: d, type: ss, server: s, port: 1, cipher: aes-128-gcm, password: p, plugin: v2ray-plugin}
  - {name: e, type: vmess, server: h, port: 1, uuid: 3c1b3f5e-6a53-4b2b-9d3a-2c9f0e2b7a11, network: h2,
     h2-opts: {host: [x.example.com, y.example.com], path: /h}}
  - {name: f, type: vless, server: h, port: 1, uuid: 3c1b3f5e-6a53-4b2b-9d3a-2c9f0e2b7a11, network: h2}
)");
  ASSERT_TRUE(r.profile) << r.error;
  const auto& p = r.profile->proxies;
  ASSERT_EQ(p.size(), 6u);
  EXPECT_EQ(p[0].plugin, ShadowsocksPlugin::obfs);
  EXPECT_EQ(p[0].plugin_mode, "tls");
  EXPECT_EQ(p[0].plugin_host, "cdn.example.com");
  EXPECT_EQ(p[1].plugin_mode, "http");
  EXPECT_FALSE(p[1].plugin_host.empty());  // obfs always sends a host name
  EXPECT_EQ(p[2].plugin, ShadowsocksPlugin::v2ray);
  EXPECT_TRUE(p[2].plugin_tls);
  EXPECT_TRUE(p[2].plugin_skip_cert_verify);
  EXPECT_EQ(p[2].plugin_host, "w.example.com");
  EXPECT_EQ(p[2].plugin_path, "/ws");
  EXPECT_EQ(p[3].plugin_mode, "websocket");  // the default mode
  EXPECT_EQ(p[3].plugin_path, "/");
  EXPECT_FALSE(p[3].plugin_tls);
  EXPECT_EQ(p[4].network, "h2");
  EXPECT_EQ(p[4].h2_hosts, (std::vector<std::string>{"x.example.com", "y.example.com"}));
  EXPECT_EQ(p[4].h2_path, "/h");
  EXPECT_TRUE(p[5].h2_hosts.empty());
  EXPECT_EQ(p[5].h2_path, "/");
}

TEST(ProfileParser, ReadsModesInAnyCaseAndMergeKeys) {
  const struct {
    const char* text;
    Mode mode;
  } modes[] = {{"mode: GLOBAL", Mode::global}, {"mode: Direct", Mode::direct}, {"mode: rule", Mode::rule}, {"port: 1", Mode::rule}};
  for (const auto& c : modes) {
    SCOPED_TRACE(c.text);
    const auto r = parse_profile(c.text);
    ASSERT_TRUE(r.profile) << r.error;
    EXPECT_EQ(r.profile->mode, c.mode);
  }

  const auto r = parse_profile(R"(
check: &check {type: url-test, url: "http://t.example/", interval: 60}
proxies: [{name: a, type: direct}]
proxy-groups:
  - {<<: *check, name: auto, proxies: [a]}
  - name: GLOBAL
    type: select
    proxies: [auto, a]
rules: ["MATCH,auto", "FINAL,DIRECT"]
)");
  ASSERT_TRUE(r.profile) << r.error;
  EXPECT_EQ(r.profile->groups[0].type, GroupType::url_test);
  EXPECT_EQ(r.profile->groups[0].interval_s, 60);
  EXPECT_EQ(r.profile->rules[1].type, RuleType::match);

  // The map's own key wins wherever the merge key stands; of merged maps, the first.
  const auto own = parse_profile(R"(
check: &check {type: url-test, url: "http://t.example/", interval: 60}
slow: &slow {type: url-test, url: "http://t.example/", interval: 600, tolerance: 50}
proxies: [{name: a, type: direct}]
proxy-groups:
  - {<<: *check, name: auto, proxies: [a], interval: 30}
  - {<<: [*check, *slow], name: both, proxies: [a]}
)");
  ASSERT_TRUE(own.profile) << own.error;
  EXPECT_EQ(own.profile->groups[0].interval_s, 30);
  EXPECT_EQ(own.profile->groups[1].interval_s, 60);
  EXPECT_EQ(own.profile->groups[1].tolerance_ms, 50);
}

// The rules are read off the bounds pass where that means the same; other
// values keep their positions and anything unusual is read as before.
TEST(ProfileParser, ReadsRulesTheSameHoweverTheListIsWritten) {
  const struct {
    const char* name;
    std::string text;
    std::vector<std::string> rules;  // "target@line"
    const char* error;               // "" when it loads
  } cases[] = {
      {"block list, then more settings", "rules:\n  - DOMAIN,a.test,DIRECT\n  - MATCH,REJECT\nport: 1\n",
       {"DIRECT@2", "REJECT@3"}, ""},
      {"only rules", "rules:\n- MATCH,DIRECT\n", {"DIRECT@2"}, ""},
      {"flow list of quoted texts", "rules: ['DOMAIN,a.test,DIRECT', \"MATCH,REJECT\"]  # end\nport: 1\n",
       {"DIRECT@1", "REJECT@1"}, ""},
      {"a later value keeps its position", "rules:\n- MATCH,DIRECT\n- MATCH,DIRECT\nmode: sideways\n", {},
       "line 4, column 7: unknown \"mode\""},
      {"CRLF line ends", "rules:\r\n- MATCH,DIRECT\r\n# last\r\nmode: sideways\r\n", {},
       "line 4, column 7: unknown \"mode\""},
      {"an indented document", "  rules:\n    - MATCH,DIRECT\n  port: 1\n", {"DIRECT@2"}, ""},
      {"an indented later value keeps its column", "  rules:\n    - MATCH,DIRECT\n\n  mode: sideways\n", {},
       "line 4, column 9: unknown \"mode\""},
      {"a comment after the list", "rules:\n- MATCH,DIRECT\n  # done\nmode: sideways\n", {},
       "line 4, column 7: unknown \"mode\""},
      {"its own list wins over a merged one", "base: &b {rules: [\"MATCH,REJECT\"]}\n<<: *b\nrules:\n- MATCH,DIRECT\n",
       {"DIRECT@4"}, ""},
      {"merged only", "base: &b {rules: [\"MATCH,REJECT\"]}\n<<: *b\n", {"REJECT@1"}, ""},
      {"an anchored rule", "rules:\n- &m MATCH,DIRECT\nnote: *m\n", {"DIRECT@2"}, ""},
      {"an empty item", "rules:\n- MATCH,DIRECT\n-\nport: 1\n", {}, "a rule must be a text"},
      {"a rule's line in its error", "rules:\n- MATCH,DIRECT\n- DOMAIN,a.test,nowhere\n", {},
       "line 3: rule: the target is not a proxy or group"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = parse_profile(c.text);
    if (*c.error != '\0') {
      EXPECT_FALSE(r.profile);
      EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
      continue;
    }
    ASSERT_TRUE(r.profile) << r.error;
    std::vector<std::string> rules;
    for (const auto& rule : r.profile->rules) rules.push_back(rule.target + "@" + std::to_string(rule.line));
    EXPECT_EQ(rules, c.rules);
  }
}

TEST(ProfileParser, ReadsProcessModeAndSiteListAddress) {
  const struct {
    const char* text;
    FindProcessMode mode;
  } modes[] = {{"find-process-mode: Always", FindProcessMode::always},
               {"find-process-mode: off", FindProcessMode::off},
               {"find-process-mode: strict", FindProcessMode::strict},
               {"port: 1", FindProcessMode::strict}};
  for (const auto& c : modes) {
    SCOPED_TRACE(c.text);
    const auto r = parse_profile(c.text);
    ASSERT_TRUE(r.profile) << r.error;
    EXPECT_EQ(r.profile->find_process_mode, c.mode);
  }
  const auto r = parse_profile(
      "geox-url:\n  geoip: https://x.example/geoip.dat\n  geosite: https://x.example/geosite.dat\n"
      "rules: ['GEOSITE,Google@ads,DIRECT', 'PROCESS-NAME,curl,DIRECT', 'PROCESS-PATH,/usr/bin/curl,DIRECT']\n");
  ASSERT_TRUE(r.profile) << r.error;
  EXPECT_EQ(r.profile->geosite_url, "https://x.example/geosite.dat");
  ASSERT_EQ(r.profile->rules.size(), 3u);
  EXPECT_TRUE(r.warnings.empty());
  EXPECT_EQ(r.profile->rules[0].type, RuleType::geosite);
  EXPECT_EQ(r.profile->rules[0].payload, "Google@ads");
  EXPECT_EQ(r.profile->rules[1].type, RuleType::process_name);
  EXPECT_EQ(r.profile->rules[2].type, RuleType::process_path);
}

TEST(ProfileParser, AcceptsCommonVariations) {
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"byte order mark and CRLF", "\xEF\xBB\xBFmixed-port: 7890\r\nrules:\r\n  - MATCH,DIRECT\r\n"},
      {"empty cipher and network",
       "proxies: [{name: v, type: vmess, server: h, port: 1, uuid: 3c1b3f5e-6a53-4b2b-9d3a-2c9f0e2b7a11, cipher: '', "
       "network: ''}]"},
      {"hosts with address lists", "hosts: {a.lan: [10.0.0.1, 10.0.0.2], b.lan: 10.0.0.3}"},
      {"numbers as texts", "port: '7890'\nproxies: [{name: 1, type: socks5, server: h, port: '1080', udp: 'true'}]"},
      {"unknown keys", "tun: {enable: true}\nprofile: {store-selected: true}\nexperimental: {}\n"},
      {"null sections", "proxies:\nproxy-groups:\nrules:\n"},
      {"rule types of other engines",
       "rules: ['USER-AGENT,Foo*,DIRECT', 'URL-REGEX,^http://x,REJECT', 'AND,((DOMAIN,a.com),(NETWORK,UDP)),DIRECT', "
       "'DEST-PORT,22,DIRECT']"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = parse_profile(c.text);
    EXPECT_TRUE(r.profile) << r.error;
  }
}

TEST(ProfileParser, ReadsTheTunSectionAndEnhancedDns) {
  const auto r = parse_profile(
      "tun:\n  enable: true\n  stack: gVisor\n  device: utun7\n  auto-route: true\n  auto-detect-interface: true\n"
      "  strict-route: true\n  mtu: 1500\n  inet4-address: [172.19.0.1/30]\n"
      "  dns-hijack: [any:53, 'tcp://198.18.0.2:53']\n"
      "dns:\n  enable: true\n  enhanced-mode: fake-ip\n  fake-ip-range: 198.18.7.9/16\n"
      "  fake-ip-filter: ['*.lan', '+.example.com']\n");
  ASSERT_TRUE(r.profile) << r.error;
  const auto& tun = r.profile->tun;
  EXPECT_TRUE(tun.enable);
  EXPECT_EQ(tun.stack, "gvisor");
  EXPECT_EQ(tun.device, "utun7");
  EXPECT_TRUE(tun.auto_route);
  EXPECT_TRUE(tun.auto_detect_interface);
  EXPECT_TRUE(tun.strict_route);
  EXPECT_EQ(tun.mtu, 1500);
  EXPECT_EQ(tun.inet4_address, "172.19.0.1/30");
  EXPECT_EQ(tun.dns_hijack, (std::vector<std::string>{"any:53", "tcp://198.18.0.2:53"}));
  EXPECT_EQ(r.profile->dns.enhanced_mode, DnsConfig::EnhancedMode::fake_ip);
  EXPECT_EQ(r.profile->dns.fake_ip_range, "198.18.0.0/16");
  EXPECT_EQ(r.profile->dns.fake_ip_filter, (std::vector<std::string>{"*.lan", "+.example.com"}));

  const auto plain = parse_profile("port: 7890\n");
  ASSERT_TRUE(plain.profile);
  EXPECT_FALSE(plain.profile->tun.enable);
  EXPECT_EQ(plain.profile->tun.inet4_address, "198.18.0.1/30");
  EXPECT_EQ(plain.profile->dns.enhanced_mode, DnsConfig::EnhancedMode::normal);
}

TEST(ProfileParser, RefusesBadInputWithAClearMessage) {
  const struct {
    const char* name;
    const char* text;
    const char* error;  // a fragment of the expected message
  } cases[] = {
      {"syntax", "port: 1\nproxies: [a, b\n", "line 3, column 1"},
      {"not a map", "- a\n- b\n", "must be a map of settings"},
      {"empty", "", "the profile is empty"},
      {"duplicate key", "port: 1\nrules: ['MATCH,DIRECT']\nrules: []\n", "line 3, column 1: the key \"rules\" appears twice"},
      {"duplicate nested key", "proxies: [{name: a, type: direct, name: b}]", "the key \"name\" appears twice"},
      {"bad port", "port: 1\nmixed-port: 70000\n", "line 2, column 13: \"mixed-port\" must be a port number"},
      {"port text", "socks-port: abc\n", "line 1, column 13: \"socks-port\" must be a port number (0-65535)"},
      {"bad mode", "mode: script\n", "line 1, column 7: unknown \"mode\""},
      {"bad find-process-mode", "find-process-mode: sometimes\n", "line 1, column 20: unknown \"find-process-mode\""},
      {"geox-url not a map", "geox-url: http://x.example/geosite.dat\n", "\"geox-url\" must be a map"},
      {"bad site code", "rules: ['GEOSITE,@ads,DIRECT']\n", "bad site code"},
      {"bad bool", "allow-lan: maybe\n", "\"allow-lan\" must be true or false"},
      {"bad authentication", "authentication: [nopassword]\n", "\"user:pass\""},
      {"bad bind address", "bind-address: example.com\n", "\"bind-address\" must be"},
      {"proxy without name", "proxies: [{type: direct}]", "line 1, column 11: proxy: \"name\" is missing"},
      {"obfs mode", "proxies:\n  - {name: s, type: ss, server: s, port: 1, cipher: aes-128-gcm, password: p, plugin: obfs,\n"
       "     plugin-opts: {mode: websocket}}", "line 3, column 26: proxy plugin-opts: \"mode\" must be http or tls"},
      {"obfs without mode", "proxies: [{name: s, type: ss, server: s, port: 1, cipher: aes-128-gcm, password: p, plugin: obfs}]",
       "line 1, column 93: proxy plugin-opts: \"mode\" must be http or tls"},
      {"plugin-opts not a map",
       "proxies: [{name: s, type: ss, server: s, port: 1, cipher: aes-128-gcm, password: p, plugin: obfs, plugin-opts: tls}]",
       "line 1, column 112: proxy: \"plugin-opts\" must be a map"},
      {"v2ray-plugin mode",
       "proxies: [{name: s, type: ss, server: s, port: 1, cipher: aes-128-gcm, password: p, plugin: v2ray-plugin,\n"
       "  plugin-opts: {mode: quic}}]", "line 2, column 23: proxy plugin-opts: \"mode\" must be websocket"},
      {"v2ray-plugin mux",
       "proxies: [{name: s, type: ss, server: s, port: 1, cipher: aes-128-gcm, password: p, plugin: v2ray-plugin,\n"
       "  plugin-opts: {mode: websocket, mux: often}}]", "line 2, column 39: proxy plugin-opts: \"mux\" must be true or false"},
      {"v2ray-plugin path",
       "proxies: [{name: s, type: ss, server: s, port: 1, cipher: aes-128-gcm, password: p, plugin: v2ray-plugin,\n"
       "  plugin-opts: {path: ws}}]", "line 2, column 23: proxy plugin-opts: \"path\" must start with"},
      {"v2ray-plugin tls flag",
       "proxies: [{name: s, type: ss, server: s, port: 1, cipher: aes-128-gcm, password: p, plugin: v2ray-plugin,\n"
       "  plugin-opts: {tls: sometimes}}]", "line 2, column 22: proxy plugin-opts: \"tls\" must be true or false"},
      {"h2 path",
       "proxies: [{name: v, type: vmess, server: h, port: 1, uuid: 3c1b3f5e-6a53-4b2b-9d3a-2c9f0e2b7a11, network: h2,\n"
       "  h2-opts: {path: x}}]", "proxy: h2 path must start with"},
      {"h2 hosts", "proxies: [{name: v, type: vless, server: h, port: 1, uuid: 3c1b3f5e-6a53-4b2b-9d3a-2c9f0e2b7a11, network: h2,\n"
       "  h2-opts: {host: {a: b}}}]", "line 2, column 19: proxy h2-opts: \"host\" must be a list"},
      {"2022 key length",
       "proxies: [{name: s22, type: ss, server: s, port: 1, cipher: 2022-blake3-aes-256-gcm, password: AAAAAAAAAAAAAAAAAAAAAA==}]",
       "base64 key of 32 bytes"},
      {"missing server", "proxies: [{name: s5, type: socks5, port: 1}]", "line 1, column 11: proxy: \"server\" is missing"},
      {"server port zero", "proxies: [{name: s5, type: socks5, server: h, port: 0}]",
       "line 1, column 53: proxy: \"port\" must be a port number (1-65535)"},
      {"missing password", "proxies: [{name: t, type: trojan, server: h, port: 1}]", "line 1, column 11: proxy: \"password\" is missing"},
      {"bad uuid", "proxies: [{name: v, type: vmess, server: h, port: 1, uuid: nope}]", "line 1, column 60: proxy: \"uuid\" is not a UUID"},
      {"duplicate proxy", "proxies: [{name: a, type: direct}, {name: a, type: reject}]", "line 1: proxy: the \"name\" is used twice"},
      {"group named like proxy", "proxies: [{name: a, type: direct}]\nproxy-groups: [{name: a, type: select, proxies: [a]}]",
       "line 2: proxy group: the \"name\" is used twice"},
      {"reserved name", "proxies: [{name: DIRECT, type: direct}]", "line 1: proxy: the \"name\" is reserved for a built-in target"},
      {"GLOBAL proxy", "proxies: [{name: GLOBAL, type: direct}]", "line 1: proxy: the \"name\" is reserved for the built-in group GLOBAL"},
      {"GLOBAL url-test", "proxy-groups: [{name: GLOBAL, type: url-test, url: u, proxies: [DIRECT]}]",
       "only be redefined as a select group"},
      {"missing member", "proxy-groups: [{name: g, type: select, proxies: [ghost]}]",
       "line 1: proxy group: a member under \"proxies\" is not a proxy or group"},
      {"empty group", "proxy-groups: [{name: g, type: select, proxies: []}]", "proxy group: has no members"},
      {"undeclared proxy provider", "proxy-groups: [{name: g, type: select, use: [p1]}]",
       "line 1: proxy group: a provider under \"use\" is not declared under \"proxy-providers\""},
      {"stream cipher typo", "proxies: [{name: ss1, type: ss, server: s, port: 1, cipher: rc4-mdd5, password: p}]",
       "line 1, column 61: proxy: unknown \"cipher\""},
      {"unsupported node without server", "proxies: [{name: h, type: ss, port: 1, cipher: rc4-md5, password: p}]",
       "proxy: \"server\" is missing"},
      {"left-out node named twice",
       "proxies: [{name: a, type: tuic, server: h, port: 1}, {name: a, type: hysteria2, server: h, port: 1}]",
       "line 1: proxy: the \"name\" is used twice"},
      {"provider without path", "proxy-providers: {p: {type: file}}", "proxy provider: \"path\" is missing"},
      {"provider escapes home", "proxy-providers: {p: {type: file, path: ../p.yaml}}",
       "proxy provider: \"path\" must stay inside the home directory"},
      {"provider url scheme", "proxy-providers: {p: {type: http, url: 'file:///etc/passwd'}}",
       "proxy provider: \"url\" must be an http or https address"},
      {"provider bad filter", "proxy-providers: {p: {type: file, path: p.yaml, filter: '(HK'}}",
       "line 1, column 57: proxy provider: \"filter\" is not a regular expression we can use"},
      {"provider check without url", "proxy-providers: {p: {type: file, path: p.yaml, health-check: {enable: true}}}",
       "proxy provider health-check: \"url\" is missing"},
      {"unknown group type", "proxy-groups: [{name: g, type: relay, proxies: [DIRECT]}]", "line 1, column 32: proxy group: unknown \"type\""},
      {"url-test without url", "proxy-groups: [{name: g, type: url-test, proxies: [DIRECT]}]", "proxy group: \"url\" is missing"},
      {"group bad exclude-filter", "proxy-groups: [{name: g, type: select, proxies: [DIRECT], exclude-filter: '[a'}]",
       "line 1, column 75: proxy group: \"exclude-filter\" is not a regular expression we can use"},
      {"self cycle", "proxy-groups: [{name: g, type: select, proxies: [g]}]", "line 1: proxy group: groups contain each other (lines 1 -> 1)"},
      {"cycle",
       "proxy-groups:\n  - {name: a, type: select, proxies: [b]}\n  - {name: b, type: select, proxies: [c, DIRECT]}\n"
       "  - {name: c, type: select, proxies: [a]}\n",
       "line 2: proxy group: groups contain each other (lines 2 -> 3 -> 4 -> 2)"},
      {"unknown rule type", "rules: [\"DOMIAN,a.com,DIRECT\"]", "line 1: rule: unknown rule type"},
      {"rule without target", "rules: [\"DOMAIN-SUFFIX,a.com\"]", "missing target"},
      {"rule with unknown target", "rules: [\"DOMAIN,a.com,Proxy\"]", "line 1: rule: the target is not a proxy or group"},
      {"bad cidr", "rules: [\"IP-CIDR,10.0.0.0/33,DIRECT\"]", "line 1: rule: bad IP network"},
      {"bad port rule", "rules: [\"DST-PORT,99999,DIRECT\"]", "line 1: rule: bad port"},
      {"unknown option", "rules: [\"IP-CIDR,10.0.0.0/8,DIRECT,sometimes\"]", "line 1: rule: unexpected field after the target"},
      {"undeclared rule set", "rules: [\"RULE-SET,ads,REJECT\"]", "line 1: rule: the rule provider is not declared"},
      {"rule not a text", "rules: [{a: b}]", "a rule must be a text"},
      {"provider escapes home",
       "rule-providers: {x: {type: file, behavior: domain, path: ../../etc/passwd}}\nrules: ['RULE-SET,x,DIRECT']",
       "rule provider: \"path\" must stay inside the home directory"},
      {"provider absolute path",
       "rule-providers: {x: {type: file, behavior: domain, path: /etc/passwd}}\nrules: ['RULE-SET,x,DIRECT']",
       "must stay inside the home directory"},
      {"provider bad behaviour", "rule-providers: {x: {type: http, behavior: regex, url: u}}\nrules: ['RULE-SET,x,DIRECT']",
       "rule provider: unknown \"behavior\""},
      {"tun not a map", "tun: true\n", "\"tun\" must be a map"},
      {"tun unknown stack", "tun: {stack: quantum}\n", "line 1, column 14: tun: unknown \"stack\""},
      {"tun device path", "tun: {device: ../eth0}\n", "\"device\" must be an interface name"},
      {"tun mtu", "tun: {mtu: 100}\n", "\"mtu\" must be a whole number from 576 to 65535"},
      {"tun network address", "tun: {inet4-address: 198.18.0.0/30}\n", "\"inet4-address\" must be an IPv4 host address"},
      {"tun v6 address", "tun: {inet4-address: 'fd00::1/126'}\n", "\"inet4-address\" must be an IPv4 host address"},
      {"tun hijack without port", "tun: {dns-hijack: [any]}\n", "every \"dns-hijack\" entry must be"},
      {"tun hijack name", "tun: {dns-hijack: ['dns.example:53']}\n", "every \"dns-hijack\" entry must be"},
      {"unknown enhanced mode", "dns: {enhanced-mode: mapping}\n", "unknown \"enhanced-mode\""},
      {"fake-ip range too wide", "dns: {fake-ip-range: 10.0.0.0/4}\n", "\"fake-ip-range\" must be an IPv4 network"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = parse_profile(c.text);
    EXPECT_FALSE(r.profile);
    EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
  }
}

// Providers publish nodes of every kind: one we cannot run is left out and
// listed with why, never a reason to refuse the whole profile.
TEST(ProfileParser, LeavesOutNodesItCannotRun) {
  const std::string uuid = "3c1b3f5e-6a53-4b2b-9d3a-2c9f0e2b7a11";
  const struct {
    const char* name;
    std::string node;
    const char* type;
    const char* reason;
  } cases[] = {
      {"hysteria2", "{name: n, type: hysteria2, server: h, port: 1, password: p}", "hysteria2", "type hysteria2 is not supported"},
      {"tuic", "{name: n, type: tuic, server: h, port: 1, uuid: " + uuid + "}", "tuic", "type tuic is not supported"},
      {"wireguard", "{name: n, type: wireguard, server: h, port: 1}", "wireguard", "type wireguard is not supported"},
      {"anytls", "{name: n, type: AnyTLS, server: h, port: 1}", "anytls", "type anytls is not supported"},
      {"made-up type", "{name: n, type: teleport}", "teleport", "type teleport is not supported"},
      {"vless reality", "{name: n, type: vless, server: h, port: 1, uuid: " + uuid + ", tls: true, reality-opts: {public-key: k}}",
       "vless", "reality-opts is not supported"},
      {"vless flow", "{name: n, type: vless, server: h, port: 1, uuid: " + uuid + ", flow: xtls-rprx-vision}", "vless",
       "flow xtls-rprx-vision is not supported"},
      {"ss plugin", "{name: n, type: ss, server: s, port: 1, cipher: aes-128-gcm, password: p, plugin: kcptun}", "ss",
       "plugin kcptun is not supported"},
      {"ss stream cipher", "{name: n, type: ss, server: s, port: 1, cipher: RC4-MD5, password: p}", "ss",
       "cipher rc4-md5 is not supported"},
      {"vmess grpc", "{name: n, type: vmess, server: h, port: 1, uuid: " + uuid + ", network: grpc}", "vmess",
       "network grpc is not supported"},
      {"trojan made-up network", "{name: n, type: trojan, server: h, port: 1, password: p, network: quic}", "trojan",
       "network quic is not supported"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = parse_profile("proxies:\n  - {name: ok, type: direct}\n  - " + c.node +
                                 "\nproxy-groups: [{name: g, type: select, proxies: [n, ok]}]\n");
    ASSERT_TRUE(r.profile) << r.error;
    ASSERT_EQ(r.profile->proxies.size(), 1u);
    ASSERT_EQ(r.profile->unsupported_proxies.size(), 1u);
    const auto& u = r.profile->unsupported_proxies[0];
    EXPECT_EQ(u.name, "n");
    EXPECT_EQ(u.type, c.type);
    EXPECT_EQ(u.reason, c.reason);
    EXPECT_EQ(u.line, 3);
    EXPECT_EQ(r.profile->groups[0].proxies, std::vector<std::string>{"ok"});
  }
}

TEST(ProfileParser, WhatReferredToALeftOutNodeFailsClosed) {
  const auto r = parse_profile(
      "proxies: [{name: h1, type: hysteria2, server: h, port: 1}, {name: h2, type: tuic, server: h, port: 1}]\n"
      "proxy-groups:\n"
      "  - {name: only, type: select, proxies: [h1, h2]}\n"
      "  - {name: outer, type: select, proxies: [only, h1, DIRECT]}\n"
      "rules: ['DOMAIN,a.example,h2', 'MATCH,outer']\n");
  ASSERT_TRUE(r.profile) << r.error;
  EXPECT_TRUE(r.profile->groups[0].proxies.empty());  // built to hold REJECT only
  EXPECT_EQ(r.profile->groups[1].proxies, (std::vector<std::string>{"only", "DIRECT"}));
  EXPECT_EQ(r.profile->rules[0].target, "REJECT");
  ASSERT_EQ(r.warnings.size(), 1u);
  EXPECT_NE(r.warnings[0].find("line 5: rule: its target was left out"), std::string::npos) << r.warnings[0];
}

TEST(ProfileParser, ReadsProxyProviders) {
  const auto r = parse_profile(R"(
proxy-providers:
  remote:
    type: http
    url: https://sub.example/nodes
    interval: 3600
    filter: "(?i)hk|sg"
    exclude-filter: expired
    exclude-type: "vmess|trojan"
    override: {udp: true, skip-cert-verify: false, additional-prefix: "[R] ", additional-suffix: " *"}
    health-check: {enable: true, url: "http://www.gstatic.com/generate_204", interval: 600, lazy: false}
  local: {type: file, path: ./nodes/local.yaml}
proxy-groups:
  - {name: all, type: select, use: [remote, local]}
  - {name: mixed, type: url-test, url: "http://cp.example/", proxies: [DIRECT], use: [local]}
)");
  ASSERT_TRUE(r.profile) << r.error;
  ASSERT_EQ(r.profile->proxy_providers.size(), 2u);
  const auto& remote = r.profile->proxy_providers[0];
  EXPECT_EQ(remote.name, "remote");
  EXPECT_EQ(remote.type, "http");
  EXPECT_EQ(remote.url, "https://sub.example/nodes");
  // A default copy inside home, named as the app that downloads it names it.
  EXPECT_EQ(remote.path, "providers/proxies-b71199ebd070b36beab7317920c2c2f1.yaml");
  EXPECT_EQ(remote.interval_s, 3600);
  EXPECT_EQ(remote.filter, "(?i)hk|sg");
  EXPECT_EQ(remote.exclude_filter, "expired");
  EXPECT_EQ(remote.exclude_type, "vmess|trojan");
  EXPECT_EQ(remote.udp, true);
  EXPECT_EQ(remote.skip_cert_verify, false);
  EXPECT_EQ(remote.name_prefix, "[R] ");
  EXPECT_EQ(remote.name_suffix, " *");
  EXPECT_TRUE(remote.check_enable);
  EXPECT_EQ(remote.check_interval_s, 600);
  EXPECT_FALSE(remote.check_lazy);
  const auto& local = r.profile->proxy_providers[1];
  EXPECT_EQ(local.path, "./nodes/local.yaml");
  EXPECT_FALSE(local.udp.has_value());
  EXPECT_EQ(r.profile->groups[0].use, (std::vector<std::string>{"remote", "local"}));
  EXPECT_EQ(r.profile->groups[1].proxies, std::vector<std::string>{"DIRECT"});
}

TEST(ProfileParser, DropsUnusableProvidersNoRuleNames) {
  // The shape the app's rule conversion leaves: providers kept, RULE-SET rules gone.
  const auto r = parse_profile(
      "rule-providers:\n  a: {type: inline, behavior: domain}\n  b: {type: file, behavior: domain, path: /etc/x}\n"
      "  c: {type: http, behavior: classical, url: 'https://r.example/c.yaml', path: ./c.yaml}\n"
      "rules: ['RULE-SET,c,DIRECT', 'MATCH,DIRECT']\n");
  ASSERT_TRUE(r.profile) << r.error;
  ASSERT_EQ(r.profile->rule_providers.size(), 1u);
  EXPECT_EQ(r.profile->rule_providers[0].name, "c");
  EXPECT_EQ(r.profile->rule_providers[0].path, "./c.yaml");
  EXPECT_EQ(r.warnings.size(), 2u);
}

// A file handed to the engine must not have its content shown back through a
// refusal: every message names the key and the line, never a value.
TEST(ProfileParser, ErrorsNeverEchoValues) {
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"port", "socks-port: zqv1\n"},
      {"number", "proxy-groups: [{name: g, type: url-test, url: u, interval: zqv1, proxies: [DIRECT]}]"},
      {"mode", "mode: zqv1\n"},
      {"log level", "log-level: zqv1\n"},
      {"find-process-mode", "find-process-mode: zqv1\n"},
      {"site code", "rules: ['GEOSITE,@zqv1,DIRECT']"},
      {"bind address", "bind-address: zqv1\n"},
      {"cipher", "proxies: [{name: zqv1, type: ss, server: s, port: 1, cipher: zqv2, password: p}]"},
      {"obfs mode",
       "proxies: [{name: zqv1, type: ss, server: s, port: 1, cipher: aes-128-gcm, password: p, plugin: obfs, "
       "plugin-opts: {mode: zqv2, host: zqv3}}]"},
      {"v2ray-plugin mode",
       "proxies: [{name: zqv1, type: ss, server: s, port: 1, cipher: aes-128-gcm, password: p, plugin: v2ray-plugin, "
       "plugin-opts: {mode: zqv2, host: zqv3}}]"},
      {"v2ray-plugin path",
       "proxies: [{name: zqv1, type: ss, server: s, port: 1, cipher: aes-128-gcm, password: p, plugin: v2ray-plugin, "
       "plugin-opts: {path: zqv2, host: zqv3}}]"},
      {"plugin-opts", "proxies: [{name: zqv1, type: ss, server: s, port: 1, cipher: aes-128-gcm, password: p, "
       "plugin: obfs, plugin-opts: zqv2}]"},
      {"h2 path", "proxies: [{name: zqv1, type: vmess, server: h, port: 1, uuid: 3c1b3f5e-6a53-4b2b-9d3a-2c9f0e2b7a11, "
       "network: h2, h2-opts: {host: [zqv3], path: zqv2}}]"},
      {"2022 key", "proxies: [{name: zqv1, type: ss, server: s, port: 1, cipher: 2022-blake3-aes-256-gcm, password: zqv2}]"},
      {"uuid", "proxies: [{name: zqv1, type: vmess, server: h, port: 1, uuid: zqv2}]"},
      {"vmess cipher",
       "proxies: [{name: zqv1, type: vmess, server: h, port: 1, uuid: 3c1b3f5e-6a53-4b2b-9d3a-2c9f0e2b7a11, cipher: zqv2}]"},
      {"server port", "proxies: [{name: zqv1, type: socks5, server: h, port: zqv2}]"},
      {"duplicate name", "proxies: [{name: zqv1, type: direct}, {name: zqv1, type: reject}]"},
      {"group type", "proxy-groups: [{name: zqv1, type: zqv2, proxies: [DIRECT]}]"},
      {"group strategy",
       "proxy-groups: [{name: zqv1, type: load-balance, url: u, strategy: zqv2, proxies: [DIRECT]}]"},
      {"group member", "proxy-groups: [{name: zqv1, type: select, proxies: [zqv2]}]"},
      {"group cycle", "proxy-groups: [{name: zqv1, type: select, proxies: [zqv1]}]"},
      {"rule type", "rules: [\"ZQV1,zqv2,DIRECT\"]"},
      {"rule target", "rules: [\"DOMAIN,zqv1.com,zqv2\"]"},
      {"rule network", "rules: [\"IP-CIDR,zqv1,DIRECT\"]"},
      {"rule port", "rules: [\"DST-PORT,zqv1,DIRECT\"]"},
      {"rule domain", "rules: [\"DOMAIN,zq v1,DIRECT\"]"},
      {"rule option", "rules: [\"IP-CIDR,10.0.0.0/8,DIRECT,zqv1\"]"},
      {"rule set", "rules: [\"RULE-SET,zqv1,REJECT\"]"},
      {"rule provider", "rule-providers: {zqv1: {type: zqv2, behavior: domain}}\nrules: ['RULE-SET,zqv1,DIRECT']"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = parse_profile(c.text);
    ASSERT_FALSE(r.profile);
    EXPECT_EQ(r.error.find("zq"), std::string::npos) << r.error;
    EXPECT_EQ(r.error.rfind("line ", 0), 0u) << r.error;
  }
}

TEST(ProfileParser, KeepsPasswordsOutOfErrors) {
  const auto r = parse_profile("authentication: [\"hunter2-no-colon\"]");
  ASSERT_FALSE(r.profile);
  EXPECT_EQ(r.error.find("hunter2"), std::string::npos) << r.error;
}

TEST(ProfileParser, LoadsFiles) {
  const auto dir = std::filesystem::temp_directory_path() / ("profile_parser_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  {
    std::ofstream(dir / "ok.yaml") << "mixed-port: 7890\nrules: [\"MATCH,DIRECT\"]\n";
  }
  const auto ok = load_profile_file(dir / "ok.yaml");
  ASSERT_TRUE(ok.profile) << ok.error;
  EXPECT_EQ(ok.profile->mixed_port, 7890);

  const auto missing = load_profile_file(dir / "missing.yaml");
  EXPECT_FALSE(missing.profile);
  EXPECT_NE(missing.error.find("missing.yaml"), std::string::npos) << missing.error;
  std::filesystem::remove_all(dir);
}

}  // namespace
