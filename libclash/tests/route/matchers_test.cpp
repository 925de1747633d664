#include "route/cidr_matcher.hpp"
#include "route/domain_matcher.hpp"
#include "route/keyword_matcher.hpp"
#include "route/port_matcher.hpp"

#include <gtest/gtest.h>

using namespace clash;
namespace ip = boost::asio::ip;

namespace {

TEST(DomainMatcher, MatchesExactNamesAndLabelSuffixes) {
  DomainMatcher m;
  m.add_exact("ad.example.com", 0);
  m.add_suffix("example.com", 1);
  m.add_suffix("com", 2);
  m.add_exact("ad.example.com", 3);
  m.add_suffix("le.org", 4);
  const struct {
    const char* host;
    RuleIndex from;
    RuleIndex expected;
  } cases[] = {
      {"ad.example.com", 0, 0},
      {"ad.example.com", 1, 1},
      {"ad.example.com", 2, 2},
      {"ad.example.com", 3, 3},
      {"example.com", 0, 1},
      {"a.b.example.com", 0, 1},
      {"notexample.com", 0, 2},  // only whole labels make a suffix
      {"google.org", 0, no_rule},
      {"le.org", 0, 4},
      {"example.net", 0, no_rule},
      {"", 0, no_rule},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(m.match(c.host, c.from), c.expected);
  }
  EXPECT_EQ(normalize_domain("WWW.Example.COM."), "www.example.com");
}

TEST(KeywordMatcher, FindsTheFirstRuleWhoseKeywordOccurs) {
  KeywordMatcher m;
  const char* keywords[] = {"google", "goo", "oogle", "ads", "he", "she", "hers", "gle"};
  for (RuleIndex i = 0; i < std::size(keywords); ++i) {
    m.add(keywords[i], i);
  }
  m.build();
  const struct {
    const char* host;
    RuleIndex from;
    RuleIndex expected;
  } cases[] = {
      {"www.google.com", 0, 0},
      {"www.google.com", 1, 1},
      {"www.google.com", 2, 2},
      {"www.google.com", 3, 7},  // only the suffix-linked "gle" remains
      {"mygoo.net", 0, 1},
      {"ushers.org", 0, 4},  // "he", "she", "hers" all end inside
      {"ushers.org", 5, 5},
      {"ushers.org", 6, 6},
      {"bads.io", 0, 3},
      {"example.com", 0, no_rule},
      {"", 0, no_rule},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.host) + " from " + std::to_string(c.from));
    EXPECT_EQ(m.match(c.host, c.from), c.expected);
  }
}

TEST(CidrMatcher, MatchesLongestAndShortestPrefixesByRuleOrder) {
  CidrMatcher m;
  const char* prefixes[] = {"10.1.0.0/16", "10.0.0.0/8", "0.0.0.0/0", "2001:db8::/32", "::/0", "192.168.1.7"};
  for (RuleIndex i = 0; i < std::size(prefixes); ++i) {
    m.add(*IpPrefix::parse(prefixes[i]), i);
  }
  m.build();
  const struct {
    const char* address;
    RuleIndex from;
    RuleIndex expected;
  } cases[] = {
      {"10.1.2.3", 0, 0},   {"10.1.2.3", 1, 1}, {"10.2.0.1", 0, 1},
      {"8.8.8.8", 0, 2},    {"8.8.8.8", 3, no_rule},
      {"::ffff:10.1.0.1", 0, 0},  // IPv4-mapped counts as IPv4
      {"2001:db8::1", 0, 3}, {"2001:db9::1", 0, 4},
      {"192.168.1.7", 3, 5}, {"192.168.1.8", 3, no_rule},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.address) + " from " + std::to_string(c.from));
    EXPECT_EQ(m.match(ip::make_address(c.address), c.from), c.expected);
  }
  for (const char* bad : {"10.0.0.0/33", "::/129", "10.0.0/8", "x", "10.0.0.0/", "10.0.0.0/8x"}) {
    EXPECT_FALSE(IpPrefix::parse(bad)) << bad;
  }
}

TEST(PortMatcher, ParsesAndMatchesPortsAndRanges) {
  PortMatcher m;
  m.add(*parse_port_ranges("443"), 0);
  m.add(*parse_port_ranges("80/8000-9000"), 1);
  m.add(*parse_port_ranges("1-65535"), 2);
  m.build();
  const struct {
    std::uint16_t port;
    RuleIndex from;
    RuleIndex expected;
  } cases[] = {{443, 0, 0}, {443, 1, 2}, {80, 0, 1}, {8500, 0, 1}, {9001, 0, 2}, {0, 0, no_rule}, {65535, 0, 2},
               {8000, 2, 2}, {8000, 3, no_rule}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.port) + " from " + std::to_string(c.from));
    EXPECT_EQ(m.match(c.port, c.from), c.expected);
  }
  for (const char* bad : {"", "x", "70000", "90-80", "80/", "-1", "1-"}) {
    EXPECT_FALSE(parse_port_ranges(bad)) << bad;
  }
}

}  // namespace
