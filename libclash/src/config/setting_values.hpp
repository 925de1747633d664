#pragma once

// The values of the general settings that both a profile and PATCH /configs
// set, read one way with one message for a value that is none of them.

#include "config/profile.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace clash {

// rule, global, direct in any letter case.
std::optional<Mode> parse_mode(std::string_view text);
std::string_view mode_name(Mode mode);
// silent, error, warning (or warn), info, debug in any letter case.
std::optional<LogLevel> parse_log_level(std::string_view text);
std::string_view log_level_name(LogLevel level);
// *, localhost or an IP address.
bool is_bind_address(std::string_view text);

// Why a value of "mode", "log-level" or "bind-address" is refused.
std::string bad_setting_message(std::string_view key);

}  // namespace clash
