#pragma once

// DOMAIN and DOMAIN-SUFFIX rules in hash tables keyed by the normalised name;
// a suffix lookup walks the host's label boundaries, so a decision costs one
// probe per label however many rules there are.

#include "route/rule_index.hpp"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace clash {

// Lower case, without one trailing dot.
std::string normalize_domain(std::string_view name);

class DomainMatcher {
 public:
  // Rules must be added in ascending index order; names already normalised.
  void add_exact(std::string domain, RuleIndex index);
  void add_suffix(std::string suffix, RuleIndex index);  // the name itself and its subdomains

  bool empty() const { return exact_.empty() && suffix_.empty(); }
  RuleIndex match(std::string_view host, RuleIndex from) const;  // host normalised

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using Table = std::unordered_map<std::string, std::vector<RuleIndex>, Hash, std::equal_to<>>;
  static RuleIndex lookup(const Table& table, std::string_view key, RuleIndex from);

  Table exact_;
  Table suffix_;
};

}  // namespace clash
