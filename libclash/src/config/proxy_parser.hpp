#pragma once

// One entry of "proxies": its type's required fields and known values.
// A well-formed node that needs what we lack (a type, transport, plugin or
// cipher we do not serve) comes back as UnsupportedProxy; a broken one throws
// ProfileError naming its line.

#include "config/profile.hpp"

#include <yaml-cpp/yaml.h>

#include <cstddef>
#include <variant>

namespace clash {

using ParsedProxy = std::variant<ProxyConfig, UnsupportedProxy>;

ParsedProxy parse_proxy(const YAML::Node& node, std::size_t max_name_bytes);

}  // namespace clash
