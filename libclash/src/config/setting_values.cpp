#include "config/setting_values.hpp"

#include "net/ascii_case.hpp"

#include <boost/asio/ip/address.hpp>

#include <algorithm>
#include <cctype>

namespace clash {

std::optional<Mode> parse_mode(std::string_view text) {
  const auto m = ascii_lower(text);
  if (m == "rule") return Mode::rule;
  if (m == "global") return Mode::global;
  if (m == "direct") return Mode::direct;
  return std::nullopt;
}

std::string_view mode_name(Mode mode) {
  switch (mode) {
    case Mode::global: return "global";
    case Mode::direct: return "direct";
    case Mode::rule: break;
  }
  return "rule";
}

std::optional<LogLevel> parse_log_level(std::string_view text) {
  const auto l = ascii_lower(text);
  if (l == "silent") return LogLevel::silent;
  if (l == "error") return LogLevel::error;
  if (l == "warning" || l == "warn") return LogLevel::warning;
  if (l == "info") return LogLevel::info;
  if (l == "debug") return LogLevel::debug;
  return std::nullopt;
}

std::string_view log_level_name(LogLevel level) {
  switch (level) {
    case LogLevel::silent: return "silent";
    case LogLevel::error: return "error";
    case LogLevel::warning: return "warning";
    case LogLevel::info: return "info";
    case LogLevel::debug: return "debug";
  }
  return "info";
}

bool is_bind_address(std::string_view text) {
  if (text == "*" || text == "localhost") return true;
  boost::system::error_code ec;
  boost::asio::ip::make_address(std::string(text), ec);
  return !ec;
}

std::string bad_setting_message(std::string_view key) {
  if (key == "mode") return "unknown \"mode\" (rule, global or direct)";
  if (key == "log-level") return "unknown \"log-level\" (silent, error, warning, info or debug)";
  if (key == "bind-address") return "\"bind-address\" must be *, localhost or an IP address";
  return "\"" + std::string(key) + "\" has an unknown value";
}

}  // namespace clash
