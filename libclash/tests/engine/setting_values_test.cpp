// Mode, log level and bind address read the same from a profile and from
// PATCH /configs: the same values, the same message for any other.
#include "config/profile_parser.hpp"
#include "config/setting_values.hpp"
#include "engine/settings_patch.hpp"

#include <gtest/gtest.h>

namespace clash {
namespace {

// The value as GET /configs names it.
std::string shown(std::string_view key, const Profile& p) {
  if (key == "mode") return std::string(mode_name(p.mode));
  if (key == "log-level") return std::string(log_level_name(p.log_level));
  return p.bind_address;
}

std::string shown(std::string_view key, const SettingsPatch& p) {
  if (key == "mode") return p.mode ? std::string(mode_name(*p.mode)) : "";
  if (key == "log-level") return p.log_level ? std::string(log_level_name(*p.log_level)) : "";
  return p.bind_address.value_or("");
}

TEST(SettingValues, ProfileAndPatchAcceptTheSameValuesWithTheSameMessages) {
  const std::string bad_mode = "unknown \"mode\" (rule, global or direct)";
  const std::string bad_level = "unknown \"log-level\" (silent, error, warning, info or debug)";
  const std::string bad_bind = "\"bind-address\" must be *, localhost or an IP address";
  const struct {
    const char* key;
    const char* value;
    std::string result;  // as shown once accepted, or the refusal
    bool accepted;
  } cases[] = {
      {"mode", "rule", "rule", true},
      {"mode", "Global", "global", true},
      {"mode", "DIRECT", "direct", true},
      {"mode", "script", bad_mode, false},
      {"mode", "", bad_mode, false},
      {"log-level", "silent", "silent", true},
      {"log-level", "warn", "warning", true},
      {"log-level", "Debug", "debug", true},
      {"log-level", "loud", bad_level, false},
      {"bind-address", "*", "*", true},
      {"bind-address", "localhost", "localhost", true},
      {"bind-address", "192.168.1.2", "192.168.1.2", true},
      {"bind-address", "::1", "::1", true},
      {"bind-address", "example.com", bad_bind, false},
      {"bind-address", "", bad_bind, false},
  };
  for (const auto& c : cases) {
    const auto what = std::string(c.key) + ": \"" + c.value + "\"";
    const auto parsed = parse_profile(std::string(c.key) + ": \"" + c.value + "\"\n");
    const auto patched = read_settings_patch(nlohmann::json{{c.key, c.value}});
    if (c.accepted) {
      ASSERT_TRUE(parsed.profile) << what << ": " << parsed.error;
      EXPECT_EQ(shown(c.key, *parsed.profile), c.result) << what;
      ASSERT_TRUE(std::holds_alternative<SettingsPatch>(patched)) << what << ": " << std::get<std::string>(patched);
      EXPECT_EQ(shown(c.key, std::get<SettingsPatch>(patched)), c.result) << what;
    } else {
      EXPECT_FALSE(parsed.profile) << what;
      // The profile's message leads with where the value is.
      EXPECT_TRUE(parsed.error.ends_with(": " + c.result)) << what << ": " << parsed.error;
      ASSERT_TRUE(std::holds_alternative<std::string>(patched)) << what;
      EXPECT_EQ(std::get<std::string>(patched), c.result) << what;
    }
  }
}

TEST(SettingValues, PatchRefusesTheWholeBodyForOneBadMember) {
  const struct {
    const char* name;
    nlohmann::json body;
    std::string error;  // "" when read
  } cases[] = {
      {"ports as numbers and texts", {{"port", 7890}, {"socks-port", "7891"}, {"mixed-port", 0}}, ""},
      {"flags as booleans and texts", {{"allow-lan", true}, {"ipv6", "false"}}, ""},
      {"other members ignored", {{"tun", {{"enable", true}}}, {"dns", 1}}, ""},
      {"port out of range", {{"mode", "global"}, {"port", 65536}}, "\"port\" must be a port number"},
      {"port text with a sign", {{"socks-port", "+1"}}, "\"socks-port\" must be a port number"},
      {"flag as a number", {{"allow-lan", 1}}, "\"allow-lan\" must be true or false"},
      {"mode as a number", {{"mode", 1}}, "\"mode\" must be a text"},
      {"not an object", nlohmann::json::array({1}), "the settings must be a JSON object"},
  };
  for (const auto& c : cases) {
    const auto read = read_settings_patch(c.body);
    if (c.error.empty()) {
      EXPECT_TRUE(std::holds_alternative<SettingsPatch>(read)) << c.name;
    } else {
      ASSERT_TRUE(std::holds_alternative<std::string>(read)) << c.name;
      EXPECT_EQ(std::get<std::string>(read), c.error) << c.name;
    }
  }
  const auto both = std::get<SettingsPatch>(read_settings_patch({{"port", "7890"}, {"ipv6", true}}));
  EXPECT_EQ(both.port, 7890);
  EXPECT_EQ(both.ipv6, true);
  EXPECT_FALSE(both.socks_port || both.mode || both.allow_lan);
}

}  // namespace
}  // namespace clash
