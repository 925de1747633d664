#include "provider/proxy_provider_loader.hpp"
#include "provider/proxy_provider_parser.hpp"

#include "config/profile_parser.hpp"
#include "proto/base64.hpp"
#include "support/processes.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace clash {
namespace {

std::vector<std::string> names_of(const ProxyProviderParseResult& r) {
  std::vector<std::string> out;
  for (const auto& n : r.nodes) out.push_back(std::visit([](const auto& v) { return v.name; }, n));
  return out;
}

const std::string two_links =
    "ss://" + base64_encode("aes-128-gcm:p") + "@10.0.0.1:1#a\n"
    "trojan://p@10.0.0.2:443#b\n";

TEST(ProxyProviderFile, ReadsEachFormAndSkipsBrokenNodes) {
  const struct {
    const char* name;
    std::string text;
    std::vector<std::string> nodes;
    const char* warning;  // a fragment of the one warning, or none
    const char* error;
  } cases[] = {
      {"profile form", "proxies:\n  - {name: a, type: direct}\n  - {name: b, type: tuic, server: h, port: 1}\n", {"a", "b"}, nullptr, ""},
      {"profile form with other keys", "port: 7890\nproxies: [{name: a, type: direct}]\nrules: []\n", {"a"}, nullptr, ""},
      {"links", two_links, {"a", "b"}, nullptr, ""},
      {"links with comments and CRLF", "# nodes\r\n\r\n" + two_links, {"a", "b"}, nullptr, ""},
      {"links wrapped in base64", base64_encode(two_links), {"a", "b"}, nullptr, ""},
      {"profile wrapped in base64", base64_encode("proxies: [{name: a, type: direct}]\n"), {"a"}, nullptr, ""},
      {"a broken node", "proxies:\n  - {name: a, type: direct}\n  - {name: b, type: socks5, port: 1}\n", {"a"},
       "line 3, column 5: proxy: \"server\" is missing; the node is skipped", ""},
      {"a broken link", two_links + "vmess://!!\n", {"a", "b"}, "line 3: vmess link: not base64; the node is skipped", ""},
      {"proxies not a list", "proxies: {a: 1}\n", {}, nullptr, "\"proxies\" must be a list"},
      {"bad YAML", "proxies: [a\n", {}, nullptr, "end of sequence flow not found"},
      {"neither form", "hello world\n", {}, nullptr, "neither a \"proxies\" list nor share links"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = parse_proxy_provider(c.text);
    EXPECT_EQ(names_of(r), c.nodes);
    EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
    EXPECT_EQ(r.error.empty(), std::string(c.error).empty()) << r.error;
    if (c.warning) {
      ASSERT_EQ(r.warnings.size(), 1u);
      EXPECT_EQ(r.warnings[0], c.warning);
    } else {
      EXPECT_TRUE(r.warnings.empty()) << r.warnings.front();
    }
  }
}

TEST(ProxyProviderFile, RefusesMoreNodesThanTheBound) {
  std::string links;
  for (int i = 0; i < 4; ++i) links += "trojan://p@h:1#n" + std::to_string(i) + "\n";
  ProxyProviderLimits limits;
  limits.max_nodes = 3;
  const auto r = parse_proxy_provider(links, limits);
  EXPECT_TRUE(r.nodes.empty());
  EXPECT_EQ(r.error, "more than 3 nodes");
}

class ProxyProviderLoad : public testing::Test {
 protected:
  ProxyProviderLoadResult load(const std::string& profile_text) {
    const auto parsed = parse_profile(profile_text);
    EXPECT_TRUE(parsed.profile) << parsed.error;
    return load_proxy_providers(parsed.profile.value_or(Profile{}), dir.path());
  }
  const GroupConfig& group(const ProxyProviderLoadResult& r, const std::string& name) {
    return *std::find_if(r.profile.groups.begin(), r.profile.groups.end(), [&](const auto& g) { return g.name == name; });
  }
  const ProxyConfig* proxy(const ProxyProviderLoadResult& r, const std::string& name) {
    for (const auto& p : r.profile.proxies)
      if (p.name == name) return &p;
    return nullptr;
  }
  test::TempDir dir;
};

const char* const nodes_yaml = R"(proxies:
  - {name: HK 01, type: ss, server: h, port: 1, cipher: aes-128-gcm, password: p}
  - {name: hk 02 expired, type: ss, server: h, port: 1, cipher: aes-128-gcm, password: p}
  - {name: HK 03, type: vmess, server: h, port: 1, uuid: 3c1b3f5e-6a53-4b2b-9d3a-2c9f0e2b7a11}
  - {name: HK 04, type: trojan, server: h, port: 1, password: p}
  - {name: HK 05, type: hysteria2, server: h, port: 1}
  - {name: SG 01, type: ss, server: h, port: 1, cipher: aes-128-gcm, password: p}
  - {name: taken, type: ss, server: h, port: 1, cipher: aes-128-gcm, password: p}
)";

TEST_F(ProxyProviderLoad, FiltersOverridesAndJoinsTheGroupsThatUseIt) {
  std::filesystem::create_directories(dir.path() / "p");
  dir.write("p/hk.yaml", nodes_yaml);
  const auto r = load(R"(
proxies: [{name: taken, type: direct}]
proxy-providers:
  hk:
    type: file
    path: p/hk.yaml
    filter: "(?i)^hk"
    exclude-filter: expired
    exclude-type: VMESS
    override: {udp: true, skip-cert-verify: true, additional-prefix: "[P] ", additional-suffix: " +"}
    health-check: {enable: true, url: "http://cp.example/", interval: 300}
  all: {type: file, path: p/hk.yaml}
proxy-groups:
  - {name: pick, type: select, proxies: [DIRECT], use: [hk]}
  - {name: everything, type: select, use: [hk, all]}
  - {name: own-filter, type: select, proxies: [DIRECT], use: [all], filter: "(?i)^hk", exclude-filter: "0[34]"}
)");
  EXPECT_EQ(group(r, "pick").proxies, (std::vector<std::string>{"DIRECT", "[P] HK 01 +", "[P] HK 04 +"}));
  const auto* hk01 = proxy(r, "[P] HK 01 +");
  ASSERT_NE(hk01, nullptr);
  EXPECT_TRUE(hk01->udp);
  EXPECT_TRUE(proxy(r, "[P] HK 04 +")->skip_cert_verify);
  // The second provider's nodes keep their names, and one named like a proxy of the profile is skipped.
  EXPECT_EQ(group(r, "everything").proxies,
            (std::vector<std::string>{"[P] HK 01 +", "[P] HK 04 +", "HK 01", "hk 02 expired", "HK 03", "HK 04", "SG 01"}));
  // A group's own filters choose among its providers' nodes; its listed members stay.
  EXPECT_EQ(group(r, "own-filter").proxies, (std::vector<std::string>{"DIRECT", "HK 01", "hk 02 expired"}));
  EXPECT_FALSE(proxy(r, "HK 01")->udp);
  ASSERT_EQ(r.warnings.size(), 1u);
  EXPECT_EQ(r.warnings[0], "proxy provider \"all\": node \"taken\" is named like another proxy or group; it is skipped");
  ASSERT_EQ(r.profile.unsupported_proxies.size(), 2u);
  EXPECT_EQ(r.profile.unsupported_proxies[0].name, "[P] HK 05 +");
  EXPECT_EQ(r.profile.unsupported_proxies[0].provider, "hk");
  ASSERT_EQ(r.providers.size(), 2u);
  EXPECT_EQ(r.providers[0].proxies, (std::vector<std::string>{"[P] HK 01 +", "[P] HK 04 +", "[P] HK 05 +"}));
  ASSERT_EQ(r.profile.provider_checks.size(), 1u);
  EXPECT_EQ(r.profile.provider_checks[0].proxies, (std::vector<std::string>{"[P] HK 01 +", "[P] HK 04 +"}));
  EXPECT_EQ(r.profile.provider_checks[0].url, "http://cp.example/");
}

TEST_F(ProxyProviderLoad, AProviderWithoutUsableCopyGivesNoNodes) {
  std::filesystem::create_directories(dir.path() / "p");
  const auto outside = dir.write("../provider_outside_" + std::to_string(::getpid()) + ".yaml", nodes_yaml);
  std::filesystem::create_symlink(outside, dir.path() / "p" / "link.yaml");
  dir.write("p/empty.txt", "hello\n");
  const auto r = load(R"(
proxy-providers:
  remote: {type: http, url: "https://sub.example/x", path: p/not-yet.yaml}
  escape: {type: file, path: p/link.yaml}
  junk: {type: file, path: p/empty.txt}
proxy-groups:
  - {name: g, type: select, use: [remote, escape, junk]}
)");
  std::filesystem::remove(outside);
  EXPECT_TRUE(group(r, "g").proxies.empty());  // built to hold REJECT only
  ASSERT_EQ(r.warnings.size(), 3u);
  EXPECT_EQ(r.warnings[0], "proxy provider \"remote\": no downloaded copy yet; it gives no nodes");
  EXPECT_EQ(r.warnings[1], "proxy provider \"escape\": its path leaves the home directory; it gives no nodes");
  EXPECT_EQ(r.warnings[2], "proxy provider \"junk\": neither a \"proxies\" list nor share links; it gives no nodes");
}

}  // namespace
}  // namespace clash
