#pragma once

// Rule routing: which proxy or group a connection goes to, decided from the
// profile's rules in order. Pure and synchronous; the caller resolves names.

#include "config/profile.hpp"
#include "net/connection_metadata.hpp"

#include <boost/asio/ip/address.hpp>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace clash {

class GeoIpDatabase;
class GeoSiteDatabase;

struct RouteDecision {
  enum class Status {
    matched,       // target names the rule's proxy, group, "DIRECT" or "REJECT"
    needs_ip,      // an IP rule without no-resolve was reached and dst_ip is empty:
                   // resolve host, set dst_ip and call decide again from rule_index
    needs_process, // a PROCESS rule was reached and process_checked is false: look
                   // the program up, set the process fields and call decide again
  };
  Status status = Status::matched;
  std::string_view target;  // valid while the Router lives
  std::size_t rule_index = 0;
};

// Rules of each rule provider by name, as parse_rule_provider yields them
// (their targets are ignored: a RULE-SET rule gives its own).
using RuleSetPayloads = std::map<std::string, std::vector<RuleConfig>, std::less<>>;

class Router {
 public:
  // geoip may be null: GEOIP rules then never match. A RULE-SET rule whose
  // provider has no payload never matches.
  Router(const std::vector<RuleConfig>& rules, std::shared_ptr<const GeoIpDatabase> geoip);
  Router(const std::vector<RuleConfig>& rules, std::shared_ptr<const GeoIpDatabase> geoip,
         const RuleSetPayloads& rule_sets);
  // geosite may be null: GEOSITE rules then never match. The site entries are
  // copied into the router's own matchers, so a decision never reads it.
  Router(const std::vector<RuleConfig>& rules, std::shared_ptr<const GeoIpDatabase> geoip,
         const RuleSetPayloads& rule_sets, const GeoSiteDatabase* geosite);
  ~Router();
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  // Without a matching rule the answer is "DIRECT" with rule_index rules.size().
  // Rules before from_rule are not considered.
  RouteDecision decide(const ConnectionMetadata& meta, std::size_t from_rule = 0) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace clash
