#pragma once

// Reads and validates a YAML profile. The one check behind is_config_valid,
// PUT /configs and start-up: a profile either comes back whole and consistent
// (every group member and rule target exists, no group cycles) or not at all,
// with an error naming the line and column or the proxy, group or rule.

#include "config/profile.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace clash {

struct ProfileParseResult {
  std::optional<Profile> profile;
  std::string error;
  std::vector<std::string> warnings;  // nodes left out, rules skipped, providers unused
};

// Bounds on untrusted input; each one exceeded is an error, never a crash.
struct ProfileLimits {
  std::size_t max_bytes = 16u << 20;
  int max_depth = 64;
  std::uint64_t max_nodes = 4'000'000;  // after alias expansion
  std::uint64_t max_merge_visits = 10'000;  // see YamlBounds
  std::size_t max_value_bytes = 1u << 20;
  std::size_t max_name_bytes = 1024;
  std::size_t max_proxies = 10'000;
  std::size_t max_groups = 5'000;
  std::size_t max_rules = 200'000;
  std::size_t max_rule_providers = 1'000;
  std::size_t max_proxy_providers = 1'000;
};

ProfileParseResult parse_profile(std::string_view yaml_text, const ProfileLimits& limits = {});
ProfileParseResult load_profile_file(const std::filesystem::path& path, const ProfileLimits& limits = {});

// Names a profile may not give a proxy or group: the built-in targets.
bool is_builtin_target(std::string_view name);  // "DIRECT", "REJECT", "REJECT-DROP"

}  // namespace clash
