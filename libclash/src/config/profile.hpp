#pragma once

// The profile model: what a YAML profile says, after parsing and validation.
// Owned by config/; read by route/, group/, inbound/, outbound/ and controller/.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace clash {

enum class Mode { rule, global, direct };
enum class LogLevel { silent, error, warning, info, debug };
// When the program behind a connection is looked up: only when a PROCESS rule
// is reached (strict), for every connection from this machine (always), never (off).
enum class FindProcessMode { strict, always, off };

enum class ProxyType { direct, reject, socks5, http, shadowsocks, trojan, vmess, vless };

enum class ShadowsocksPlugin { none, obfs, v2ray };

struct ProxyConfig {
  std::string name;
  ProxyType type = ProxyType::direct;
  std::string server;
  std::uint16_t port = 0;
  bool udp = false;

  // socks5, http
  std::string username;
  std::string password;  // also shadowsocks and trojan

  // TLS for http, trojan, vmess, vless
  bool tls = false;
  bool skip_cert_verify = false;
  std::string sni;  // "sni" or "servername"
  std::vector<std::string> alpn;

  // shadowsocks ("cipher"), vmess ("cipher": auto, aes-128-gcm, chacha20-poly1305, none)
  std::string cipher;

  // vmess, vless
  std::string uuid;
  int alter_id = 0;
  std::string network = "tcp";  // "tcp", "ws" or "h2" connect; "http", "grpc" are read only
  std::string flow;             // vless
  std::string ws_path = "/";
  std::vector<std::pair<std::string, std::string>> ws_headers;
  std::vector<std::string> h2_hosts;  // "h2-opts": one is picked per connection; empty: the server name
  std::string h2_path = "/";

  // shadowsocks "plugin" and "plugin-opts"
  ShadowsocksPlugin plugin = ShadowsocksPlugin::none;
  std::string plugin_mode;  // obfs: "http" or "tls"; v2ray-plugin: "websocket"
  std::string plugin_host;
  std::string plugin_path = "/";  // v2ray-plugin
  bool plugin_tls = false;        // v2ray-plugin
  bool plugin_skip_cert_verify = false;

  int line = 0;  // 1-based line of the entry in the profile, for messages
};

enum class GroupType { select, url_test, fallback, load_balance };

struct GroupConfig {
  std::string name;
  GroupType type = GroupType::select;
  std::vector<std::string> proxies;  // members in display order: proxies, groups, DIRECT, REJECT
  std::string url;                   // health-check URL (url-test, fallback, load-balance)
  int interval_s = 0;                // 0: no periodic check
  int tolerance_ms = 0;
  bool lazy = true;
  std::string strategy = "consistent-hashing";  // load-balance: or "round-robin"
  int line = 0;
};

enum class RuleType {
  domain,
  domain_suffix,
  domain_keyword,
  ip_cidr,
  ip_cidr6,
  src_ip_cidr,
  geoip,
  geosite,
  process_name,
  process_path,
  dst_port,
  src_port,
  rule_set,
  match,
};

struct RuleConfig {
  RuleType type = RuleType::match;
  std::string payload;  // empty for MATCH
  std::string target;   // a proxy or group name, "DIRECT" or "REJECT"
  bool no_resolve = false;
  int line = 0;
};

struct RuleProviderConfig {
  std::string name;
  std::string type;      // "http" or "file"
  std::string behavior;  // "domain", "ipcidr" or "classical"
  std::string url;
  std::string path;      // relative to the home directory; never absolute, never ".."
  int interval_s = 0;
  std::string format = "yaml";  // "yaml" (a payload list) or "text" (one rule per line)
};

struct DnsConfig {
  bool enable = false;
  bool ipv6 = false;
  std::vector<std::string> nameserver;
  std::vector<std::string> default_nameserver;
  std::vector<std::string> fallback;
};

struct Profile {
  std::uint16_t port = 0;  // HTTP proxy port; 0: not served
  std::uint16_t socks_port = 0;
  std::uint16_t mixed_port = 0;
  std::uint16_t redir_port = 0;   // read and reported, not served
  std::uint16_t tproxy_port = 0;  // read and reported, not served
  bool allow_lan = false;
  std::string bind_address = "*";
  std::vector<std::string> authentication;  // "user:pass"
  Mode mode = Mode::rule;
  LogLevel log_level = LogLevel::info;
  bool ipv6 = false;
  std::string external_controller;
  std::string secret;
  FindProcessMode find_process_mode = FindProcessMode::strict;
  std::string geosite_url;  // "geox-url" -> "geosite": where GeoSite.dat is fetched from
  std::string external_ui;  // a folder inside the home directory served under /ui/
  std::map<std::string, std::string> hosts;
  DnsConfig dns;
  std::vector<ProxyConfig> proxies;
  std::vector<GroupConfig> groups;
  std::vector<RuleConfig> rules;
  std::vector<RuleProviderConfig> rule_providers;
};

}  // namespace clash
