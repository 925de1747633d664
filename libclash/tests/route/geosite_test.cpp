#include "config/rule_parser.hpp"
#include "route/geosite_database.hpp"
#include "route/geosite_loader.hpp"
#include "route/router.hpp"
#include "test_geosite.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

using namespace clash;

namespace {

using geosite::Domain;

std::vector<RuleConfig> rules_of(std::initializer_list<const char*> lines, bool with_target = true) {
  std::vector<RuleConfig> rules;
  for (const auto* line : lines) {
    auto parsed = parse_rule(line, with_target);
    EXPECT_TRUE(parsed.rule) << line << ": " << parsed.error;
    rules.push_back(*parsed.rule);
  }
  return rules;
}

std::shared_ptr<const GeoSiteDatabase> sample_database() {
  std::string error;
  auto db = GeoSiteDatabase::parse(test::make_geosite({
                                       {"GOOGLE",
                                        {{Domain::DOMAIN, "Google.com"},
                                         {Domain::FULL, "www.gstatic.com"},
                                         {Domain::PLAIN, "youtube"},
                                         {Domain::REGEX, "^ads[0-9]+\\.example\\.org$"},
                                         {Domain::DOMAIN, "doubleclick.net", {"ads"}},
                                         {Domain::FULL, "ads.google.cn", {"ads", "cn"}}}},
                                       {"cn", {{Domain::DOMAIN, "baidu.com"}}},
                                   }),
                                   error);
  EXPECT_TRUE(db) << error;
  return db;
}

std::filesystem::path fresh_dir(const std::string& name) {
  const auto dir = std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

TEST(GeoSite, MatchesEveryEntryKindAndAttributeSelectors) {
  const auto db = sample_database();
  ASSERT_TRUE(db);
  const Router router(rules_of({"GEOSITE,google@ads@cn,AdsCn", "GEOSITE,google@ads,Ads", "GEOSITE,Google,Google",
                                "GEOSITE,CN,Cn", "MATCH,Final"}),
                      nullptr, {}, db.get());
  const struct {
    const char* name;
    const char* host;
    const char* target;
  } cases[] = {
      {"domain entry: the name itself, any case", "GOOGLE.com", "Google"},
      {"domain entry: a subdomain", "mail.google.com", "Google"},
      {"domain entry: not a longer name", "notgoogle.com", "Final"},
      {"full entry: exactly", "www.gstatic.com", "Google"},
      {"full entry: not a subdomain", "a.www.gstatic.com", "Final"},
      {"plain entry: a keyword", "m.youtube-nocookie.net", "Google"},
      {"regex entry", "ads12.example.org", "Google"},
      {"regex entry: no match", "ads.example.org", "Final"},
      {"attribute selects tagged entries first", "ad.doubleclick.net", "Ads"},
      {"two attributes: entries carrying both", "ads.google.cn", "AdsCn"},
      {"second code, lower case in the file", "www.baidu.com", "Cn"},
      {"literal address is never a site", "127.0.0.1", "Final"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectionMetadata meta;
    meta.host = c.host;
    const auto d = router.decide(meta);
    EXPECT_EQ(d.status, RouteDecision::Status::matched);
    EXPECT_EQ(d.target, c.target);
  }
  // A selector whose attribute no entry carries matches nothing.
  const Router none(rules_of({"GEOSITE,google@nosuch,X", "MATCH,Final"}), nullptr, {}, db.get());
  ConnectionMetadata meta;
  meta.host = "google.com";
  EXPECT_EQ(none.decide(meta).target, "Final");
}

TEST(GeoSite, RuleSetsAndRuleParsing) {
  const auto db = sample_database();
  ASSERT_TRUE(db);
  RuleSetPayloads sets;
  sets["sites"] = rules_of({"GEOSITE,cn"}, false);
  const auto rules = rules_of({"RULE-SET,sites,Set", "MATCH,Final"});
  const Router router(rules, nullptr, sets, db.get());
  ConnectionMetadata meta;
  meta.host = "baidu.com";
  EXPECT_EQ(router.decide(meta).target, "Set");
  EXPECT_TRUE(uses_geosite(rules, sets));
  EXPECT_FALSE(uses_geosite(rules, {}));

  for (const auto* bad : {"GEOSITE,@ads,X", "GEOSITE,goo gle,X", "GEOSITE,,X"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_rule(bad, true).rule);
  }
  const auto selector = GeoSiteSelector::parse("Google@Ads@@cn");
  EXPECT_EQ(selector.code, "google");
  EXPECT_EQ(selector.attributes, (std::vector<std::string>{"ads", "cn"}));
}

TEST(GeoSite, MissingOrBrokenFileIsOneWarningAndNoMatch) {
  const auto home = fresh_dir("geosite-home");
  const auto rules = rules_of({"GEOSITE,google,Google", "GEOSITE,cn,Cn", "DOMAIN,x.com,X", "MATCH,Final"});

  auto missing = load_geosite(rules, {}, home);
  EXPECT_FALSE(missing.database);
  ASSERT_EQ(missing.warnings.size(), 1u);
  EXPECT_NE(missing.warnings[0].find("GeoSite.dat"), std::string::npos) << missing.warnings[0];
  const Router blind(rules, nullptr, {}, missing.database.get());
  ConnectionMetadata meta;
  meta.host = "google.com";
  EXPECT_EQ(blind.decide(meta).target, "Final");

  // No GEOSITE rule: the file is neither read nor missed.
  EXPECT_TRUE(load_geosite(rules_of({"MATCH,Final"}), {}, home).warnings.empty());

  std::ofstream(home / "GeoSite.dat", std::ios::binary) << "\xff\xff\xff not a site list";
  auto broken = load_geosite(rules, {}, home);
  EXPECT_FALSE(broken.database);
  EXPECT_EQ(broken.warnings.size(), 1u);

  std::ofstream(home / "GeoSite.dat", std::ios::binary | std::ios::trunc)
      << test::make_geosite({{"GOOGLE", {{Domain::DOMAIN, "google.com"}}}});
  auto loaded = load_geosite(rules, {}, home);
  ASSERT_TRUE(loaded.database);
  ASSERT_EQ(loaded.warnings.size(), 1u);  // "cn" is not in the file
  EXPECT_NE(loaded.warnings[0].find("\"cn\""), std::string::npos) << loaded.warnings[0];
  std::filesystem::remove_all(home);
}

}  // namespace
