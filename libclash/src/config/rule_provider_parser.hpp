#pragma once

// The rules of one rule provider file, expanded by its behaviour into plain
// rules for the router (targets left empty: the RULE-SET rule gives them).
//   domain:    "example.com" exact; "+.example.com", ".example.com" and
//              "*.example.com" as DOMAIN-SUFFIX (the last two also match the
//              name itself, a deliberate widening)
//   ipcidr:    "10.0.0.0/8", "2001:db8::/32"
//   classical: rule lines without target ("DOMAIN-SUFFIX,example.com")
// format "yaml" reads a "payload" list, "text" one entry per line ("#" comments).

#include "config/profile.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace clash {

struct RuleProviderParseResult {
  std::optional<std::vector<RuleConfig>> rules;
  std::string error;
};

inline constexpr std::size_t max_rule_provider_entries = 500'000;

RuleProviderParseResult parse_rule_provider(std::string_view text, std::string_view behavior,
                                            std::string_view format = "yaml");

}  // namespace clash
