#include "route/rule_set_loader.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

using namespace clash;
namespace fs = std::filesystem;

namespace {

class RuleSetLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("rule_set_loader_" + std::to_string(::getpid()));
    home_ = root_ / "home";
    fs::create_directories(home_ / "ruleset");
  }
  void TearDown() override { fs::remove_all(root_); }
  void write(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

  fs::path root_;
  fs::path home_;
};

RuleProviderConfig provider(const char* name, const char* type, const char* behavior, const char* path,
                            const char* format = "yaml") {
  RuleProviderConfig p;
  p.name = name;
  p.type = type;
  p.behavior = behavior;
  p.path = path;
  p.format = format;
  return p;
}

TEST_F(RuleSetLoaderTest, LoadsProvidersInsideTheHomeDirectoryOnly) {
  write(home_ / "ruleset/ads.yaml", "payload: ['+.doubleclick.net', ads.example.com]\n");
  write(home_ / "ruleset/cn.txt", "1.0.0.0/8\n# comment\n2400:cb00::/32\n");
  write(home_ / "ruleset/bad.yaml", "payload: [not-an-ip]\n");
  write(root_ / "outside.yaml", "payload: [x.com]\n");
  fs::create_symlink(root_ / "outside.yaml", home_ / "ruleset/link.yaml");

  const auto r = load_rule_sets(
      {
          provider("ads", "file", "domain", "./ruleset/ads.yaml"),
          provider("cn", "http", "ipcidr", "ruleset/cn.txt", "text"),  // the cached copy
          provider("later", "http", "domain", ""),                      // not fetched yet: no warning
          provider("missing", "file", "domain", "ruleset/missing.yaml"),
          provider("bad", "file", "ipcidr", "ruleset/bad.yaml"),
          provider("link", "file", "domain", "ruleset/link.yaml"),
      },
      home_);
  ASSERT_EQ(r.payloads.size(), 2u);
  EXPECT_EQ(r.payloads.at("ads").size(), 2u);
  ASSERT_EQ(r.payloads.at("cn").size(), 2u);
  EXPECT_EQ(r.payloads.at("cn")[1].type, RuleType::ip_cidr6);

  ASSERT_EQ(r.warnings.size(), 3u);
  EXPECT_NE(r.warnings[0].find("\"missing\": cannot read"), std::string::npos) << r.warnings[0];
  EXPECT_NE(r.warnings[1].find("\"bad\": bad.yaml: line 1: bad IP network"), std::string::npos) << r.warnings[1];
  EXPECT_NE(r.warnings[2].find("\"link\": path leaves the home directory"), std::string::npos) << r.warnings[2];

  // The payloads drive the router at the RULE-SET's place.
  RuleConfig rule;
  rule.type = RuleType::rule_set;
  rule.payload = "ads";
  rule.target = "REJECT";
  const Router router({rule}, nullptr, r.payloads);
  ConnectionMetadata meta;
  meta.host = "stats.doubleclick.net";
  EXPECT_EQ(router.decide(meta).target, "REJECT");
}

}  // namespace
