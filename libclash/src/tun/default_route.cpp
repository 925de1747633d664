/*
 * Finds default routes by parsing the kernel's routing tables as text. The parsing functions work
 * on text they are given, and thin wrappers feed them the current contents of /proc. If a table
 * cannot be opened the text is empty, which reads as no default route.
 */
#include "tun/default_route.hpp"

#include <fstream>
#include <limits>
#include <sstream>

namespace clash {

std::string default_route_interface(std::string_view proc_net_route, std::string_view skip) {
  std::istringstream lines{std::string(proc_net_route)};
  std::string line;
  std::getline(lines, line);  // the column names
  std::string best;
  long best_metric = std::numeric_limits<long>::max();
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string device, destination, gateway, flags, refs, use, metric, mask;
    // Blank or cut-off lines lack some of the eight columns and are passed over.
    if (!(fields >> device >> destination >> gateway >> flags >> refs >> use >> metric >> mask)) continue;
    if (destination != "00000000" || mask != "00000000" || device == skip) continue;
    // RTF_UP: a route the kernel uses.
    if ((std::stoul(flags, nullptr, 16) & 0x1) == 0) continue;
    const long m = std::stol(metric);
    // Strictly less, so the earlier line wins a tie: metrics 600, 100, 100 select the second
    // route.
    if (m < best_metric) {
      best_metric = m;
      best = device;
    }
  }
  return best;
}

std::string current_default_interface(std::string_view skip) {
  std::ifstream file("/proc/net/route");
  std::stringstream text;
  text << file.rdbuf();
  return default_route_interface(text.str(), skip);
}

bool has_ipv6_default_route(std::string_view proc_net_ipv6_route, std::string_view skip) {
  std::istringstream lines{std::string(proc_net_ipv6_route)};
  std::string line;
  // Unlike the IPv4 table, this one has no heading, so the first line is already a route.
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string destination, length, source, source_length, next_hop, metric, refs, use, flags, device;
    if (!(fields >> destination >> length >> source >> source_length >> next_hop >> metric >> refs >> use >> flags >>
          device))
      continue;
    // The address is written as 32 hex digits without colons and the prefix length as two, so this
    // matches ::/0.
    if (destination != std::string(32, '0') || length != "00" || device == "lo" || device == skip) continue;
    // RTF_UP, and not RTF_REJECT (an "unreachable" default).
    const auto f = std::stoul(flags, nullptr, 16);
    // Flags 0x3 pass, while 0x201 is up but rejecting and does not count. One match is enough, so
    // metrics are not compared.
    if ((f & 0x1) != 0 && (f & 0x200) == 0) return true;
  }
  return false;
}

bool machine_has_ipv6_default_route(std::string_view skip) {
  std::ifstream file("/proc/net/ipv6_route");
  std::stringstream text;
  text << file.rdbuf();
  return has_ipv6_default_route(text.str(), skip);
}

}  // namespace clash
