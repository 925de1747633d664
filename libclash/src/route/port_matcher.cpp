#include "route/port_matcher.hpp"

#include <numeric>

namespace clash {

void PortMatcher::add(const std::vector<PortRange>& ranges, RuleIndex index) {
  rules_.push_back(Rule{ranges, index});
}

void PortMatcher::build() {
  constexpr std::size_t ports = 65536;
  smallest_.assign(ports, no_rule);
  // Each port is written once, by the first rule covering it: unfilled[p] jumps
  // over ports already written, keeping the build linear in ports plus ranges.
  std::vector<std::uint32_t> unfilled(ports + 1);
  std::iota(unfilled.begin(), unfilled.end(), 0);
  auto find = [&](std::uint32_t p) {
    while (unfilled[p] != p) {
      unfilled[p] = unfilled[unfilled[p]];
      p = unfilled[p];
    }
    return p;
  };
  for (const auto& rule : rules_) {
    for (const auto& r : rule.ranges) {
      for (auto p = find(r.first); p <= r.last; p = find(p)) {
        smallest_[p] = rule.index;
        unfilled[p] = p + 1;
      }
    }
  }
}

RuleIndex PortMatcher::match(std::uint16_t port, RuleIndex from) const {
  if (rules_.empty()) {
    return no_rule;
  }
  if (smallest_[port] >= from) {
    return smallest_[port];
  }
  for (const auto& rule : rules_) {
    if (rule.index < from) {
      continue;
    }
    for (const auto& r : rule.ranges) {
      if (port >= r.first && port <= r.last) {
        return rule.index;
      }
    }
  }
  return no_rule;
}

}  // namespace clash
