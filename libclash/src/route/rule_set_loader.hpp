#pragma once

// Reads the rule providers' files from the home directory into the payloads
// the Router takes. A "file" provider reads its path; an "http" provider reads
// the copy kept at its path, when there is one (fetching is the caller's job).
// Paths stay inside the home directory, symbolic links included. A provider
// that cannot be read is left out with a warning: its RULE-SET rules then
// never match.

#include "config/profile.hpp"
#include "route/router.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace clash {

struct RuleSetLoadResult {
  RuleSetPayloads payloads;
  std::vector<std::string> warnings;
};

RuleSetLoadResult load_rule_sets(const std::vector<RuleProviderConfig>& providers,
                                 const std::filesystem::path& home_dir);

}  // namespace clash
