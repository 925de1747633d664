#include "config/rule_provider_parser.hpp"

#include "config/rule_parser.hpp"
#include "config/yaml_bounds.hpp"
#include "net/ip_prefix.hpp"

#include <yaml-cpp/yaml.h>

#include <sstream>

namespace clash {

namespace {

constexpr std::size_t max_bytes = 16u << 20;

// One entry; an error text when it is refused, "" when it is taken or skipped.
std::string add_entry(std::string_view entry, std::string_view behavior, std::vector<RuleConfig>& out) {
  RuleConfig rule;
  if (behavior == "domain") {
    if (entry.starts_with("+.") || entry.starts_with("*.")) {
      rule.type = RuleType::domain_suffix;
      entry.remove_prefix(2);
    } else if (entry.starts_with(".")) {
      rule.type = RuleType::domain_suffix;
      entry.remove_prefix(1);
    } else {
      rule.type = RuleType::domain;
    }
    if (entry.empty() || entry.find_first_of("*/ ") != std::string_view::npos) {
      return {};  // wildcards inside a name are not ours: skip rather than refuse the set
    }
    rule.payload = std::string(entry);
  } else if (behavior == "ipcidr") {
    const auto prefix = IpPrefix::parse(entry);
    if (!prefix) {
      return "bad IP network \"" + std::string(entry) + "\"";
    }
    rule.type = prefix->v4 ? RuleType::ip_cidr : RuleType::ip_cidr6;
    rule.payload = std::string(entry);
  } else if (behavior == "classical") {
    auto parsed = parse_rule(entry, false);
    if (parsed.unsupported) {
      return {};
    }
    if (!parsed.rule) {
      std::string error = "\"";
      error.append(entry).append("\": ").append(parsed.error);
      return error;
    }
    rule = std::move(*parsed.rule);
  } else {
    return "unknown behavior \"" + std::string(behavior) + "\"";
  }
  out.push_back(std::move(rule));
  return {};
}

}  // namespace

RuleProviderParseResult parse_rule_provider(std::string_view text, std::string_view behavior,
                                            std::string_view format) {
  RuleProviderParseResult result;
  if (text.size() > max_bytes) {
    result.error = "the rule provider is larger than 16 MiB";
    return result;
  }
  std::vector<RuleConfig> rules;
  auto take = [&](std::string_view entry, int line) {
    entry = trim_rule_text(entry);
    if (entry.empty()) {
      return true;
    }
    if (rules.size() >= max_rule_provider_entries) {
      result.error = "more than " + std::to_string(max_rule_provider_entries) + " entries";
      return false;
    }
    if (auto error = add_entry(entry, behavior, rules); !error.empty()) {
      result.error = "line " + std::to_string(line) + ": " + error;
      return false;
    }
    return true;
  };

  if (format == "text") {
    std::istringstream in{std::string(text)};
    std::string line;
    for (int n = 1; std::getline(in, line); ++n) {
      if (const auto t = trim_rule_text(line); t.empty() || t.front() == '#') {
        continue;
      }
      if (!take(line, n)) {
        return result;
      }
    }
    result.rules = std::move(rules);
    return result;
  }

  const std::string copy(text);
  YamlBounds bounds;
  bounds.max_entries = max_rule_provider_entries;
  if (auto error = check_yaml_bounds(copy, bounds)) {
    result.error = std::move(*error);
    return result;
  }
  try {
    const auto root = YAML::Load(copy);
    const auto payload = root.IsMap() ? root["payload"] : YAML::Node();
    if (!payload.IsDefined() || !payload.IsSequence()) {
      result.error = "no \"payload\" list";
      return result;
    }
    for (const auto& item : payload) {
      if (!item.IsScalar()) {
        result.error = "line " + std::to_string(item.Mark().line + 1) + ": entries must be texts";
        return result;
      }
      if (!take(item.Scalar(), item.Mark().line + 1)) {
        return result;
      }
    }
  } catch (const YAML::Exception& e) {
    result.error = "line " + std::to_string(e.mark.line + 1) + ", column " + std::to_string(e.mark.column + 1) +
                   ": " + e.msg;
    return result;
  }
  result.rules = std::move(rules);
  return result;
}

}  // namespace clash
