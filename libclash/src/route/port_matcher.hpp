#pragma once

// DST-PORT and SRC-PORT rules: a table over all 65,536 ports holding the
// smallest rule index per port, with the rule list kept for the rare lookup
// that must skip rules before a start index.

#include "net/port_range.hpp"
#include "route/rule_index.hpp"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace clash {

class PortMatcher {
 public:
  // Rules added in ascending index order.
  void add(const std::vector<PortRange>& ranges, RuleIndex index);
  void build();

  bool empty() const { return rules_.empty(); }
  RuleIndex match(std::uint16_t port, RuleIndex from) const;

 private:
  struct Rule {
    std::vector<PortRange> ranges;
    RuleIndex index;
  };
  std::vector<Rule> rules_;
  std::vector<RuleIndex> smallest_;  // per port
};

}  // namespace clash
