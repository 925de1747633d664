#include "tun/default_route.hpp"

#include <gtest/gtest.h>

namespace clash {
namespace {

const std::string header = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

TEST(DefaultRoute, PicksTheUsableDefaultWithTheLowestMetric) {
  const struct {
    const char* name;
    std::string table;
    const char* expected;
  } cases[] = {
      {"one default", header + "eth0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n", "eth0"},
      {"lowest metric wins",
       header + "wlan0\t00000000\t010200C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
                "eth0\t00000000\t010200C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
       "eth0"},
      {"the TUN device itself is skipped",
       header + "tavro0\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n"
                "eth0\t00000000\t010200C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
       "eth0"},
      {"a network route is no default", header + "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n", ""},
      {"a route that is down", header + "eth0\t00000000\t010200C0\t0002\t0\t0\t0\t00000000\t0\t0\t0\n", ""},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(default_route_interface(c.table, "tavro0"), c.expected) << c.name;
}

TEST(DefaultRoute, FindsAUsableIpv6Default) {
  const std::string zeros(32, '0');
  const auto line = [&](const std::string& destination, const char* length, const char* flags, const char* device) {
    return destination + " " + length + " " + zeros + " 00 " + zeros + " 00000400 00000001 00000000 " + flags + " " +
           device + "\n";
  };
  const struct {
    const char* name;
    std::string table;
    bool found;
  } cases[] = {
      {"a default", line(zeros, "00", "00000003", "eth0"), true},
      {"only a network", line("20010db8000000000000000000000000", "40", "00000001", "eth0"), false},
      {"unreachable default on lo", line(zeros, "00", "00200200", "lo"), false},
      {"a rejecting default", line(zeros, "00", "00000201", "eth0"), false},
      {"the TUN device's own", line(zeros, "00", "00000001", "tavro0"), false},
      {"empty", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(has_ipv6_default_route(c.table, "tavro0"), c.found) << c.name;
}

}  // namespace
}  // namespace clash
