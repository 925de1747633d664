#include "config/profile_parser.hpp"

#include "config/name_pattern.hpp"
#include "config/proxy_parser.hpp"
#include "config/rule_parser.hpp"
#include "config/setting_values.hpp"
#include "config/yaml_bounds.hpp"
#include "config/yaml_reader.hpp"
#include "crypto/digest.hpp"
#include "net/ascii_case.hpp"
#include "proto/tun_request.hpp"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <unordered_map>
#include <unordered_set>
#include <variant>

namespace clash {

namespace {

const std::string global_group = "GLOBAL";

std::string in_quotes(std::string_view s) {
  return "\"" + std::string(s) + "\"";
}

std::string upper_type(std::string_view rule) {
  std::string type(rule.substr(0, rule.find(',')));
  for (auto& c : type) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return type;
}

// Messages name the line, never a value read from the profile: any file handed
// to the engine must not have its content shown back.
std::string line_of(int line) { return "line " + std::to_string(line) + ": "; }

YAML::Node list_at(const YAML::Node& root, const char* key, std::size_t max, const char* what) {
  const auto node = yaml::get(root, key);
  if (!node.IsDefined() || node.IsNull()) {
    return YAML::Node(YAML::NodeType::Sequence);
  }
  if (!node.IsSequence()) {
    throw ProfileError(yaml::position(node) + ": " + in_quotes(key) + " must be a list");
  }
  if (node.size() > max) {
    throw ProfileError(yaml::position(node) + ": more than " + std::to_string(max) + " " + what);
  }
  return node;
}

// "any:53", "198.18.0.2:53", "udp://any:53" or "tcp://any:53".
bool valid_dns_hijack(std::string_view text) {
  for (const std::string_view scheme : {"udp://", "tcp://"}) {
    if (text.substr(0, scheme.size()) == scheme) text.remove_prefix(scheme.size());
  }
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  const auto host = text.substr(0, colon);
  const auto port = text.substr(colon + 1);
  if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), ::isdigit)) return false;
  const int number = std::stoi(std::string(port));
  if (number < 1 || number > 65535) return false;
  if (host == "any" || host == "0.0.0.0") return true;
  const auto prefix = TunPrefix::parse(host);
  return prefix && !prefix->v6 && host.find('/') == std::string_view::npos;
}

void read_enhanced_dns(const yaml::Reader& d, DnsConfig& dns) {
  if (const auto mode = d.text("enhanced-mode")) {
    const auto m = ascii_lower(*mode);
    if (m == "fake-ip") {
      dns.enhanced_mode = DnsConfig::EnhancedMode::fake_ip;
    } else if (m == "redir-host") {
      dns.enhanced_mode = DnsConfig::EnhancedMode::redir_host;
    } else if (m == "normal") {
      dns.enhanced_mode = DnsConfig::EnhancedMode::normal;
    } else {
      d.fail_at(yaml::get(d.node(), "enhanced-mode"), "unknown \"enhanced-mode\" (fake-ip, redir-host or normal)");
    }
  }
  if (const auto range = d.text("fake-ip-range")) {
    const auto prefix = TunPrefix::parse(*range);
    // Room for a useful pool, and small enough to stay out of real networks' way.
    if (!prefix || prefix->v6 || prefix->length < 8 || prefix->length > 24)
      d.fail_at(yaml::get(d.node(), "fake-ip-range"), "\"fake-ip-range\" must be an IPv4 network from /8 to /24");
    dns.fake_ip_range = prefix->network().text();
  }
  dns.fake_ip_filter = d.text_list("fake-ip-filter");
}

void read_tun(const yaml::Reader& t, TunConfig& tun) {
  tun.enable = t.flag("enable").value_or(false);
  if (const auto stack = t.text("stack")) {
    tun.stack = ascii_lower(*stack);
    if (tun.stack != "system" && tun.stack != "gvisor" && tun.stack != "lwip" && tun.stack != "mixed")
      t.fail_at(yaml::get(t.node(), "stack"), "unknown \"stack\" (system, gvisor, lwip or mixed)");
  }
  if (const auto device = t.text("device")) {
    if (!valid_interface_name(*device))
      t.fail_at(yaml::get(t.node(), "device"), "\"device\" must be an interface name of 1 to 15 letters, digits, '-', '_' or '.'");
    tun.device = *device;
  }
  tun.auto_route = t.flag("auto-route").value_or(false);
  tun.auto_detect_interface = t.flag("auto-detect-interface").value_or(false);
  tun.strict_route = t.flag("strict-route").value_or(false);
  if (const auto mtu = t.integer("mtu", kTunMinMtu, kTunMaxMtu)) tun.mtu = static_cast<int>(*mtu);
  // One address, or a list of which the first is used.
  const auto address = yaml::get(t.node(), "inet4-address");
  if (address.IsDefined() && !address.IsNull()) {
    const auto first = address.IsSequence() && address.size() > 0 ? address[0] : address;
    const auto prefix = first.IsScalar() ? TunPrefix::parse(first.Scalar()) : std::nullopt;
    if (!prefix || prefix->v6 || prefix->length < 8 || prefix->length > 30 ||
        prefix->network().address == prefix->address)
      t.fail_at(address, "\"inet4-address\" must be an IPv4 host address with its network, like 198.18.0.1/30");
    tun.inet4_address = prefix->text();
  }
  tun.dns_hijack = t.text_list("dns-hijack");
  for (const auto& entry : tun.dns_hijack) {
    if (!valid_dns_hijack(entry))
      t.fail_at(yaml::get(t.node(), "dns-hijack"), "every \"dns-hijack\" entry must be like any:53 or tcp://198.18.0.2:53");
  }
}

void read_general(const yaml::Reader& r, Profile& p) {
  p.port = r.port("port", true).value_or(0);
  p.socks_port = r.port("socks-port", true).value_or(0);
  p.mixed_port = r.port("mixed-port", true).value_or(0);
  p.redir_port = r.port("redir-port", true).value_or(0);
  p.tproxy_port = r.port("tproxy-port", true).value_or(0);
  p.allow_lan = r.flag("allow-lan").value_or(false);
  p.ipv6 = r.flag("ipv6").value_or(false);
  p.external_controller = r.text("external-controller").value_or("");
  p.secret = r.text("secret").value_or("");
  p.external_ui = r.text("external-ui").value_or("");

  if (auto bind = r.text("bind-address")) {
    if (!is_bind_address(*bind)) r.fail_at(yaml::get(r.node(), "bind-address"), bad_setting_message("bind-address"));
    p.bind_address = *bind;
  }

  if (auto mode = r.text("mode")) {
    if (const auto m = parse_mode(*mode)) {
      p.mode = *m;
    } else {
      r.fail_at(yaml::get(r.node(), "mode"), bad_setting_message("mode"));
    }
  }

  if (auto level = r.text("log-level")) {
    if (const auto l = parse_log_level(*level)) {
      p.log_level = *l;
    } else {
      r.fail_at(yaml::get(r.node(), "log-level"), bad_setting_message("log-level"));
    }
  }

  if (auto mode = r.text("find-process-mode")) {
    const auto m = ascii_lower(*mode);
    if (m == "strict") {
      p.find_process_mode = FindProcessMode::strict;
    } else if (m == "always") {
      p.find_process_mode = FindProcessMode::always;
    } else if (m == "off") {
      p.find_process_mode = FindProcessMode::off;
    } else {
      r.fail_at(yaml::get(r.node(), "find-process-mode"),
                "unknown \"find-process-mode\" (strict, always or off)");
    }
  }

  const auto geox = yaml::get(r.node(), "geox-url");
  if (geox.IsMap()) {
    p.geosite_url = yaml::Reader(geox, "geox-url").text("geosite").value_or("");
  } else if (geox.IsDefined() && !geox.IsNull()) {
    throw ProfileError(yaml::position(geox) + ": \"geox-url\" must be a map");
  }

  for (auto& entry : r.text_list("authentication")) {
    // Never echo the entry: it holds a password.
    const auto colon = entry.find(':');
    if (colon == std::string::npos || colon == 0) {
      r.fail_at(yaml::get(r.node(), "authentication"), "every \"authentication\" entry must be \"user:pass\"");
    }
    p.authentication.push_back(std::move(entry));
  }

  const auto hosts = yaml::get(r.node(), "hosts");
  if (hosts.IsMap()) {
    for (const auto& h : hosts) {
      // Some profiles list several addresses per name; the first one is used.
      const auto address = h.second.IsSequence() && h.second.size() > 0 ? h.second[0] : h.second;
      if (!h.first.IsScalar() || !address.IsScalar()) {
        throw ProfileError(yaml::position(h.first) + ": \"hosts\" entries must map a name to an address");
      }
      p.hosts[ascii_lower(h.first.Scalar())] = address.Scalar();
    }
  } else if (hosts.IsDefined() && !hosts.IsNull()) {
    throw ProfileError(yaml::position(hosts) + ": \"hosts\" must be a map");
  }

  const auto dns = yaml::get(r.node(), "dns");
  if (dns.IsMap()) {
    const yaml::Reader d(dns, "dns");
    p.dns.enable = d.flag("enable").value_or(false);
    p.dns.ipv6 = d.flag("ipv6").value_or(false);
    p.dns.nameserver = d.text_list("nameserver");
    p.dns.default_nameserver = d.text_list("default-nameserver");
    p.dns.fallback = d.text_list("fallback");
    read_enhanced_dns(d, p.dns);
  } else if (dns.IsDefined() && !dns.IsNull()) {
    throw ProfileError(yaml::position(dns) + ": \"dns\" must be a map");
  }

  const auto tun = yaml::get(r.node(), "tun");
  if (tun.IsMap()) {
    read_tun(yaml::Reader(tun, "tun"), p.tun);
  } else if (tun.IsDefined() && !tun.IsNull()) {
    throw ProfileError(yaml::position(tun) + ": \"tun\" must be a map");
  }
}

void check_regex(const yaml::Reader& r, const char* key, const std::string& text) {
  if (!compile_name_pattern(text)) {
    r.fail_at(yaml::get(r.node(), key), in_quotes(key) + " is not a regular expression we can use");
  }
}

GroupConfig read_group(const YAML::Node& node, const ProfileLimits& limits) {
  const auto at = yaml::position(node);
  if (!node.IsMap()) {
    throw ProfileError(at + ": a proxy group must be a map with \"name\", \"type\" and \"proxies\"");
  }
  GroupConfig g;
  g.line = static_cast<int>(node.Mark().line + 1);
  const yaml::Reader r(node, "proxy group");
  g.name = r.required_text("name");
  if (g.name.size() > limits.max_name_bytes) {
    throw ProfileError(at + ": a group name is longer than " + std::to_string(limits.max_name_bytes) + " bytes");
  }
  const auto type = ascii_lower(r.required_text("type"));
  if (type == "select") {
    g.type = GroupType::select;
  } else if (type == "url-test") {
    g.type = GroupType::url_test;
  } else if (type == "fallback") {
    g.type = GroupType::fallback;
  } else if (type == "load-balance") {
    g.type = GroupType::load_balance;
  } else {
    r.fail_at(yaml::get(node, "type"), "unknown \"type\" (select, url-test, fallback or load-balance)");
  }
  g.proxies = r.text_list("proxies");
  g.use = r.text_list("use");
  g.filter = r.text("filter").value_or("");
  g.exclude_filter = r.text("exclude-filter").value_or("");
  check_regex(r, "filter", g.filter);
  check_regex(r, "exclude-filter", g.exclude_filter);
  if (g.proxies.empty() && g.use.empty()) {
    r.fail("has no members under \"proxies\" or \"use\"");
  }
  if (g.type != GroupType::select) {
    g.url = r.required_text("url");
    g.interval_s = static_cast<int>(r.integer("interval", 0, 86'400 * 7).value_or(300));
    g.tolerance_ms = static_cast<int>(r.integer("tolerance", 0, 60'000).value_or(0));
    g.lazy = r.flag("lazy").value_or(true);
  }
  if (g.type == GroupType::load_balance) {
    g.strategy = ascii_lower(r.text("strategy").value_or("consistent-hashing"));
    if (g.strategy != "consistent-hashing" && g.strategy != "round-robin") {
      r.fail_at(yaml::get(node, "strategy"), "unknown \"strategy\" (consistent-hashing or round-robin)");
    }
  }
  return g;
}

bool is_safe_relative_path(const std::string& path) {
  if (path.empty() || path.front() == '/' || path.front() == '\\' || path.find('\0') != std::string::npos ||
      (path.size() > 1 && path[1] == ':')) {
    return false;
  }
  std::stringstream parts(path);
  std::string part;
  while (std::getline(parts, part, '/')) {
    if (part == ".." || part.find('\\') != std::string::npos) {
      return false;
    }
  }
  return true;
}

RuleProviderConfig read_rule_provider(const std::string& name, const YAML::Node& node) {
  const yaml::Reader r(node, "rule provider");
  if (!node.IsMap()) {
    r.fail("must be a map with \"type\" and \"behavior\"");
  }
  RuleProviderConfig rp;
  rp.name = name;
  rp.type = ascii_lower(r.required_text("type"));
  if (rp.type != "http" && rp.type != "file") {
    r.fail_at(yaml::get(node, "type"), "unknown \"type\" (http or file)");
  }
  rp.behavior = ascii_lower(r.required_text("behavior"));
  if (rp.behavior != "domain" && rp.behavior != "ipcidr" && rp.behavior != "classical") {
    r.fail_at(yaml::get(node, "behavior"), "unknown \"behavior\" (domain, ipcidr or classical)");
  }
  rp.format = ascii_lower(r.text("format").value_or("yaml"));
  if (rp.format != "yaml" && rp.format != "text") {
    r.fail_at(yaml::get(node, "format"), "unknown \"format\" (yaml or text)");
  }
  rp.url = r.text("url").value_or("");
  rp.path = r.text("path").value_or("");
  rp.interval_s = static_cast<int>(r.integer("interval", 0, 86'400 * 365).value_or(0));
  if (rp.type == "http" && rp.url.empty()) {
    r.fail("\"url\" is missing");
  }
  if (rp.type == "file" && rp.path.empty()) {
    r.fail("\"path\" is missing");
  }
  if (!rp.path.empty() && !is_safe_relative_path(rp.path)) {
    r.fail("\"path\" must stay inside the home directory (no absolute path, no \"..\")");
  }
  return rp;
}

// Where an http provider without "path" keeps its copy: the name is the
// profile author's text, a digest keeps it out of the path.
std::string default_provider_path(const std::string& name) {
  static constexpr char hex[] = "0123456789abcdef";
  const auto digest = crypto::sha256({reinterpret_cast<const std::uint8_t*>(name.data()), name.size()});
  std::string out = "providers/proxies-";
  for (std::size_t i = 0; i < 16; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out + ".yaml";
}

ProxyProviderConfig read_proxy_provider(const std::string& name, const YAML::Node& node) {
  const yaml::Reader r(node, "proxy provider");
  if (!node.IsMap()) {
    r.fail("must be a map with \"type\"");
  }
  ProxyProviderConfig pp;
  pp.name = name;
  pp.line = static_cast<int>(node.Mark().line + 1);
  pp.type = ascii_lower(r.required_text("type"));
  if (pp.type != "http" && pp.type != "file") {
    r.fail_at(yaml::get(node, "type"), "unknown \"type\" (http or file)");
  }
  pp.url = r.text("url").value_or("");
  pp.path = r.text("path").value_or("");
  pp.interval_s = static_cast<int>(r.integer("interval", 0, 86'400 * 365).value_or(0));
  if (pp.type == "http") {
    if (pp.url.rfind("http://", 0) != 0 && pp.url.rfind("https://", 0) != 0) {
      r.fail("\"url\" must be an http or https address");
    }
    if (pp.path.empty()) {
      pp.path = default_provider_path(name);
    }
  }
  if (pp.type == "file" && pp.path.empty()) {
    r.fail("\"path\" is missing");
  }
  if (!is_safe_relative_path(pp.path)) {
    r.fail("\"path\" must stay inside the home directory (no absolute path, no \"..\")");
  }
  pp.filter = r.text("filter").value_or("");
  pp.exclude_filter = r.text("exclude-filter").value_or("");
  pp.exclude_type = r.text("exclude-type").value_or("");
  check_regex(r, "filter", pp.filter);
  check_regex(r, "exclude-filter", pp.exclude_filter);
  check_regex(r, "exclude-type", pp.exclude_type);
  if (const auto over = yaml::get(node, "override"); over.IsMap()) {
    const yaml::Reader o(over, "proxy provider override");
    pp.udp = o.flag("udp");
    pp.skip_cert_verify = o.flag("skip-cert-verify");
    pp.name_prefix = o.text("additional-prefix").value_or("");
    pp.name_suffix = o.text("additional-suffix").value_or("");
  } else if (over.IsDefined() && !over.IsNull()) {
    r.fail_at(over, "\"override\" must be a map");
  }
  if (const auto check = yaml::get(node, "health-check"); check.IsMap()) {
    const yaml::Reader c(check, "proxy provider health-check");
    pp.check_enable = c.flag("enable").value_or(false);
    pp.check_url = c.text("url").value_or("");
    pp.check_interval_s = static_cast<int>(c.integer("interval", 0, 86'400 * 7).value_or(300));
    pp.check_lazy = c.flag("lazy").value_or(true);
    if (pp.check_enable && pp.check_url.empty()) {
      c.fail("\"url\" is missing");
    }
  } else if (check.IsDefined() && !check.IsNull()) {
    r.fail_at(check, "\"health-check\" must be a map");
  }
  return pp;
}

// Group members must exist and groups must not contain themselves, directly
// or through other groups.
void check_groups(Profile& p, const std::unordered_set<std::string>& proxy_names,
                  const std::unordered_set<std::string>& unsupported_names) {
  std::unordered_map<std::string, const GroupConfig*> groups;
  for (const auto& g : p.groups) {
    groups.emplace(g.name, &g);
  }
  std::unordered_set<std::string> providers;
  for (const auto& pp : p.proxy_providers) {
    providers.insert(pp.name);
  }
  for (auto& g : p.groups) {
    for (const auto& member : g.proxies) {
      if (!proxy_names.contains(member) && !groups.contains(member) && !is_builtin_target(member) &&
          !unsupported_names.contains(member)) {
        throw ProfileError(line_of(g.line) + "proxy group: a member under \"proxies\" is not a proxy or group");
      }
    }
    for (const auto& provider : g.use) {
      if (!providers.contains(provider)) {
        throw ProfileError(line_of(g.line) + "proxy group: a provider under \"use\" is not declared under \"proxy-providers\"");
      }
    }
    // Left-out nodes leave their groups too; one left empty holds REJECT when built.
    std::erase_if(g.proxies, [&](const std::string& m) { return unsupported_names.contains(m); });
  }
  // Iterative depth-first search: 0 unvisited, 1 on the current path, 2 done.
  std::unordered_map<const GroupConfig*, int> state;
  for (const auto& root : p.groups) {
    if (state[&root] != 0) {
      continue;
    }
    std::vector<std::pair<const GroupConfig*, std::size_t>> path{{&root, 0}};
    state[&root] = 1;
    while (!path.empty()) {
      auto& [group, next] = path.back();
      if (next == group->proxies.size()) {
        state[group] = 2;
        path.pop_back();
        continue;
      }
      const auto it = groups.find(group->proxies[next++]);
      if (it == groups.end()) {
        continue;
      }
      const auto* child = it->second;
      if (state[child] == 1) {
        std::string cycle;
        const auto start = std::find_if(path.begin(), path.end(), [&](const auto& e) { return e.first == child; });
        for (auto e = start; e != path.end(); ++e) {
          cycle += std::to_string(e->first->line) + " -> ";
        }
        throw ProfileError(line_of(child->line) + "proxy group: groups contain each other (lines " + cycle +
                           std::to_string(child->line) + ")");
      }
      if (state[child] == 0) {
        state[child] = 1;
        path.emplace_back(child, 0);
      }
    }
  }
}

// lifted_rules: the rules when the bounds pass took them off the document.
Profile read_profile(const YAML::Node& root, const ProfileLimits& limits, std::vector<std::string>& warnings,
                     const LiftedList* lifted_rules) {
  if (!root.IsDefined() || root.IsNull()) {
    throw ProfileError("the profile is empty");
  }
  if (!root.IsMap()) {
    throw ProfileError(yaml::position(root) + ": the profile must be a map of settings");
  }
  Profile p;
  read_general(yaml::Reader(root), p);

  std::unordered_set<std::string> proxy_names;
  std::unordered_set<std::string> names;
  auto claim = [&](const std::string& name, int line, const char* what) {
    if (is_builtin_target(name)) {
      throw ProfileError(line_of(line) + what + ": the \"name\" is reserved for a built-in target");
    }
    if (!names.insert(name).second) {
      throw ProfileError(line_of(line) + what + ": the \"name\" is used twice");
    }
  };

  std::unordered_set<std::string> unsupported_names;
  for (const auto& node : list_at(root, "proxies", limits.max_proxies, "proxies")) {
    auto parsed = parse_proxy(node, limits.max_name_bytes);
    const auto& name = std::visit([](const auto& v) -> const std::string& { return v.name; }, parsed);
    const int line = std::visit([](const auto& v) { return v.line; }, parsed);
    if (name == global_group) {
      throw ProfileError(line_of(line) + "proxy: the \"name\" is reserved for the built-in group GLOBAL");
    }
    claim(name, line, "proxy");
    if (auto* left_out = std::get_if<UnsupportedProxy>(&parsed)) {
      // Logged by the engine when it builds the profile, with the providers' ones.
      unsupported_names.insert(left_out->name);
      p.unsupported_proxies.push_back(std::move(*left_out));
      continue;
    }
    auto& proxy = std::get<ProxyConfig>(parsed);
    proxy_names.insert(proxy.name);
    p.proxies.push_back(std::move(proxy));
  }
  const auto proxy_providers = yaml::get(root, "proxy-providers");
  if (proxy_providers.IsMap()) {
    if (proxy_providers.size() > limits.max_proxy_providers) {
      throw ProfileError(yaml::position(proxy_providers) + ": more than " +
                         std::to_string(limits.max_proxy_providers) + " proxy providers");
    }
    for (const auto& entry : proxy_providers) {
      if (!entry.first.IsScalar() || entry.first.Scalar().empty()) {
        throw ProfileError(yaml::position(entry.first) + ": a proxy provider needs a name");
      }
      if (entry.first.Scalar().size() > limits.max_name_bytes) {
        throw ProfileError(yaml::position(entry.first) + ": a proxy provider name is longer than " +
                           std::to_string(limits.max_name_bytes) + " bytes");
      }
      p.proxy_providers.push_back(read_proxy_provider(entry.first.Scalar(), entry.second));
    }
  } else if (proxy_providers.IsDefined() && !proxy_providers.IsNull()) {
    throw ProfileError(yaml::position(proxy_providers) + ": \"proxy-providers\" must be a map");
  }
  for (const auto& node : list_at(root, "proxy-groups", limits.max_groups, "proxy groups")) {
    auto group = read_group(node, limits);
    if (group.name == global_group && group.type != GroupType::select) {
      throw ProfileError(line_of(group.line) + "proxy group: the built-in group GLOBAL can only be redefined as a select group");
    }
    claim(group.name, group.line, "proxy group");
    p.groups.push_back(std::move(group));
  }
  check_groups(p, proxy_names, unsupported_names);

  const auto providers = yaml::get(root, "rule-providers");
  std::set<std::string, std::less<>> provider_names;
  // A provider we cannot use only matters when a rule names it: the app's rule
  // conversion keeps "rule-providers" while dropping every RULE-SET rule.
  std::map<std::string, std::string, std::less<>> unusable_providers;
  if (providers.IsMap()) {
    if (providers.size() > limits.max_rule_providers) {
      throw ProfileError(yaml::position(providers) + ": more than " + std::to_string(limits.max_rule_providers) +
                         " rule providers");
    }
    for (const auto& entry : providers) {
      if (!entry.first.IsScalar()) {
        throw ProfileError(yaml::position(entry.first) + ": a rule provider needs a name");
      }
      const auto& name = entry.first.Scalar();
      try {
        p.rule_providers.push_back(read_rule_provider(name, entry.second));
        provider_names.insert(name);
      } catch (const ProfileError& e) {
        warnings.push_back(std::string(e.what()) + "; the provider is not used");
        unusable_providers.emplace(name, e.what());
      }
    }
  } else if (providers.IsDefined() && !providers.IsNull()) {
    throw ProfileError(yaml::position(providers) + ": \"rule-providers\" must be a map");
  }

  auto add_rule = [&](std::string_view text, int line) {
    // Made only for a message: most profiles have no message for any of their rules.
    const auto where = [line] { return line_of(line) + "rule"; };
    auto parsed = parse_rule(text, true);
    if (parsed.unsupported) {
      // The type is one of the known foreign ones, not free text.
      warnings.push_back(where() + ": " + upper_type(text) + " rules are not supported, skipped");
      return;
    }
    if (!parsed.rule) {
      throw ProfileError(where() + ": " + parsed.error);
    }
    auto& rule = *parsed.rule;
    if (unsupported_names.contains(rule.target)) {
      // Fail closed: the traffic meant for that node must not go out some other way.
      warnings.push_back(where() + ": its target was left out; the rule rejects instead");
      rule.target = "REJECT";
    }
    if (!names.contains(rule.target) && !is_builtin_target(rule.target) && rule.target != global_group) {
      throw ProfileError(where() + ": the target is not a proxy or group");
    }
    if (const auto it = unusable_providers.find(rule.payload);
        rule.type == RuleType::rule_set && it != unusable_providers.end()) {
      throw ProfileError(where() + ": its rule provider cannot be used (" + it->second + ")");
    }
    if (rule.type == RuleType::rule_set && !provider_names.contains(rule.payload)) {
      throw ProfileError(where() + ": the rule provider is not declared under \"rule-providers\"");
    }
    rule.line = line;
    p.rules.push_back(std::move(rule));
  };
  if (lifted_rules) {
    if (lifted_rules->items.size() > limits.max_rules) {
      throw ProfileError("line " + std::to_string(lifted_rules->line + 1) + ", column " +
                         std::to_string(lifted_rules->column + 1) + ": more than " + std::to_string(limits.max_rules) +
                         " rules");
    }
    p.rules.reserve(lifted_rules->items.size());
    for (const auto& item : lifted_rules->items) add_rule(lifted_rules->text(item), item.line + 1);
    return p;
  }
  for (const auto& node : list_at(root, "rules", limits.max_rules, "rules")) {
    if (!node.IsScalar()) {
      throw ProfileError(yaml::position(node) + ": a rule must be a text like \"DOMAIN-SUFFIX,example.com,DIRECT\"");
    }
    add_rule(node.Scalar(), static_cast<int>(node.Mark().line + 1));
  }
  return p;
}

}  // namespace

bool is_builtin_target(std::string_view name) {
  return name == "DIRECT" || name == "REJECT" || name == "REJECT-DROP";
}

ProfileParseResult parse_profile(std::string_view yaml_text, const ProfileLimits& limits) {
  ProfileParseResult result;
  if (yaml_text.size() > limits.max_bytes) {
    result.error = "the profile is larger than " + std::to_string(limits.max_bytes >> 20) + " MiB";
    return result;
  }
  const std::string text(yaml_text);
  YamlBounds bounds;
  bounds.max_depth = limits.max_depth;
  bounds.max_nodes = limits.max_nodes;
  bounds.max_merge_visits = limits.max_merge_visits;
  bounds.max_scalar_bytes = limits.max_value_bytes;
  // No list of a profile may be longer than the longest one allowed.
  bounds.max_entries = std::max({limits.max_proxies, limits.max_groups, limits.max_rules, limits.max_rule_providers,
                                 limits.max_proxy_providers});
  // The rules are most of a large profile; read off the bounds pass, they
  // cost yaml-cpp no node each.
  LiftedList rules;
  rules.key = "rules";
  if (auto error = check_yaml_bounds(text, bounds, &rules)) {
    result.error = std::move(*error);
    return result;
  }
  try {
    auto root = YAML::Load(rules.found ? without_lifted(text, rules) : text);
    if (rules.found && (!root.IsDefined() || root.IsNull())) root = YAML::Node(YAML::NodeType::Map);
    result.profile = read_profile(root, limits, result.warnings, rules.found ? &rules : nullptr);
  } catch (const ProfileError& e) {
    result.error = e.what();
  } catch (const YAML::Exception& e) {
    result.error = e.mark.is_null() ? e.msg
                                    : "line " + std::to_string(e.mark.line + 1) + ", column " +
                                          std::to_string(e.mark.column + 1) + ": " + e.msg;
  } catch (const std::exception& e) {
    result.error = e.what();
  }
  if (!result.error.empty()) {
    result.profile.reset();
    result.warnings.clear();
  }
  return result;
}

ProfileParseResult load_profile_file(const std::filesystem::path& path, const ProfileLimits& limits) {
  ProfileParseResult result;
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) {
    result.error = "cannot read " + path.string() + ": " + ec.message();
    return result;
  }
  if (size > limits.max_bytes) {
    result.error = "the profile is larger than " + std::to_string(limits.max_bytes >> 20) + " MiB";
    return result;
  }
  std::ifstream in(path, std::ios::binary);
  std::string text(size, '\0');
  if (!in || !in.read(text.data(), static_cast<std::streamsize>(size))) {
    result.error = "cannot read " + path.string();
    return result;
  }
  return parse_profile(text, limits);
}

}  // namespace clash
