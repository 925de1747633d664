#include "engine/settings_patch.hpp"

#include "config/setting_values.hpp"

#include <algorithm>
#include <cctype>

namespace clash {

namespace {

using json = nlohmann::json;

// A port given as a number or a decimal text, 0 to 65535.
std::optional<std::uint16_t> port_value(const json& v) {
  long long n = -1;
  if (v.is_number_integer()) {
    n = v.get<long long>();
  } else if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    if (s.empty() || s.size() > 5 || !std::all_of(s.begin(), s.end(), ::isdigit)) return std::nullopt;
    n = std::stoll(s);
  }
  if (n < 0 || n > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(n);
}

std::optional<bool> bool_value(const json& v) {
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    if (s == "true") return true;
    if (s == "false") return false;
  }
  return std::nullopt;
}

}  // namespace

std::variant<SettingsPatch, std::string> read_settings_patch(const json& body) {
  if (!body.is_object()) return "the settings must be a JSON object";
  SettingsPatch patch;
  for (const auto& [key, value] : body.items()) {
    if (key == "port" || key == "socks-port" || key == "mixed-port") {
      auto port = port_value(value);
      if (!port) return "\"" + key + "\" must be a port number";
      (key == "port" ? patch.port : key == "socks-port" ? patch.socks_port : patch.mixed_port) = *port;
    } else if (key == "mode" || key == "log-level" || key == "bind-address") {
      if (!value.is_string()) return "\"" + key + "\" must be a text";
      const auto& text = value.get_ref<const std::string&>();
      if (key == "mode" ? !(patch.mode = parse_mode(text))
          : key == "log-level" ? !(patch.log_level = parse_log_level(text))
                               : !is_bind_address(text))
        return bad_setting_message(key);
      if (key == "bind-address") patch.bind_address = text;
    } else if (key == "allow-lan" || key == "ipv6") {
      auto b = bool_value(value);
      if (!b) return "\"" + key + "\" must be true or false";
      (key == "allow-lan" ? patch.allow_lan : patch.ipv6) = *b;
    } else if (key == "tun") {
      if (!value.is_object()) return "\"tun\" must be an object";
      if (value.contains("enable") && !(patch.tun_enable = bool_value(value["enable"])))
        return "\"tun.enable\" must be true or false";
    }
  }
  return patch;
}

}  // namespace clash
