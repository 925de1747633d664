#pragma once

// Reads GeoSite.dat from the home directory for a profile whose rules (or
// rule sets) use GEOSITE. A missing or unreadable file, or a site code the
// file lacks, gives one warning each: those rules then never match.

#include "config/profile.hpp"
#include "route/geosite_database.hpp"
#include "route/router.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace clash {

inline constexpr const char* geosite_file_name = "GeoSite.dat";

struct GeoSiteLoadResult {
  std::shared_ptr<const GeoSiteDatabase> database;  // null when no rule needs it or it cannot be read
  std::vector<std::string> warnings;
};

bool uses_geosite(const std::vector<RuleConfig>& rules, const RuleSetPayloads& rule_sets);

GeoSiteLoadResult load_geosite(const std::vector<RuleConfig>& rules, const RuleSetPayloads& rule_sets,
                               const std::filesystem::path& home_dir);

}  // namespace clash
