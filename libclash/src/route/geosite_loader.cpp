#include "route/geosite_loader.hpp"

#include <set>

namespace clash {

namespace {

template <typename Visit>
void each_geosite_rule(const std::vector<RuleConfig>& rules, const RuleSetPayloads& rule_sets, Visit visit) {
  for (const auto& rule : rules) {
    if (rule.type == RuleType::geosite) {
      visit(rule);
    } else if (rule.type == RuleType::rule_set) {
      if (const auto it = rule_sets.find(rule.payload); it != rule_sets.end()) {
        for (const auto& inner : it->second) {
          if (inner.type == RuleType::geosite) {
            visit(inner);
          }
        }
      }
    }
  }
}

}  // namespace

bool uses_geosite(const std::vector<RuleConfig>& rules, const RuleSetPayloads& rule_sets) {
  bool used = false;
  each_geosite_rule(rules, rule_sets, [&](const RuleConfig&) { used = true; });
  return used;
}

GeoSiteLoadResult load_geosite(const std::vector<RuleConfig>& rules, const RuleSetPayloads& rule_sets,
                               const std::filesystem::path& home_dir) {
  GeoSiteLoadResult result;
  if (!uses_geosite(rules, rule_sets)) {
    return result;
  }
  std::string error;
  result.database = home_dir.empty() ? nullptr : GeoSiteDatabase::open(home_dir / geosite_file_name, error);
  if (!result.database) {
    result.warnings.push_back(std::string("no site lists (") + geosite_file_name + "): GEOSITE rules are skipped" +
                              (error.empty() ? "" : ": " + error));
    return result;
  }
  std::set<std::string> missing;
  each_geosite_rule(rules, rule_sets, [&](const RuleConfig& rule) {
    const auto code = GeoSiteSelector::parse(rule.payload).code;
    if (!result.database->has(code)) {
      missing.insert(code);
    }
  });
  for (const auto& code : missing) {
    result.warnings.push_back("site code \"" + code + "\" is not in " + geosite_file_name +
                              ": its GEOSITE rules never match");
  }
  return result;
}

}  // namespace clash
