#pragma once

// One entry of "proxies": its type's required fields and known values.
// Throws ProfileError naming the proxy.

#include "config/profile.hpp"

#include <yaml-cpp/yaml.h>

#include <cstddef>

namespace clash {

ProxyConfig parse_proxy(const YAML::Node& node, std::size_t max_name_bytes);

}  // namespace clash
