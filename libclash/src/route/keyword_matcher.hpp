#pragma once

// DOMAIN-KEYWORD rules as one Aho-Corasick automaton: a host is scanned once
// whatever the number of keywords. The alphabet is reduced to the bytes the
// keywords use, which keeps the full transition table small.

#include "route/rule_index.hpp"

#include <string>
#include <cstdint>
#include <string_view>
#include <vector>

namespace clash {

class KeywordMatcher {
 public:
  // Keywords lower case, added in ascending index order; build() before match().
  void add(std::string_view keyword, RuleIndex index);
  void build();

  bool empty() const { return nodes_.size() <= 1; }
  RuleIndex match(std::string_view host, RuleIndex from) const;

 private:
  struct Node {
    std::vector<RuleIndex> own;   // rules whose keyword ends here
    RuleIndex best = no_rule;     // smallest index here or along the output chain
    std::uint32_t output = 0;     // nearest proper suffix node with own rules (0: none)
    std::uint32_t fail = 0;
  };
  std::vector<std::uint8_t> byte_class_ = std::vector<std::uint8_t>(256, 0);  // 0: byte in no keyword
  std::size_t classes_ = 1;
  std::vector<Node> nodes_ = std::vector<Node>(1);
  std::vector<std::uint32_t> next_;  // nodes_ x classes_
  std::vector<std::string> keywords_;  // kept until build()
  std::vector<RuleIndex> keyword_index_;
};

}  // namespace clash
