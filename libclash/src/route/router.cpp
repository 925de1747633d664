#include "route/router.hpp"

#include "route/cidr_matcher.hpp"
#include "route/domain_matcher.hpp"
#include "route/geoip_database.hpp"
#include "route/geosite_database.hpp"
#include "route/keyword_matcher.hpp"
#include "route/port_matcher.hpp"

#include <boost/system/error_code.hpp>

#include <re2/re2.h>
#include <re2/set.h>

#include <algorithm>
#include <unordered_map>

namespace clash {

namespace {

const std::string direct_target = "DIRECT";
constexpr std::size_t max_domain_length = 255;

// Only digits and dots (IPv4) or any colon (IPv6) can be a literal address.
bool may_be_literal(std::string_view host) {
  return host.find(':') != std::string_view::npos ||
         std::all_of(host.begin(), host.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

bool is_normalized(std::string_view host) {
  return (host.empty() || host.back() != '.') &&
         std::none_of(host.begin(), host.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

}  // namespace

struct Router::Impl {
  std::vector<std::string> targets;
  DomainMatcher domains;
  KeywordMatcher keywords;
  CidrMatcher dst_cidr;
  CidrMatcher src_cidr;
  PortMatcher dst_ports;
  PortMatcher src_ports;
  std::unordered_map<std::string, std::vector<RuleIndex>> geoip_rules;  // by country code
  RuleIndex first_geoip = no_rule;
  RuleIndex last_geoip = 0;
  std::vector<RuleIndex> matches;
  std::vector<RuleIndex> resolve_points;  // IP rules that want the name resolved
  std::shared_ptr<const GeoIpDatabase> geoip;
  const GeoSiteDatabase* geosite = nullptr;  // only while building
  // GEOSITE regex entries in one set: a host is scanned once however many
  // there are. pattern_rules maps a pattern's number to its rule.
  std::unique_ptr<re2::RE2::Set> patterns;
  std::vector<RuleIndex> pattern_rules;
  std::unordered_map<std::string, std::vector<RuleIndex>> process_names;
  std::unordered_map<std::string, std::vector<RuleIndex>> process_paths;
  std::vector<RuleIndex> process_points;  // rules that need the program looked up

  // Adds one rule's condition under index; RULE-SET payload rules come here
  // with the RULE-SET's index.
  void add(const RuleConfig& rule, RuleIndex index, const RuleSetPayloads& rule_sets) {
    switch (rule.type) {
      case RuleType::domain:
        domains.add_exact(normalize_domain(rule.payload), index);
        break;
      case RuleType::domain_suffix: {
        // ".example.com" and "+.example.com" are meant as "example.com".
        std::string_view suffix = rule.payload;
        if (suffix.starts_with("+.")) {
          suffix.remove_prefix(2);
        } else if (suffix.starts_with(".")) {
          suffix.remove_prefix(1);
        }
        domains.add_suffix(normalize_domain(suffix), index);
        break;
      }
      case RuleType::domain_keyword:
        keywords.add(normalize_domain(rule.payload), index);
        break;
      case RuleType::ip_cidr:
      case RuleType::ip_cidr6:
        if (const auto prefix = IpPrefix::parse(rule.payload)) {
          dst_cidr.add(*prefix, index);
          want_resolve(rule, index);
        }
        break;
      case RuleType::src_ip_cidr:
        if (const auto prefix = IpPrefix::parse(rule.payload)) {
          src_cidr.add(*prefix, index);
        }
        break;
      case RuleType::geoip:
        if (geoip) {
          auto& list = geoip_rules[normalize_country(rule.payload)];
          list.push_back(index);
          first_geoip = std::min(first_geoip, index);
          last_geoip = std::max(last_geoip, index);
          want_resolve(rule, index);
        }
        break;
      case RuleType::geosite:
        if (geosite) {
          add_site(GeoSiteSelector::parse(rule.payload), index);
        }
        break;
      case RuleType::process_name:
        add_process(process_names[rule.payload], index);
        break;
      case RuleType::process_path:
        add_process(process_paths[rule.payload], index);
        break;
      case RuleType::dst_port:
        if (const auto ranges = parse_port_ranges(rule.payload)) {
          dst_ports.add(*ranges, index);
        }
        break;
      case RuleType::src_port:
        if (const auto ranges = parse_port_ranges(rule.payload)) {
          src_ports.add(*ranges, index);
        }
        break;
      case RuleType::rule_set:
        if (const auto it = rule_sets.find(rule.payload); it != rule_sets.end()) {
          for (const auto& inner : it->second) {
            if (inner.type == RuleType::rule_set || inner.type == RuleType::match) {
              continue;
            }
            if (rule.no_resolve && !inner.no_resolve) {
              auto quiet = inner;
              quiet.no_resolve = true;
              add(quiet, index, rule_sets);
            } else {
              add(inner, index, rule_sets);
            }
          }
        }
        break;
      case RuleType::match:
        matches.push_back(index);
        break;
    }
  }

  void add_site(const GeoSiteSelector& selector, RuleIndex index) {
    for (const auto* entry : geosite->select(selector)) {
      switch (entry->kind) {
        case GeoSiteEntry::Kind::plain:
          keywords.add(entry->value, index);
          break;
        case GeoSiteEntry::Kind::domain:
          domains.add_suffix(entry->value, index);
          break;
        case GeoSiteEntry::Kind::full:
          domains.add_exact(entry->value, index);
          break;
        case GeoSiteEntry::Kind::regex:
          add_pattern(entry->value, index);
          break;
      }
    }
  }

  void add_process(std::vector<RuleIndex>& list, RuleIndex index) {
    if (list.empty() || list.back() != index) {
      list.push_back(index);
    }
    if (process_points.empty() || process_points.back() != index) {
      process_points.push_back(index);
    }
  }

  void add_pattern(const std::string& regex, RuleIndex index) {
    if (!patterns) {
      re2::RE2::Options options;
      options.set_case_sensitive(false);
      options.set_log_errors(false);
      options.set_max_mem(64 << 20);
      patterns = std::make_unique<re2::RE2::Set>(options, re2::RE2::UNANCHORED);
    }
    // A pattern that does not compile never matches.
    if (patterns->Add(regex, nullptr) >= 0) {
      pattern_rules.push_back(index);
    }
  }

  void build_patterns() {
    if (patterns && (pattern_rules.empty() || !patterns->Compile())) {
      patterns.reset();
    }
  }

  RuleIndex match_pattern(std::string_view host, RuleIndex from, RuleIndex best) const {
    if (pattern_rules.front() >= best || pattern_rules.back() < from) {
      return no_rule;
    }
    std::vector<int> hits;  // allocates only when something matched
    if (!patterns->Match(re2::StringPiece(host.data(), host.size()), &hits)) {
      return no_rule;
    }
    RuleIndex found = no_rule;
    for (const auto hit : hits) {
      const auto index = pattern_rules[static_cast<std::size_t>(hit)];
      if (index >= from) {
        found = std::min(found, index);
      }
    }
    return found;
  }

  static RuleIndex lookup(const std::unordered_map<std::string, std::vector<RuleIndex>>& table,
                          const std::string& key, RuleIndex from) {
    const auto it = key.empty() ? table.end() : table.find(key);
    return it == table.end() ? no_rule : first_at_or_after(it->second, from);
  }

  void want_resolve(const RuleConfig& rule, RuleIndex index) {
    if (!rule.no_resolve && (resolve_points.empty() || resolve_points.back() != index)) {
      resolve_points.push_back(index);
    }
  }

  static std::string normalize_country(std::string_view code) {
    std::string out(code);
    for (auto& c : out) {
      if (c >= 'a' && c <= 'z') {
        c = static_cast<char>(c - 'a' + 'A');
      }
    }
    return out;
  }

  RuleIndex match_geoip(const boost::asio::ip::address& ip, RuleIndex from, RuleIndex best) const {
    if (first_geoip == no_rule || geoip_rules.empty()) {
      return no_rule;
    }
    // The lookup is the costly part: skip it when no GEOIP rule could win.
    if (first_geoip >= best || last_geoip < from) {
      return no_rule;
    }
    const auto code = geoip->country(ip);
    if (!code) {
      return no_rule;
    }
    const auto it = geoip_rules.find(*code);
    return it == geoip_rules.end() ? no_rule : first_at_or_after(it->second, from);
  }
};

Router::Router(const std::vector<RuleConfig>& rules, std::shared_ptr<const GeoIpDatabase> geoip)
    : Router(rules, std::move(geoip), RuleSetPayloads{}) {}

Router::Router(const std::vector<RuleConfig>& rules, std::shared_ptr<const GeoIpDatabase> geoip,
               const RuleSetPayloads& rule_sets)
    : Router(rules, std::move(geoip), rule_sets, nullptr) {}

Router::Router(const std::vector<RuleConfig>& rules, std::shared_ptr<const GeoIpDatabase> geoip,
               const RuleSetPayloads& rule_sets, const GeoSiteDatabase* geosite)
    : impl_(std::make_unique<Impl>()) {
  impl_->geoip = std::move(geoip);
  impl_->geosite = geosite;
  impl_->targets.reserve(rules.size());
  for (std::size_t i = 0; i < rules.size(); ++i) {
    impl_->targets.push_back(rules[i].target);
    impl_->add(rules[i], static_cast<RuleIndex>(i), rule_sets);
  }
  impl_->geosite = nullptr;
  impl_->build_patterns();
  impl_->keywords.build();
  impl_->dst_cidr.build();
  impl_->src_cidr.build();
  impl_->dst_ports.build();
  impl_->src_ports.build();
}

Router::~Router() = default;

RouteDecision Router::decide(const ConnectionMetadata& meta, std::size_t from_rule) const {
  const auto& m = *impl_;
  const auto rule_count = m.targets.size();
  if (from_rule >= rule_count) {
    return RouteDecision{RouteDecision::Status::matched, direct_target, rule_count};
  }
  const auto from = static_cast<RuleIndex>(from_rule);

  std::string normalized;
  std::string_view host = meta.host;
  if (!is_normalized(host)) {
    normalized = normalize_domain(host);
    host = normalized;
  }
  std::optional<boost::asio::ip::address> dst_ip = meta.dst_ip;
  if (!host.empty() && may_be_literal(host)) {
    // A literal address in the host field is an address, never a domain.
    boost::system::error_code ec;
    const auto literal = boost::asio::ip::make_address(std::string(host), ec);
    if (!ec) {
      host = {};
      if (!dst_ip) {
        dst_ip = literal;
      }
    }
  }

  RuleIndex best = first_at_or_after(m.matches, from);
  // No DNS name is longer; a longer host (from a hostile client) would only make
  // the suffix walk quadratic.
  if (!host.empty() && host.size() <= max_domain_length) {
    best = std::min(best, m.domains.match(host, from));
    if (!m.keywords.empty()) {
      best = std::min(best, m.keywords.match(host, from));
    }
    if (m.patterns) {
      best = std::min(best, m.match_pattern(host, from, best));
    }
  }
  if (meta.process_checked) {
    best = std::min(best, Impl::lookup(m.process_names, meta.process_name, from));
    best = std::min(best, Impl::lookup(m.process_paths, meta.process_path, from));
  }
  // Looking the program up costs more than any match: only when a PROCESS rule could still win.
  const auto process_at = meta.process_checked ? no_rule : first_at_or_after(m.process_points, from);
  best = std::min(best, m.dst_ports.match(meta.dst_port, from));
  best = std::min(best, m.src_ports.match(meta.src_port, from));
  if (!m.src_cidr.empty()) {
    best = std::min(best, m.src_cidr.match(meta.src_ip, from));
  }
  if (dst_ip) {
    best = std::min(best, m.dst_cidr.match(*dst_ip, from));
    best = std::min(best, m.match_geoip(*dst_ip, from, best));
  } else if (!host.empty() && !meta.unresolvable) {
    const auto resolve_at = first_at_or_after(m.resolve_points, from);
    if (resolve_at < best && resolve_at < process_at) {
      return RouteDecision{RouteDecision::Status::needs_ip, {}, resolve_at};
    }
  }
  if (process_at < best) {
    return RouteDecision{RouteDecision::Status::needs_process, {}, process_at};
  }
  if (best == no_rule) {
    return RouteDecision{RouteDecision::Status::matched, direct_target, rule_count};
  }
  return RouteDecision{RouteDecision::Status::matched, m.targets[best], best};
}

}  // namespace clash
