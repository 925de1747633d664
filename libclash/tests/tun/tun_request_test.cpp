/*
 * Checks the text form in which a TUN request is passed: key=value lines closed by an empty line.
 * parse_tun_request returns either a TunRequest or a reason as a string, so the tests first ask
 * which of the two they hold. Accepted texts are read field by field and encoded again, while a
 * table of bad texts must each give a reason. The last test covers TunPrefix, the address type
 * that requests use.
 */
#include "proto/tun_request.hpp"

#include <gtest/gtest.h>

#include <string>

namespace clash {
namespace {

// The keys stand in the order encode_tun_request writes them, because the first test compares the
// whole text and not just the values.
const std::string kValid =
    "name=tavro0\naddress=198.18.0.1/30\naddress6=fdfe:dcba:9876::1/126\nmtu=1500\nauto-route=true\n"
    "exclude=203.0.113.9/32\nexclude=2001:db8::/32\n\n";

TEST(TunRequest, EncodedRequestParsesBackUnchanged) {
  const auto parsed = parse_tun_request(kValid);
  ASSERT_TRUE(std::holds_alternative<TunRequest>(parsed)) << std::get<std::string>(parsed);
  const auto& request = std::get<TunRequest>(parsed);
  EXPECT_EQ(request.name, "tavro0");
  EXPECT_EQ(request.address4.text(), "198.18.0.1/30");
  ASSERT_TRUE(request.address6);
  EXPECT_EQ(request.mtu, 1500);
  EXPECT_TRUE(request.auto_route);
  ASSERT_EQ(request.excludes.size(), 2u);
  EXPECT_EQ(encode_tun_request(request), kValid);
}

TEST(TunRequest, OffloadIsAskedForByName) {
  TunRequest request;
  EXPECT_FALSE(std::get<TunRequest>(parse_tun_request(encode_tun_request(request))).offload);
  request.offload = true;
  // Searched for with a newline on both sides, so it must be a whole line and not part of another
  // one.
  const auto text = encode_tun_request(request);
  EXPECT_NE(text.find("\noffload=true\n"), std::string::npos) << text;
  EXPECT_TRUE(std::get<TunRequest>(parse_tun_request(text)).offload);
  EXPECT_FALSE(std::get<TunRequest>(parse_tun_request("offload=false\n\n")).offload);
}

TEST(TunRequest, ExcludesAreStoredAsNetworks) {
  const auto parsed = parse_tun_request("exclude=10.1.2.3/8\n\n");
  ASSERT_TRUE(std::holds_alternative<TunRequest>(parsed));
  EXPECT_EQ(std::get<TunRequest>(parsed).excludes.at(0).text(), "10.0.0.0/8");
}

struct Refused {
  const char* name;
  std::string text;
};

class TunRequestRefuses : public ::testing::TestWithParam<Refused> {};

TEST_P(TunRequestRefuses, WithAReason) {
  const auto parsed = parse_tun_request(GetParam().text);
  ASSERT_TRUE(std::holds_alternative<std::string>(parsed));
  EXPECT_FALSE(std::get<std::string>(parsed).empty());
}

// The loop runs up to and including the limit, which gives one exclude too many. Dividing by 250
// keeps the last number below 250 and the lines distinct: i = 251 gives 10.0.1.1.
std::string many_excludes() {
  std::string text;
  for (std::size_t i = 0; i <= kTunMaxExcludes; ++i) text += "exclude=10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250) + "\n";
  return text + "\n";
}

// Several cases sit right at a limit: the long name has 16 letters where Linux allows 15, and the
// oversized text is one byte above the maximum. An MTU of 1000 is below the 1280 that IPv6
// requires.
INSTANTIATE_TEST_SUITE_P(
    Cases, TunRequestRefuses,
    ::testing::Values(Refused{"NameTooLong", "name=abcdefghijklmnop\n\n"},
                      Refused{"NameWithSlash", "name=../eth0\n\n"},
                      Refused{"NameLikeAnOption", "name=-help\n\n"},
                      Refused{"NameEmpty", "name=\n\n"},
                      Refused{"NameWithSpace", "name=tun 0\n\n"},
                      Refused{"AddressNotIp", "address=example.com/30\n\n"},
                      Refused{"AddressIsTheNetwork", "address=198.18.0.0/30\n\n"},
                      Refused{"AddressWithoutPeerRoom", "address=198.18.0.1/31\n\n"},
                      Refused{"AddressIsIpv6", "address=fd00::1/126\n\n"},
                      Refused{"Address6IsIpv4", "address6=198.18.0.1/30\n\n"},
                      Refused{"PrefixNotANumber", "address=198.18.0.1/3x\n\n"},
                      Refused{"MtuTooSmall", "mtu=100\n\n"},
                      Refused{"MtuTooLarge", "mtu=70000\n\n"},
                      Refused{"MtuNegative", "mtu=-1\n\n"},
                      Refused{"Ipv6WithSmallMtu", "address6=fd00::1/126\nmtu=1000\n\n"},
                      Refused{"AutoRouteNotBoolean", "auto-route=yes\n\n"},
                      Refused{"OffloadNotBoolean", "offload=1\n\n"},
                      Refused{"ExcludeEverything", "exclude=0.0.0.0/0\n\n"},
                      Refused{"TooManyExcludes", many_excludes()},
                      Refused{"UnknownKey", "table=main\n\n"},
                      Refused{"RepeatedKey", "mtu=1500\nmtu=1400\n\n"},
                      Refused{"LineWithoutEquals", "auto-route\n\n"},
                      Refused{"NoEndLine", "mtu=1500\n"},
                      Refused{"UnterminatedLine", "mtu=1500"},
                      Refused{"DataAfterEnd", "mtu=1500\n\nmtu=1400\n"},
                      Refused{"Oversized", std::string(kTunRequestMaxBytes + 1, '\n')}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TunPrefix, OverlapIsBySharedNetwork) {
  const auto tun = *TunPrefix::parse("198.18.0.1/30");
  EXPECT_TRUE(tun.overlaps(*TunPrefix::parse("198.18.0.2/32")));
  EXPECT_TRUE(tun.overlaps(*TunPrefix::parse("198.16.0.1/12")));
  EXPECT_FALSE(tun.overlaps(*TunPrefix::parse("198.18.0.5/30")));
  EXPECT_FALSE(tun.overlaps(*TunPrefix::parse("::/0")));
}

}  // namespace
}  // namespace clash
