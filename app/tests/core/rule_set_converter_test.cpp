#include "core/profile_writer.hpp"
#include "core/rule_set_converter.hpp"
#include "core/yaml_reader.hpp"
#include "tests/support/yaml_json.hpp"

#include <gtest/gtest.h>

#include "qt_print.hpp"

namespace tavro {
namespace {

using json = nlohmann::ordered_json;

struct ExpandCase {
  const char* name;
  const char* behavior;
  QStringList entries;
  QStringList rule;  // fields of the RULE-SET rule
  QStringList expected;
};

class RuleExpansionTest : public testing::TestWithParam<ExpandCase> {};

TEST_P(RuleExpansionTest, Expands) {
  const auto& c = GetParam();
  const auto lines = RuleSetConverter::expand_payload(QString::fromLatin1(c.behavior), c.entries);
  ASSERT_TRUE(lines);
  const auto rules = RuleSetConverter::expand_rule(c.rule, *lines);
  ASSERT_TRUE(rules);
  EXPECT_EQ(*rules, c.expected);
}

const QStringList to_proxy{"RULE-SET", "p", "Proxy"};
const QStringList to_proxy_no_resolve{"RULE-SET", "p", "Proxy", "no-resolve"};

INSTANTIATE_TEST_SUITE_P(
    Behaviours, RuleExpansionTest,
    testing::Values(
        ExpandCase{"domain", "domain", {"+.google.com", ".youtube.com", "example.org"}, to_proxy,
                   {"DOMAIN-SUFFIX,google.com,Proxy", "DOMAIN-SUFFIX,youtube.com,Proxy", "DOMAIN,example.org,Proxy"}},
        ExpandCase{"ipcidr", "ipcidr", {"1.0.0.0/8", "2001:db8::/32"}, to_proxy,
                   {"IP-CIDR,1.0.0.0/8,Proxy", "IP-CIDR6,2001:db8::/32,Proxy"}},
        ExpandCase{"ipcidr_no_resolve_last", "ipcidr", {"10.0.0.0/8"}, to_proxy_no_resolve,
                   {"IP-CIDR,10.0.0.0/8,Proxy,no-resolve"}},
        ExpandCase{"domain_ignores_no_resolve", "domain", {"+.a.com"}, to_proxy_no_resolve,
                   {"DOMAIN-SUFFIX,a.com,Proxy"}},
        ExpandCase{"classical_policy_before_no_resolve",
                   "classical",
                   {"DOMAIN-KEYWORD,ads", "IP-CIDR,192.168.0.0/16,no-resolve", "GEOIP,CN"},
                   to_proxy,
                   {"DOMAIN-KEYWORD,ads,Proxy", "IP-CIDR,192.168.0.0/16,Proxy,no-resolve", "GEOIP,CN,Proxy"}},
        ExpandCase{"classical_bare_prefixes",
                   "classical",
                   {"10.0.0.0/8", "1.2.3.0/24", "fd00::/8"},
                   to_proxy,
                   {"IP-CIDR,10.0.0.0/8,Proxy", "IP-CIDR,1.2.3.0/24,Proxy", "IP-CIDR6,fd00::/8,Proxy"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RuleExpansion, RefusesUnknownBehaviourAndShortFirstField) {
  EXPECT_FALSE(RuleSetConverter::expand_payload(QStringLiteral("bogus"), {QStringLiteral("x")}));
  EXPECT_FALSE(RuleSetConverter::expand_rule(to_proxy, {QStringLiteral("X,y")}));
}

TEST(RulePayload, ReadsYamlPayloadAndTextLines) {
  EXPECT_EQ(RuleSetConverter::parse_payload(QStringLiteral("payload:\n  - '+.a.com'\n  - b.com\n")),
            (QStringList{"+.a.com", "b.com"}));
  EXPECT_EQ(RuleSetConverter::parse_payload(QStringLiteral("# comment\n+.a.com\n\n  b.com  \n")),
            (QStringList{"+.a.com", "b.com"}));
}

const char* profile_with_providers = R"(mixed-port: 7896
rule-providers:
  ads:
    type: http
    behavior: domain
    url: http://127.0.0.1/ads.yaml
  lan:
    type: file
    behavior: ipcidr
    path: ./lan.yaml
proxies: []
rules:
  - DOMAIN-SUFFIX,example.com,DIRECT
  - RULE-SET,ads,REJECT
  - RULE-SET,lan,DIRECT,no-resolve
  - " RULE-SET,ads,REJECT"
  - DOMAIN,x.com,
  - MATCH,DIRECT
)";

QString convert(const PayloadTable& payloads, const char* profile, QString* error = nullptr) {
  const auto doc = YamlReader::read(QString::fromUtf8(profile));
  if (!doc) return QStringLiteral("<not yaml>");
  const auto out = RuleSetConverter(payloads).convert(*doc, error);
  return out ? ProfileWriter().write(*out) : QString();
}

TEST(RuleSetConversion, WithoutPayloadsDropsRuleSetAndEmptyFieldRules) {
  EXPECT_EQ(convert({}, profile_with_providers).toStdString(),
            "mixed-port: 7896\n"
            "rule-providers: \n"
            "  ads: \n    type: 'http'\n    behavior: 'domain'\n    url: 'http://127.0.0.1/ads.yaml'\n"
            "  lan: \n    type: 'file'\n    behavior: 'ipcidr'\n    path: './lan.yaml'\n"
            "proxies: []\n"
            "rules: \n"
            "  - 'DOMAIN-SUFFIX,example.com,DIRECT'\n"
            "  - ' RULE-SET,ads,REJECT'\n"
            "  - 'MATCH,DIRECT'\n");
}

TEST(RuleSetConversion, ExpandsEachProviderInPlace) {
  const PayloadTable payloads{{"ads", {"DOMAIN-SUFFIX,ads.net"}}, {"lan", {"IP-CIDR,10.0.0.0/8"}}};
  const auto back = YamlJson::parse(convert(payloads, profile_with_providers));
  ASSERT_TRUE(back);
  EXPECT_EQ((*back)["rules"], json::parse(R"(["DOMAIN-SUFFIX,example.com,DIRECT","DOMAIN-SUFFIX,ads.net,REJECT",
      "IP-CIDR,10.0.0.0/8,DIRECT,no-resolve"," RULE-SET,ads,REJECT","MATCH,DIRECT"])"));
}

TEST(RuleSetConversion, FailsOnMalformedProfiles) {
  const char* cases[] = {
      "rule-providers: {}\nrules:\n  - RULE-SET,ads\n",  // no policy
      "rule-providers: {}\nrules: 3\n",                   // rules not a list
      "rule-providers: {}\n",                             // no rules
      "rule-providers: {}\nrules:\n  - [a]\n",            // a rule that is not a text
  };
  for (const char* profile : cases) {
    QString error;
    EXPECT_TRUE(convert({}, profile, &error).isEmpty()) << profile;
    EXPECT_FALSE(error.isEmpty()) << profile;
  }
}

}  // namespace
}  // namespace tavro
