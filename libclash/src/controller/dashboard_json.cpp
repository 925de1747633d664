/*
 * Builds the JSON that dashboards read, from the records the engine and its connection tracker
 * hand out. Nothing is kept between calls: each one asks the engine again, so an answer shows the
 * state at that moment. Proxies, groups and provider nodes all go through the same entry builder
 * and so look alike wherever they appear. Lists start as explicit arrays or objects, because a
 * default JSON value would be sent as null when there is nothing to add.
 */
#include "controller/dashboard_json.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>

namespace clash {

// IPv4 and IPv6 ranges share one name. The switch has no default, so a compiler can warn about a
// rule type without a case; the last return only serves values outside the enum.
std::string_view dashboard_rule_name(RuleType type) {
  switch (type) {
    case RuleType::domain: return "Domain";
    case RuleType::domain_suffix: return "DomainSuffix";
    case RuleType::domain_keyword: return "DomainKeyword";
    case RuleType::ip_cidr: return "IPCIDR";
    case RuleType::ip_cidr6: return "IPCIDR";
    case RuleType::src_ip_cidr: return "SrcIPCIDR";
    case RuleType::geoip: return "GeoIP";
    case RuleType::geosite: return "GeoSite";
    case RuleType::process_name: return "Process";
    case RuleType::process_path: return "ProcessPath";
    case RuleType::dst_port: return "DstPort";
    case RuleType::src_port: return "SrcPort";
    case RuleType::rule_set: return "RuleSet";
    case RuleType::match: return "Match";
  }
  return "Match";
}

namespace controller {

namespace {

// Everything but exactly "http" counts as a file, an empty type included.
std::string_view vehicle_type(const std::string& type) { return type == "http" ? "HTTP" : "File"; }

// "2026-12-31T10:00:00.250Z": when a connection started.
std::string iso_time_ms(std::chrono::system_clock::time_point t) {
  const auto secs = std::chrono::system_clock::to_time_t(t);
  // The remainder is the part below a second: 1767225600250 ms gives 250, printed as ".250Z" after
  // 2026-01-01T00:00:00.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000;
  std::tm tm{};
  // Fills the caller's own struct; plain gmtime shares one static buffer, which calls from several
  // threads would overwrite.
  gmtime_r(&secs, &tm);
  char buf[64];
  // tm_year counts from 1900 and tm_mon from 0, so 126 and 11 print as 2026-12.
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
  return buf;
}

}  // namespace

// Whole seconds only, for delay history and provider times; connection starts use the millisecond
// form.
std::string iso_time(std::chrono::system_clock::time_point t) {
  const auto secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

ordered_json proxy_entry(const ProxyView& p) {
  ordered_json out;
  out["type"] = p.type;
  out["name"] = p.name;
  out["udp"] = false;
  ordered_json history = ordered_json::array();
  // A failed test is stored as a negative delay and shown as 0: -1 becomes 0, while 120 stays 120.
  for (const auto& h : p.history) history.push_back({{"time", iso_time(h.time)}, {"delay", std::max(h.delay, 0)}});
  out["history"] = std::move(history);
  // A proxy that is not a group gets neither key, not even an empty one.
  if (p.group) {
    out["now"] = p.now;
    out["all"] = p.all;
  }
  // Listed under its name so the user sees why it is missing; never selectable.
  if (const auto& u = p.unsupported) {
    out["unsupported-type"] = u->type;
    out["reason"] = u->reason;
    if (!u->provider.empty()) out["provider"] = u->provider;
  }
  return out;
}

// Names are the keys, so duplicates must be settled. A usable proxy always writes its entry, while
// a left-out node does so only if the name is still free. With a usable "A" and a left-out "A",
// the usable one is shown in whichever order they come.
ordered_json proxies_json(const EngineControl& control) {
  ordered_json proxies = ordered_json::object();
  for (const auto& p : control.proxies()) {
    // A left-out node never hides a proxy of the same name.
    if (!p.unsupported || !proxies.contains(p.name)) proxies[p.name] = proxy_entry(p);
  }
  ordered_json out;
  out["proxies"] = std::move(proxies);
  return out;
}

std::optional<ordered_json> proxy_json(const EngineControl& control, const std::string& name) {
  auto p = control.proxy(name);
  if (!p) return std::nullopt;
  return proxy_entry(*p);
}

ordered_json groups_json(const EngineControl& control) {
  ordered_json groups = ordered_json::array();
  for (const auto& p : control.proxies())
    if (p.group) groups.push_back(proxy_entry(p));
  // The inner braces are a string and a value, which the JSON library reads as an object with one
  // key, not as an array.
  return ordered_json{{"proxies", std::move(groups)}};
}

// A proxy that exists but is not a group gives the same empty result as an unknown name.
std::optional<ordered_json> group_json(const EngineControl& control, const std::string& name) {
  auto p = control.proxy(name);
  if (!p || !p->group) return std::nullopt;
  return proxy_entry(*p);
}

namespace {

ordered_json provider_entry(const ProxyProviderView& p) {
  ordered_json entry;
  entry["name"] = p.name;
  entry["type"] = "Proxy";
  entry["vehicleType"] = vehicle_type(p.type);
  ordered_json nodes = ordered_json::array();
  for (const auto& node : p.proxies) nodes.push_back(proxy_entry(node));
  entry["proxies"] = std::move(nodes);
  // Without a copy the key is missing altogether, unlike for rule providers, which then send an
  // empty string.
  if (p.updated) entry["updatedAt"] = iso_time(*p.updated);
  return entry;
}

}  // namespace

// Keyed by name, so of two providers with the same name the later one would replace the earlier.
ordered_json providers_json(const EngineControl& control) {
  ordered_json out = ordered_json::object();
  for (const auto& p : control.proxy_providers()) out[p.name] = provider_entry(p);
  return ordered_json{{"providers", std::move(out)}};
}

std::optional<ordered_json> provider_json(const EngineControl& control, const std::string& name) {
  for (const auto& p : control.proxy_providers())
    if (p.name == name) return provider_entry(p);
  return std::nullopt;
}

// Traffic goes on while this runs: each counter is loaded separately and the totals come after the
// list, so the numbers need not add up exactly.
ordered_json connections_json(const ConnectionTracker& tracker) {
  ordered_json list = ordered_json::array();
  for (const auto& c : tracker.list()) {
    const auto& m = c->metadata;
    ordered_json meta;
    meta["network"] = m.network == Network::tcp ? "tcp" : "udp";
    meta["type"] = c->inbound_type;
    meta["sourceIP"] = m.src_ip.is_unspecified() ? "" : m.src_ip.to_string();
    meta["destinationIP"] = m.dst_ip ? m.dst_ip->to_string() : "";
    // Ports are sent as strings, so 443 becomes "443".
    meta["sourcePort"] = std::to_string(m.src_port);
    meta["destinationPort"] = std::to_string(m.dst_port);
    meta["host"] = m.host;
    meta["dnsMode"] = "normal";
    meta["processPath"] = m.process_path;
    ordered_json entry;
    entry["id"] = c->id;
    entry["metadata"] = std::move(meta);
    entry["upload"] = c->upload.load();
    entry["download"] = c->download.load();
    entry["start"] = iso_time_ms(c->start);
    entry["chains"] = c->chains;
    entry["rule"] = c->rule;
    entry["rulePayload"] = c->rule_payload;
    list.push_back(std::move(entry));
  }
  ordered_json out;
  out["downloadTotal"] = tracker.meter().down_total();
  out["uploadTotal"] = tracker.meter().up_total();
  out["connections"] = std::move(list);
  return out;
}

// Keeps the engine's rule order in the array; the rule's target is sent under the key "proxy".
ordered_json rules_json(const EngineControl& control) {
  ordered_json rules = ordered_json::array();
  for (const auto& r : control.rules())
    rules.push_back({{"type", dashboard_rule_name(r.type)}, {"payload", r.payload}, {"proxy", r.target}});
  return ordered_json{{"rules", std::move(rules)}};
}

ordered_json rule_providers_json(const EngineControl& control) {
  ordered_json providers = ordered_json::object();
  for (const auto& p : control.rule_providers()) {
    ordered_json entry;
    entry["name"] = p.name;
    entry["type"] = "Rule";
    entry["vehicleType"] = vehicle_type(p.type);
    std::string behavior = p.behavior;
    // Capitalises the first letter: "domain" becomes "Domain". "ipcidr" becomes "Ipcidr", which
    // the next step turns into "IPCIDR". The cast is needed because toupper is undefined for
    // negative char values.
    if (!behavior.empty()) behavior[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(behavior[0])));
    entry["behavior"] = behavior == "Ipcidr" ? "IPCIDR" : behavior;
    entry["ruleCount"] = p.rule_count;
    entry["updatedAt"] = p.updated ? iso_time(*p.updated) : "";
    providers[p.name] = std::move(entry);
  }
  return ordered_json{{"providers", std::move(providers)}};
}

}  // namespace controller
}  // namespace clash
