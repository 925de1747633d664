#include "route/router.hpp"

#include "config/rule_parser.hpp"
#include "route/geoip_database.hpp"
#include "test_mmdb.hpp"

#include <gtest/gtest.h>

using namespace clash;
namespace ip = boost::asio::ip;

namespace {

std::vector<RuleConfig> rules_of(std::initializer_list<const char*> lines, bool with_target = true) {
  std::vector<RuleConfig> rules;
  for (const auto* line : lines) {
    auto parsed = parse_rule(line, with_target);
    EXPECT_TRUE(parsed.rule) << line << ": " << parsed.error;
    rules.push_back(*parsed.rule);
  }
  return rules;
}

struct Case {
  const char* name;
  const char* host;
  const char* dst_ip;  // "" for none
  std::uint16_t dst_port;
  const char* src_ip;
  std::uint16_t src_port;
  std::size_t from;
  RouteDecision::Status status;
  const char* target;  // when matched
  std::size_t index;
};

constexpr auto matched = RouteDecision::Status::matched;
constexpr auto needs_ip = RouteDecision::Status::needs_ip;

void check(const Router& router, const Case& c) {
  SCOPED_TRACE(c.name);
  ConnectionMetadata meta;
  meta.host = c.host;
  if (*c.dst_ip) {
    meta.dst_ip = ip::make_address(c.dst_ip);
  }
  meta.dst_port = c.dst_port;
  meta.src_ip = ip::make_address(c.src_ip);
  meta.src_port = c.src_port;
  const auto d = router.decide(meta, c.from);
  EXPECT_EQ(d.status, c.status);
  EXPECT_EQ(d.rule_index, c.index);
  if (c.status == matched) {
    EXPECT_EQ(d.target, c.target);
  }
}

TEST(Router, TakesTheFirstMatchingRuleAcrossTypes) {
  const Router router(rules_of({
                          "DOMAIN,ads.example.com,REJECT",        // 0
                          "DOMAIN-SUFFIX,example.com,Proxy",      // 1
                          "IP-CIDR,10.0.0.0/8,LAN,no-resolve",    // 2
                          "DOMAIN-KEYWORD,tracker,REJECT",        // 3
                          "IP-CIDR,1.0.0.0/24,Resolved",          // 4
                          "SRC-IP-CIDR,192.168.50.0/24,Src",      // 5
                          "DST-PORT,22,SSH",                      // 6
                          "SRC-PORT,5000-5100,SrcPort",           // 7
                          "GEOIP,AU,Geo",                         // 8: no database, never matches
                          "IP-CIDR6,2001:db8::/32,V6,no-resolve", // 9
                          "MATCH,Final",                          // 10
                      }),
                      nullptr);
  const Case cases[] = {
      {"exact domain, any case, trailing dot", "ADS.Example.COM.", "", 443, "127.0.0.1", 1, 0, matched, "REJECT", 0},
      {"suffix", "www.example.com", "", 443, "127.0.0.1", 1, 0, matched, "Proxy", 1},
      {"keyword before port rule", "x.tracker.net", "", 22, "127.0.0.1", 1, 0, matched, "REJECT", 3},
      {"unknown name reaches an IP rule", "foo.net", "", 443, "127.0.0.1", 1, 0, needs_ip, "", 4},
      {"resolved, from that rule", "foo.net", "1.0.0.5", 443, "127.0.0.1", 1, 4, matched, "Resolved", 4},
      {"resolved, earlier IP rule skipped", "foo.net", "10.1.1.1", 443, "127.0.0.1", 1, 4, matched, "Final", 10},
      {"name with known address", "foo.net", "10.1.1.1", 443, "127.0.0.1", 1, 0, matched, "LAN", 2},
      {"client gave an IP", "", "10.0.0.1", 443, "127.0.0.1", 1, 0, matched, "LAN", 2},
      {"literal address in host", "10.0.0.1", "", 443, "127.0.0.1", 1, 0, matched, "LAN", 2},
      {"source network", "", "8.8.8.8", 443, "192.168.50.9", 1, 0, matched, "Src", 5},
      {"destination port", "", "8.8.8.8", 22, "127.0.0.1", 1, 0, matched, "SSH", 6},
      {"source port", "", "8.8.8.8", 443, "127.0.0.1", 5050, 0, matched, "SrcPort", 7},
      {"IPv6", "", "2001:db8::1", 443, "::1", 1, 0, matched, "V6", 9},
      {"fallthrough", "", "8.8.8.8", 443, "127.0.0.1", 1, 0, matched, "Final", 10},
      {"from past the end", "www.example.com", "", 443, "127.0.0.1", 1, 11, matched, "DIRECT", 11},
  };
  for (const auto& c : cases) {
    check(router, c);
  }
}

TEST(Router, ReadsSuffixesWithALeadingDotAndIgnoresOverlongHosts) {
  const Router router(rules_of({"DOMAIN-SUFFIX,.example.com,Dot", "DOMAIN-SUFFIX,+.example.org,Plus",
                                "DOMAIN-KEYWORD,a,Keyword", "MATCH,Final"}),
                      nullptr);
  std::string overlong;
  for (int i = 0; i < 20'000; ++i) {
    overlong += "a.";
  }
  overlong += "example.com";
  const Case cases[] = {
      {"leading dot", "www.example.com", "", 443, "127.0.0.1", 1, 0, matched, "Dot", 0},
      {"leading dot, the name itself", "example.com", "", 443, "127.0.0.1", 1, 0, matched, "Dot", 0},
      {"leading plus", "example.org", "", 443, "127.0.0.1", 1, 0, matched, "Plus", 1},
      {"longer than any DNS name", overlong.c_str(), "", 443, "127.0.0.1", 1, 0, matched, "Final", 3},
  };
  for (const auto& c : cases) {
    check(router, c);
  }
}

TEST(Router, NoResolveRulesNeverAskForAnAddress) {
  const Router router(rules_of({"IP-CIDR,10.0.0.0/8,LAN,no-resolve", "GEOIP,CN,DIRECT", "DOMAIN,a.com,A"}), nullptr);
  ConnectionMetadata failed;
  failed.host = "b.com";
  failed.unresolvable = true;
  const Router resolving(rules_of({"IP-CIDR,10.0.0.0/8,LAN", "GEOIP,CN,DIRECT", "MATCH,Final"}), nullptr);
  EXPECT_EQ(resolving.decide(failed).target, "Final");  // a failed lookup matches no IP rule

  const Case cases[] = {
      {"no resolution wanted", "b.com", "", 80, "127.0.0.1", 1, 0, matched, "DIRECT", 3},
      {"domain rule after no-resolve", "a.com", "", 80, "127.0.0.1", 1, 0, matched, "A", 2},
  };
  for (const auto& c : cases) {
    check(router, c);
  }
  const Router empty({}, nullptr);
  check(empty, {"no rules", "a.com", "", 80, "127.0.0.1", 1, 0, matched, "DIRECT", 0});
}

TEST(Router, ExpandsRuleSetsAtTheirPlace) {
  RuleSetPayloads payloads;
  payloads["ads"] = rules_of({"DOMAIN-SUFFIX,doubleclick.net", "IP-CIDR,6.6.6.0/24"}, false);
  payloads["cn"] = rules_of({"IP-CIDR,1.2.0.0/16", "DOMAIN-KEYWORD,baidu"}, false);
  const Router router(rules_of({"DOMAIN,first.com,First", "RULE-SET,ads,REJECT", "RULE-SET,cn,DIRECT,no-resolve",
                                "RULE-SET,missing,Nowhere", "MATCH,Final"}),
                      nullptr, payloads);
  const Case cases[] = {
      {"domain in set", "ad.doubleclick.net", "", 443, "127.0.0.1", 1, 0, matched, "REJECT", 1},
      {"IP rule in set wants resolution", "foo.net", "", 443, "127.0.0.1", 1, 0, needs_ip, "", 1},
      {"resolved into the second set", "foo.net", "1.2.3.4", 443, "127.0.0.1", 1, 1, matched, "DIRECT", 2},
      {"keyword in set", "www.baidu.com", "", 443, "127.0.0.1", 1, 0, needs_ip, "", 1},
      {"keyword after resolution", "www.baidu.com", "8.8.8.8", 443, "127.0.0.1", 1, 1, matched, "DIRECT", 2},
      {"set without payload never matches", "foo.net", "8.8.8.8", 443, "127.0.0.1", 1, 1, matched, "Final", 4},
      {"rule before the sets", "first.com", "", 443, "127.0.0.1", 1, 0, matched, "First", 0},
  };
  for (const auto& c : cases) {
    check(router, c);
  }
}

TEST(Router, MatchesGeoIpWithADatabase) {
  const auto path = make_test_mmdb("router-geoip", {"1.0.0.0/24=top:AU", "2.0.0.0/8=maxmind:FR", "2400:cb00::/32=top:JP"});
  ASSERT_FALSE(path.empty());
  const auto db = GeoIpDatabase::open(path);
  ASSERT_TRUE(db);
  const auto rules = rules_of({"GEOIP,AU,Au", "GEOIP,fr,Fr,no-resolve", "GEOIP,JP,Jp", "MATCH,Final"});
  const Router router(rules, db);
  const Case cases[] = {
      {"top-level code", "", "1.0.0.1", 443, "127.0.0.1", 1, 0, matched, "Au", 0},
      {"MaxMind layout, lower-case rule", "", "2.1.1.1", 443, "127.0.0.1", 1, 0, matched, "Fr", 1},
      {"IPv6", "", "2400:cb00::1", 443, "127.0.0.1", 1, 0, matched, "Jp", 2},
      {"not in database", "", "9.9.9.9", 443, "127.0.0.1", 1, 0, matched, "Final", 3},
      {"name needs an address", "foo.net", "", 443, "127.0.0.1", 1, 0, needs_ip, "", 0},
      {"resolved", "foo.net", "2.2.2.2", 443, "127.0.0.1", 1, 0, matched, "Fr", 1},
  };
  for (const auto& c : cases) {
    check(router, c);
  }
  // Without a database GEOIP never matches, so nothing is resolved for it.
  const Router blind(rules, nullptr);
  check(blind, {"no database", "foo.net", "", 443, "127.0.0.1", 1, 0, matched, "Final", 3});
  std::filesystem::remove(path);
}

}  // namespace

namespace {

TEST(Router, ProcessRulesAskForTheProgramOnlyWhereOneCouldWin) {
  const Router router(rules_of({
                          "DOMAIN,early.com,Early",          // 0
                          "PROCESS-NAME,curl,Curl",          // 1
                          "IP-CIDR,10.0.0.0/8,Lan",          // 2
                          "PROCESS-PATH,/usr/bin/wget,Wget", // 3
                          "MATCH,Final",                     // 4
                      }),
                      nullptr);
  constexpr auto needs_process = RouteDecision::Status::needs_process;
  const struct {
    const char* name;
    const char* host;
    const char* dst_ip;
    bool checked;
    const char* process_name;
    const char* process_path;
    std::size_t from;
    RouteDecision::Status status;
    const char* target;
    std::size_t index;
  } cases[] = {
      {"an earlier rule decides: no lookup", "early.com", "", false, "", "", 0, matched, "Early", 0},
      {"lookup wanted at the first process rule", "foo.net", "", false, "", "", 0, needs_process, "", 1},
      {"lookup wanted before an IP rule", "", "10.1.1.1", false, "", "", 0, needs_process, "", 1},
      {"by name", "foo.net", "", true, "curl", "/usr/bin/curl", 0, matched, "Curl", 1},
      {"name is exact", "foo.net", "8.8.8.8", true, "curl2", "/usr/bin/curl2", 0, matched, "Final", 4},
      {"by path, after resolving", "foo.net", "", true, "wget", "/usr/bin/wget", 0, needs_ip, "", 2},
      {"by path", "foo.net", "8.8.8.8", true, "wget", "/usr/bin/wget", 0, matched, "Wget", 3},
      {"path is exact", "", "8.8.8.8", true, "wget", "/opt/usr/bin/wget", 0, matched, "Final", 4},
      {"failed lookup matches nothing", "", "8.8.8.8", true, "", "", 0, matched, "Final", 4},
      {"from after the IP rule", "", "10.1.1.1", false, "", "", 3, needs_process, "", 3},
      {"from past every process rule", "", "8.8.8.8", false, "", "", 4, matched, "Final", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectionMetadata meta;
    meta.host = c.host;
    if (*c.dst_ip) {
      meta.dst_ip = ip::make_address(c.dst_ip);
    }
    meta.process_checked = c.checked;
    meta.process_name = c.process_name;
    meta.process_path = c.process_path;
    const auto d = router.decide(meta, c.from);
    EXPECT_EQ(d.status, c.status);
    EXPECT_EQ(d.rule_index, c.index);
    if (c.status == matched) {
      EXPECT_EQ(d.target, c.target);
    }
  }
}

}  // namespace
