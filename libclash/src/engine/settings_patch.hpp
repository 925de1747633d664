#pragma once

// The members of a PATCH /configs body that the engine applies; any other
// member (dns, ...) is not settable there and is ignored.

#include "config/profile.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace clash {

struct SettingsPatch {
  std::optional<std::uint16_t> port, socks_port, mixed_port;
  std::optional<Mode> mode;
  std::optional<LogLevel> log_level;
  std::optional<bool> allow_lan, ipv6;
  std::optional<std::string> bind_address;
  // Only TUN's switch: the device's settings come from the profile.
  std::optional<bool> tun_enable;
};

// The patch, or why a member is refused (then nothing of it applies).
// Ports and flags may come as numbers and booleans or as their texts.
std::variant<SettingsPatch, std::string> read_settings_patch(const nlohmann::json& body);

}  // namespace clash
