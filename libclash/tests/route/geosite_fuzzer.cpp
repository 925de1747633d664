// libFuzzer target: any bytes as GeoSite.dat. An accepted file's codes feed
// GEOSITE rules (regexes included) and a few decisions; nothing may crash.
#include "config/rule_parser.hpp"
#include "route/geosite_database.hpp"
#include "route/router.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string error;
  const auto db = clash::GeoSiteDatabase::parse({reinterpret_cast<const char*>(data), size}, error);
  if (!db) return 0;
  std::vector<clash::RuleConfig> rules;
  for (const char* code : {"google", "cn", "a", "google@ads", "cn@cn"}) {
    clash::RuleConfig rule;
    rule.type = clash::RuleType::geosite;
    rule.payload = code;
    rule.target = "X";
    rules.push_back(rule);
  }
  const clash::Router router(rules, nullptr, {}, db.get());
  for (const char* host : {"google.com", "www.a", "a", "xn--fiqs8s.cn", "ads12.example.org"}) {
    clash::ConnectionMetadata meta;
    meta.host = host;
    (void)router.decide(meta);
  }
  return 0;
}
