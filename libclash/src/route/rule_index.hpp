#pragma once

// Matchers answer the smallest matching rule index that is not below a start
// index, so the router keeps first-match order across indexed rule types.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

namespace clash {

using RuleIndex = std::uint32_t;
inline constexpr RuleIndex no_rule = std::numeric_limits<RuleIndex>::max();

// indices sorted ascending.
inline RuleIndex first_at_or_after(const std::vector<RuleIndex>& indices, RuleIndex from) {
  const auto it = std::lower_bound(indices.begin(), indices.end(), from);
  return it == indices.end() ? no_rule : *it;
}

}  // namespace clash
