#include "config/rule_provider_parser.hpp"

#include <gtest/gtest.h>

using namespace clash;

namespace {

TEST(RuleProviderParser, ExpandsEachBehaviour) {
  const struct {
    const char* name;
    const char* text;
    const char* behavior;
    const char* format;
    std::vector<std::pair<RuleType, std::string>> rules;
  } cases[] = {
      {"domain",
       "payload:\n  - example.com\n  - '+.google.com'\n  - '.ads.net'\n  - '*.cdn.org'\n  - 'a*b.com'\n",
       "domain",
       "yaml",
       {{RuleType::domain, "example.com"},
        {RuleType::domain_suffix, "google.com"},
        {RuleType::domain_suffix, "ads.net"},
        {RuleType::domain_suffix, "cdn.org"}}},
      {"ipcidr", "payload: [10.0.0.0/8, '2001:db8::/32']", "ipcidr", "yaml",
       {{RuleType::ip_cidr, "10.0.0.0/8"}, {RuleType::ip_cidr6, "2001:db8::/32"}}},
      {"classical",
       "payload:\n  - DOMAIN-SUFFIX,example.com\n  - IP-CIDR,1.0.0.0/8,no-resolve\n  - PROCESS-NAME-REGEX,curl\n",
       "classical",
       "yaml",
       {{RuleType::domain_suffix, "example.com"}, {RuleType::ip_cidr, "1.0.0.0/8"}}},
      {"text", "# comment\nexample.com\n\n+.example.org\r\n", "domain", "text",
       {{RuleType::domain, "example.com"}, {RuleType::domain_suffix, "example.org"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = parse_rule_provider(c.text, c.behavior, c.format);
    ASSERT_TRUE(r.rules) << r.error;
    ASSERT_EQ(r.rules->size(), c.rules.size());
    for (std::size_t i = 0; i < c.rules.size(); ++i) {
      EXPECT_EQ((*r.rules)[i].type, c.rules[i].first);
      EXPECT_EQ((*r.rules)[i].payload, c.rules[i].second);
    }
  }
  const auto classical = parse_rule_provider("payload: ['IP-CIDR,1.0.0.0/8,no-resolve']", "classical");
  ASSERT_TRUE(classical.rules);
  EXPECT_TRUE(classical.rules->front().no_resolve);
}

TEST(RuleProviderParser, RefusesBadFiles) {
  const struct {
    const char* name;
    const char* text;
    const char* behavior;
    const char* error;
  } cases[] = {
      {"no payload", "rules: []", "domain", "no \"payload\" list"},
      {"bad cidr", "payload:\n  - 10.0.0.0/8\n  - not-an-ip\n", "ipcidr", "line 3: bad IP network \"not-an-ip\""},
      {"bad classical", "payload: ['DOMAIN']", "classical", "missing value"},
      {"syntax", "payload: [a,\n", "domain", "line"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = parse_rule_provider(c.text, c.behavior);
    EXPECT_FALSE(r.rules);
    EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
  }
}

}  // namespace
