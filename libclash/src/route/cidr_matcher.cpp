#include "route/cidr_matcher.hpp"

#include <algorithm>

namespace clash {

namespace {

std::uint64_t half(const IpBytes& bytes, int offset) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) {
    v = (v << 8) | bytes[offset + i];
  }
  return v;
}

// The first bits of a 64-bit half kept, the rest cleared.
std::uint64_t keep(std::uint64_t v, int bits) {
  if (bits <= 0) {
    return 0;
  }
  return bits >= 64 ? v : v & ~(~std::uint64_t{0} >> bits);
}

}  // namespace

void CidrMatcher::add_to(std::vector<Table>& tables, const IpPrefix& prefix, RuleIndex index) {
  auto it = std::find_if(tables.begin(), tables.end(), [&](const Table& t) { return t.length == prefix.length; });
  if (it == tables.end()) {
    tables.push_back(Table{prefix.length, {}});
    it = std::prev(tables.end());
  }
  it->entries.push_back(Key{half(prefix.network, 0), half(prefix.network, 8), index});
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

RuleIndex CidrMatcher::lookup(const std::vector<Table>& tables, std::uint64_t hi, std::uint64_t lo,
                              RuleIndex from) {
  RuleIndex best = no_rule;
  for (const auto& t : tables) {
    const Key key{keep(hi, t.length), keep(lo, t.length - 64), from};
    const auto it = std::lower_bound(t.entries.begin(), t.entries.end(), key);
    if (it != t.entries.end() && it->hi == key.hi && it->lo == key.lo) {
      best = std::min(best, it->index);
    }
  }
  return best;
}

RuleIndex CidrMatcher::match(const boost::asio::ip::address& address, RuleIndex from) const {
  const auto bytes = to_ip_bytes(address);
  const auto hi = half(bytes, 0);
  const auto lo = half(bytes, 8);
  return is_v4_like(address) ? lookup(v4_, hi, lo, from) : lookup(v6_, hi, lo, from);
}

}  // namespace clash
