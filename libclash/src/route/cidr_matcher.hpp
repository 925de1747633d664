#pragma once

// IP-CIDR, IP-CIDR6 and SRC-IP-CIDR rules as sorted prefix tables: one sorted
// array per prefix length in use, so a lookup is a binary search per length
// (at most 33 for IPv4) instead of a scan over every rule. Addresses are kept
// as two 64-bit halves so that masking and comparing are integer operations.

#include "net/ip_prefix.hpp"
#include "route/rule_index.hpp"

#include <boost/asio/ip/address.hpp>

#include <cstdint>
#include <vector>

namespace clash {

class CidrMatcher {
 public:
  void add(const IpPrefix& prefix, RuleIndex index);
  void build();

  bool empty() const { return v4_.empty() && v6_.empty(); }
  RuleIndex match(const boost::asio::ip::address& address, RuleIndex from) const;

 private:
  struct Key {
    std::uint64_t hi = 0;
    std::uint64_t lo = 0;
    RuleIndex index = 0;
    auto operator<=>(const Key&) const = default;
  };
  struct Table {
    int length = 0;
    std::vector<Key> entries;  // sorted by network, then index
  };
  static void add_to(std::vector<Table>& tables, const IpPrefix& prefix, RuleIndex index);
  static RuleIndex lookup(const std::vector<Table>& tables, std::uint64_t hi, std::uint64_t lo, RuleIndex from);

  std::vector<Table> v4_;
  std::vector<Table> v6_;
};

}  // namespace clash
