#pragma once

// One rule line: "TYPE,payload,target[,no-resolve]" or "MATCH,target". Rule
// provider lines ("classical" behaviour) have no target.

#include "config/profile.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace clash {

struct RuleParseResult {
  std::optional<RuleConfig> rule;
  std::string error;         // set when the line is refused
  bool unsupported = false;  // a rule type of other cores (PROCESS-NAME, GEOSITE, ...): skipped, not an error
};

RuleParseResult parse_rule(std::string_view line, bool with_target);

// Without the spaces and tabs around it and a line end's '\r' (lines of a
// file written on Windows).
std::string_view trim_rule_text(std::string_view s);

}  // namespace clash
