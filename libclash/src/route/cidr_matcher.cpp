#include "route/cidr_matcher.hpp"

#include <algorithm>

namespace clash {

void CidrMatcher::add_to(std::vector<Table>& tables, const IpPrefix& prefix, RuleIndex index) {
  auto it = std::find_if(tables.begin(), tables.end(), [&](const Table& t) { return t.length == prefix.length; });
  if (it == tables.end()) {
    tables.push_back(Table{prefix.length, {}});
    it = std::prev(tables.end());
  }
  it->entries.emplace_back(prefix.network, index);
}

void CidrMatcher::add(const IpPrefix& prefix, RuleIndex index) {
  add_to(prefix.v4 ? v4_ : v6_, prefix, index);
}

void CidrMatcher::build() {
  for (auto* tables : {&v4_, &v6_}) {
    for (auto& t : *tables) {
      std::sort(t.entries.begin(), t.entries.end());
    }
  }
}

RuleIndex CidrMatcher::lookup(const std::vector<Table>& tables, const IpBytes& bytes, RuleIndex from) {
  RuleIndex best = no_rule;
  for (const auto& t : tables) {
    const auto key = std::make_pair(mask_ip(bytes, t.length), from);
    const auto it = std::lower_bound(t.entries.begin(), t.entries.end(), key);
    if (it != t.entries.end() && it->first == key.first) {
      best = std::min(best, it->second);
    }
  }
  return best;
}

RuleIndex CidrMatcher::match(const boost::asio::ip::address& address, RuleIndex from) const {
  const auto bytes = to_ip_bytes(address);
  return is_v4_like(address) ? lookup(v4_, bytes, from) : lookup(v6_, bytes, from);
}

}  // namespace clash
