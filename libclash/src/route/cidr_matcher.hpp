#pragma once

// IP-CIDR, IP-CIDR6 and SRC-IP-CIDR rules as sorted prefix tables: one sorted
// array per prefix length in use, so a lookup is a binary search per length
// (at most 33 for IPv4) instead of a scan over every rule.

#include "route/ip_prefix.hpp"
#include "route/rule_index.hpp"

#include <boost/asio/ip/address.hpp>

#include <utility>
#include <vector>

namespace clash {

class CidrMatcher {
 public:
  void add(const IpPrefix& prefix, RuleIndex index);
  void build();

  bool empty() const { return v4_.empty() && v6_.empty(); }
  RuleIndex match(const boost::asio::ip::address& address, RuleIndex from) const;

 private:
  struct Table {
    int length = 0;
    std::vector<std::pair<IpBytes, RuleIndex>> entries;  // sorted by network, then index
  };
  static void add_to(std::vector<Table>& tables, const IpPrefix& prefix, RuleIndex index);
  static RuleIndex lookup(const std::vector<Table>& tables, const IpBytes& bytes, RuleIndex from);

  std::vector<Table> v4_;
  std::vector<Table> v6_;
};

}  // namespace clash
