#pragma once

// The proxies, groups and router built from one profile. Shared read-only by
// the connections that use it; a reload builds a new table.

#include "config/profile.hpp"
#include "group/checked_group.hpp"
#include "group/select_group.hpp"
#include "outbound/proxy.hpp"
#include "route/router.hpp"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace clash {

class ProxyTable {
 public:
  // The profile is validated already: members exist and groups form no cycle.
  // Nothing, with error set, otherwise.
  // rule_sets: the providers' payloads (RULE-SET rules of a provider without one never match).
  // geosite: the site lists (GEOSITE rules never match without them); read during the build only.
  static std::shared_ptr<ProxyTable> build(const Profile& profile, std::shared_ptr<const GeoIpDatabase> geoip,
                                           std::string& error, const RuleSetPayloads& rule_sets = {},
                                           const GeoSiteDatabase* geosite = nullptr);

  std::shared_ptr<Proxy> find(const std::string& name) const;
  // DIRECT, REJECT, the profile's proxies, its groups, GLOBAL.
  const std::vector<std::shared_ptr<Proxy>>& ordered() const { return ordered_; }
  SelectGroup& global() const { return *global_; }
  Proxy& direct() const { return *direct_; }
  const Router& router() const { return *router_; }
  const std::vector<RuleConfig>& rules() const { return rules_; }
  const std::vector<std::shared_ptr<CheckedGroup>>& checked_groups() const { return checked_; }
  // The nodes left out of the profile and its providers, in order.
  const std::vector<UnsupportedProxy>& unsupported() const { return unsupported_; }
  // What was changed from the profile to run it (nodes left out, an interval raised), for the log.
  const std::vector<std::string>& warnings() const { return warnings_; }

  // Keeps the user's choices of a table being replaced.
  void carry_selections(const ProxyTable& previous);

 private:
  ProxyTable() = default;

  std::vector<RuleConfig> rules_;
  std::unique_ptr<Router> router_;
  std::map<std::string, std::shared_ptr<Proxy>> by_name_;
  std::vector<std::shared_ptr<Proxy>> ordered_;
  std::vector<std::shared_ptr<CheckedGroup>> checked_;
  std::vector<std::string> warnings_;
  std::vector<UnsupportedProxy> unsupported_;
  std::shared_ptr<SelectGroup> global_;
  std::shared_ptr<Proxy> direct_;
};

}  // namespace clash
