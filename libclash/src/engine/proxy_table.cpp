#include "engine/proxy_table.hpp"

#include "group/fallback_group.hpp"
#include "group/load_balance_group.hpp"
#include "group/url_test_group.hpp"
#include "outbound/direct_proxy.hpp"
#include "outbound/http_proxy.hpp"
#include "outbound/reject_proxy.hpp"
#include "outbound/socks5_proxy.hpp"
#include "outbound/shadowsocks_proxy.hpp"
#include "outbound/trojan_proxy.hpp"
#include "outbound/vless_proxy.hpp"
#include "outbound/vmess_proxy.hpp"

#include <algorithm>
#include <functional>
#include <set>

namespace clash {

namespace {

std::shared_ptr<Proxy> make_node(const ProxyConfig& c) {
  switch (c.type) {
    case ProxyType::direct: return std::make_shared<DirectProxy>(c.name);
    case ProxyType::reject: return std::make_shared<RejectProxy>(c.name);
    case ProxyType::socks5: return std::make_shared<Socks5Proxy>(c.name, c.server, c.port, c.username, c.password);
    case ProxyType::http:
      return std::make_shared<HttpProxy>(
          c.name, HttpProxySettings{c.server, c.port, c.username, c.password, c.tls, c.skip_cert_verify, c.sni});
    case ProxyType::shadowsocks: return std::make_shared<ShadowsocksProxy>(c);
    case ProxyType::trojan: return std::make_shared<TrojanProxy>(c);
    case ProxyType::vmess: return std::make_shared<VmessProxy>(c);
    case ProxyType::vless: return std::make_shared<VlessProxy>(c);
  }
  return nullptr;
}

}  // namespace

std::shared_ptr<ProxyTable> ProxyTable::build(const Profile& profile, std::shared_ptr<const GeoIpDatabase> geoip,
                                              std::string& error, const RuleSetPayloads& rule_sets,
                                              const GeoSiteDatabase* geosite) {
  std::shared_ptr<ProxyTable> table(new ProxyTable());
  table->rules_ = profile.rules;
  table->router_ = std::make_unique<Router>(table->rules_, std::move(geoip), rule_sets, geosite);
  table->direct_ = std::make_shared<DirectProxy>();
  auto reject = std::make_shared<RejectProxy>();
  table->by_name_["DIRECT"] = table->direct_;
  table->by_name_["REJECT"] = reject;
  // Also refuses: we have no silent drop, and an immediate refusal is kinder to the client.
  table->by_name_["REJECT-DROP"] = std::make_shared<RejectProxy>("REJECT-DROP");
  table->ordered_ = {table->direct_, reject};
  table->unsupported_ = profile.unsupported_proxies;
  for (const auto& u : table->unsupported_) {
    table->warnings_.push_back((u.provider.empty() ? "line " + std::to_string(u.line) + ": proxy \""
                                                   : "proxy provider \"" + u.provider + "\": proxy \"") +
                               u.name + "\" (" + u.type + ") left out: " + u.reason);
  }

  for (const auto& c : profile.proxies) {
    if (table->by_name_.count(c.name)) {
      error = "duplicate proxy name \"" + c.name + "\"";
      return nullptr;
    }
    auto node = make_node(c);
    table->by_name_[c.name] = node;
    table->ordered_.push_back(node);
  }

  std::map<std::string, const GroupConfig*> group_configs;
  for (const auto& g : profile.groups) group_configs[g.name] = &g;
  std::set<std::string> building;
  std::function<std::shared_ptr<Proxy>(const std::string&)> resolve = [&](const std::string& name) -> std::shared_ptr<Proxy> {
    if (auto it = table->by_name_.find(name); it != table->by_name_.end()) return it->second;
    auto git = group_configs.find(name);
    if (git == group_configs.end()) {
      error = "unknown proxy \"" + name + "\"";
      return nullptr;
    }
    if (!building.insert(name).second) {
      error = "groups form a cycle at \"" + name + "\"";
      return nullptr;
    }
    const auto& g = *git->second;
    std::vector<std::shared_ptr<Proxy>> members;
    for (const auto& m : g.proxies) {
      auto p = resolve(m);
      if (!p) return nullptr;
      members.push_back(std::move(p));
    }
    if (members.empty()) {
      // Its nodes were all left out: fail closed rather than fall through to some other way out.
      table->warnings_.push_back("group \"" + name + "\" has no usable member left; it holds only REJECT");
      members.push_back(table->by_name_["REJECT"]);
    }
    HealthCheckSettings check{g.url, std::chrono::seconds(g.interval_s), g.lazy};
    // 0 means no periodic check, which stays.
    if (g.type != GroupType::select && check.interval.count() > 0 && check.interval < min_check_interval) {
      table->warnings_.push_back("group \"" + name + "\": health-check interval " + std::to_string(g.interval_s) +
                                 " s raised to " + std::to_string(min_check_interval.count()) + " s");
      check.interval = min_check_interval;
    }
    std::shared_ptr<ProxyGroup> group;
    switch (g.type) {
      case GroupType::select: group = std::make_shared<SelectGroup>(g.name, std::move(members)); break;
      case GroupType::url_test: {
        auto u = std::make_shared<UrlTestGroup>(g.name, std::move(members), check, g.tolerance_ms);
        table->checked_.push_back(u);
        group = u;
        break;
      }
      case GroupType::fallback: {
        auto f = std::make_shared<FallbackGroup>(g.name, std::move(members), check);
        table->checked_.push_back(f);
        group = f;
        break;
      }
      case GroupType::load_balance: {
        const auto strategy =
            g.strategy == "round-robin" ? BalanceStrategy::round_robin : BalanceStrategy::consistent_hashing;
        auto l = std::make_shared<LoadBalanceGroup>(g.name, std::move(members), check, strategy);
        table->checked_.push_back(l);
        group = l;
        break;
      }
    }
    building.erase(name);
    table->by_name_[name] = group;
    return group;
  };

  for (const auto& g : profile.groups) {
    if (!resolve(g.name)) return nullptr;
  }
  for (const auto& g : profile.groups) table->ordered_.push_back(table->by_name_[g.name]);

  for (const auto& c : profile.provider_checks) {
    std::vector<std::shared_ptr<Proxy>> members;
    for (const auto& m : c.proxies) {
      if (auto it = table->by_name_.find(m); it != table->by_name_.end()) members.push_back(it->second);
    }
    HealthCheckSettings check{c.url, std::chrono::seconds(std::max(c.interval_s, 0)), c.lazy};
    if (check.interval.count() > 0 && check.interval < min_check_interval) check.interval = min_check_interval;
    // Measures the provider's nodes for their history; never a target of its own.
    table->checked_.push_back(std::make_shared<UrlTestGroup>(c.name, std::move(members), check, 0));
  }

  if (!table->by_name_.count("GLOBAL")) {
    // Every node and group, as dashboards expect of the global choice.
    std::vector<std::shared_ptr<Proxy>> all(table->ordered_.begin(), table->ordered_.end());
    table->global_ = std::make_shared<SelectGroup>("GLOBAL", std::move(all));
    table->by_name_["GLOBAL"] = table->global_;
    table->ordered_.push_back(table->global_);
  } else {
    table->global_ = std::dynamic_pointer_cast<SelectGroup>(table->by_name_["GLOBAL"]);
    if (!table->global_) {
      error = "\"GLOBAL\" must be a select group";
      return nullptr;
    }
  }
  return table;
}

std::shared_ptr<Proxy> ProxyTable::find(const std::string& name) const {
  auto it = by_name_.find(name);
  return it == by_name_.end() ? nullptr : it->second;
}

void ProxyTable::carry_selections(const ProxyTable& previous) {
  for (const auto& p : ordered_) {
    auto* group = dynamic_cast<SelectGroup*>(p.get());
    if (!group) continue;
    auto old = previous.find(p->name());
    auto* old_group = dynamic_cast<SelectGroup*>(old.get());
    if (old_group) group->select(old_group->now());
  }
}

}  // namespace clash
