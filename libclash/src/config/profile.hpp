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
  std::string network = "tcp";  // "tcp", "ws" or "h2"; nodes on other transports are left out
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

// A node we cannot run: left out of the groups, listed so the user sees why.
struct UnsupportedProxy {
  std::string name;
  std::string type;    // as the profile gives it, lower case ("hysteria2", "vless")
  std::string reason;  // what we lack: "type hysteria2", "reality-opts", "network grpc"
  std::string provider;  // the proxy provider it came from; empty: the profile itself
  int line = 0;
};

enum class GroupType { select, url_test, fallback, load_balance };

struct GroupConfig {
  std::string name;
  GroupType type = GroupType::select;
  std::vector<std::string> proxies;  // members in display order: proxies, groups, DIRECT, REJECT
  std::vector<std::string> use;      // proxy providers whose nodes follow the members
  std::string filter;                // of the providers' nodes, only names matching this
  std::string exclude_filter;        // and not this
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

struct ProxyProviderConfig {
  std::string name;
  std::string type;  // "http" or "file"
  std::string url;
  std::string path;  // relative to the home directory; never absolute, never ".."
  int interval_s = 0;
  // Regular expressions (ECMAScript) over node names, and over types for exclude_type ("ss|vmess").
  std::string filter;
  std::string exclude_filter;
  std::string exclude_type;
  // override
  std::optional<bool> udp;
  std::optional<bool> skip_cert_verify;
  std::string name_prefix;  // "additional-prefix"
  std::string name_suffix;  // "additional-suffix"
  // health-check
  bool check_enable = false;
  std::string check_url;
  int check_interval_s = 0;
  bool check_lazy = true;
  int line = 0;
};

struct DnsConfig {
  bool enable = false;
  bool ipv6 = false;
  std::vector<std::string> nameserver;
  std::vector<std::string> default_nameserver;
  std::vector<std::string> fallback;
  enum class EnhancedMode { normal, redir_host, fake_ip };
  EnhancedMode enhanced_mode = EnhancedMode::normal;
  std::string fake_ip_range = "198.18.0.0/16";
  std::vector<std::string> fake_ip_filter;  // names that get real answers: "*.lan", "+.example.com", "a.example.com"
};

// The TUN inbound: a virtual device (made by the privileged helper) whose
// traffic the engine routes like any inbound's.
struct TunConfig {
  bool enable = false;
  std::string stack = "system";  // as written, lower case: system, gvisor, lwip or mixed
  std::string device = "tavro0";
  bool auto_route = false;
  bool auto_detect_interface = false;
  bool strict_route = false;
  int mtu = 9000;
  std::string inet4_address = "198.18.0.1/30";
  std::vector<std::string> dns_hijack;  // "any:53", "198.18.0.2:53", "udp://any:53", "tcp://any:53"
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
  TunConfig tun;
  std::vector<ProxyConfig> proxies;
  std::vector<UnsupportedProxy> unsupported_proxies;  // left out of proxies and of the groups
  std::vector<GroupConfig> groups;
  std::vector<RuleConfig> rules;
  std::vector<RuleProviderConfig> rule_providers;
  std::vector<ProxyProviderConfig> proxy_providers;
  // Filled when the providers' nodes are loaded: one health check per provider
  // that asks for it, over its nodes; run like a url-test group nobody selects.
  std::vector<GroupConfig> provider_checks;
};

}  // namespace clash
