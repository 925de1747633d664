#include "config/rule_parser.hpp"

#include "net/ip_prefix.hpp"
#include "net/port_range.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

namespace clash {

namespace {

constexpr std::array<std::pair<std::string_view, RuleType>, 16> rule_types{{
    {"DOMAIN", RuleType::domain},
    {"DOMAIN-SUFFIX", RuleType::domain_suffix},
    {"DOMAIN-KEYWORD", RuleType::domain_keyword},
    {"IP-CIDR", RuleType::ip_cidr},
    {"IP-CIDR6", RuleType::ip_cidr6},
    {"SRC-IP-CIDR", RuleType::src_ip_cidr},
    {"GEOIP", RuleType::geoip},
    {"GEOSITE", RuleType::geosite},
    {"PROCESS-NAME", RuleType::process_name},
    {"PROCESS-PATH", RuleType::process_path},
    {"DST-PORT", RuleType::dst_port},
    {"SRC-PORT", RuleType::src_port},
    {"RULE-SET", RuleType::rule_set},
    {"MATCH", RuleType::match},
    {"FINAL", RuleType::match},        // the older name of MATCH
    {"DEST-PORT", RuleType::dst_port},  // as rule lists for Surge write it
}};

// Rule types other engines know (Clash variants, and the Surge and Quantumult
// forms rule lists are often written in). A profile using them still loads and
// these rules never match here; anything else is a typo and refuses the profile.
constexpr std::array<std::string_view, 26> foreign_types{
    "PROCESS-NAME-REGEX", "PROCESS-PATH-REGEX", "DOMAIN-REGEX",
    "DOMAIN-WILDCARD", "DOMAIN-SET", "IP-ASN",      "IP-SUFFIX",  "SRC-GEOIP",   "SRC-IP-ASN", "SRC-IP-CIDR6",
    "SRC-IP-SUFFIX", "IN-PORT",       "IN-TYPE",    "IN-USER",    "IN-NAME",     "NETWORK",    "UID",
    "SCRIPT",        "SUB-RULE",      "AND",        "OR",         "NOT",         "USER-AGENT", "URL-REGEX",
    "PROTOCOL",      "IP6-CIDR",
};

std::string upper(std::string_view s) {
  std::string out(s);
  for (auto& c : out) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return out;
}

std::optional<std::string> check_payload(RuleType type, std::string_view payload) {
  switch (type) {
    case RuleType::domain:
    case RuleType::domain_suffix:
    case RuleType::domain_keyword:
      if (payload.find_first_of(" \t/") != std::string_view::npos) {
        return "bad domain";
      }
      return std::nullopt;
    case RuleType::ip_cidr:
    case RuleType::ip_cidr6:
    case RuleType::src_ip_cidr:
      if (!IpPrefix::parse(payload)) {
        return "bad IP network";
      }
      return std::nullopt;
    case RuleType::geosite:
      if (payload.front() == '@' || payload.find_first_of(" \t") != std::string_view::npos) {
        return "bad site code (a code like google, or google@ads)";
      }
      return std::nullopt;
    case RuleType::dst_port:
    case RuleType::src_port:
      if (!parse_port_ranges(payload)) {
        return "bad port (a port, a range like 8000-9000, or several joined by /)";
      }
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

}  // namespace

std::string_view trim_rule_text(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

RuleParseResult parse_rule(std::string_view line, bool with_target) {
  RuleParseResult result;
  // The comma-separated fields, trimmed, one at a time: a rule list is read
  // a hundred thousand rules at a go.
  std::size_t start = 0;
  bool more = true;
  auto next_field = [&]() -> std::optional<std::string_view> {
    if (!more) return std::nullopt;
    const auto comma = line.find(',', start);
    more = comma != std::string_view::npos;
    const auto field = trim_rule_text(line.substr(start, more ? comma - start : std::string_view::npos));
    start = comma + 1;
    return field;
  };
  const auto type_name = upper(*next_field());
  const auto known = std::find_if(rule_types.begin(), rule_types.end(),
                                  [&](const auto& entry) { return entry.first == type_name; });
  if (known == rule_types.end()) {
    if (std::find(foreign_types.begin(), foreign_types.end(), type_name) != foreign_types.end()) {
      result.unsupported = true;
      return result;
    }
    result.error = type_name.empty() ? "missing rule type" : "unknown rule type";
    return result;
  }
  RuleConfig rule;
  rule.type = known->second;
  if (rule.type != RuleType::match) {
    const auto payload = next_field();
    if (!payload || payload->empty()) {
      result.error = "missing value after " + std::string(known->first);
      return result;
    }
    rule.payload = std::string(*payload);
  }
  if (with_target) {
    const auto target = next_field();
    if (!target || target->empty()) {
      result.error = "missing target";
      return result;
    }
    rule.target = std::string(*target);
  }
  while (const auto option = next_field()) {
    if (*option == "no-resolve") {
      // Meaningful for IP rules and RULE-SET; harmless elsewhere.
      rule.no_resolve = true;
    } else {
      result.error = "unexpected field after the target (only \"no-resolve\" may follow)";
      return result;
    }
  }
  if (auto error = check_payload(rule.type, rule.payload)) {
    result.error = std::move(*error);
    return result;
  }
  result.rule = std::move(rule);
  return result;
}

}  // namespace clash
