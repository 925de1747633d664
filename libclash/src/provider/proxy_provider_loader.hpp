#pragma once

// Joins the proxy providers' nodes to a profile: reads each provider's file
// from the home directory (an http provider's copy is kept at its path;
// downloading it is the app's job), keeps the nodes its filters let through,
// applies its overrides and appends the nodes to the groups that "use" it.
// A provider that cannot be read adds no nodes, with a warning; its groups
// then hold what else they list, or REJECT when nothing is left.

#include "config/profile.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace clash {

struct LoadedProxyProvider {
  std::string name;
  std::string type;                 // "http" or "file"
  std::vector<std::string> proxies;  // the nodes it gave, left-out ones included, in order
  std::optional<std::filesystem::file_time_type> updated;  // the copy's time; none when there is no copy
  std::string error;  // why its copy gave no nodes; empty when it was read
};

struct ProxyProviderLoadResult {
  Profile profile;  // the profile with the providers' nodes joined
  std::vector<LoadedProxyProvider> providers;
  std::vector<std::string> warnings;
};

ProxyProviderLoadResult load_proxy_providers(const Profile& profile, const std::filesystem::path& home_dir);

// The name of the url-test group that measures a provider's nodes for its health check.
std::string provider_check_name(const std::string& provider);

// The profile's name of a type we run ("ss", "vmess", ...).
std::string_view profile_type_name(ProxyType type);

}  // namespace clash
