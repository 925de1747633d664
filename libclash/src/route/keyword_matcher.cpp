#include "route/keyword_matcher.hpp"

#include <deque>
#include <limits>

namespace clash {

namespace {

constexpr std::uint32_t missing = std::numeric_limits<std::uint32_t>::max();

}  // namespace

void KeywordMatcher::add(std::string_view keyword, RuleIndex index) {
  keywords_.emplace_back(keyword);
  keyword_index_.push_back(index);
}

void KeywordMatcher::build() {
  byte_class_.assign(256, 0);
  classes_ = 1;
  for (const auto& k : keywords_) {
    for (const unsigned char c : k) {
      if (byte_class_[c] == 0) {
        byte_class_[c] = static_cast<std::uint8_t>(classes_++);
      }
    }
  }
  nodes_.assign(1, Node{});
  next_.assign(classes_, missing);

  for (std::size_t i = 0; i < keywords_.size(); ++i) {
    std::uint32_t node = 0;
    for (const unsigned char c : keywords_[i]) {
      auto& edge = next_[node * classes_ + byte_class_[c]];
      if (edge == missing) {
        edge = static_cast<std::uint32_t>(nodes_.size());
        nodes_.emplace_back();
        next_.resize(next_.size() + classes_, missing);
      }
      node = next_[node * classes_ + byte_class_[c]];
    }
    nodes_[node].own.push_back(keyword_index_[i]);
  }

  // Breadth-first: fail links, output links and the complete transition table.
  std::deque<std::uint32_t> queue;
  for (std::size_t c = 0; c < classes_; ++c) {
    auto& edge = next_[c];
    if (edge == missing || c == 0) {
      edge = 0;
    } else {
      nodes_[edge].fail = 0;
      queue.push_back(edge);
    }
  }
  for (auto& n : nodes_) {
    if (!n.own.empty()) {
      n.best = n.own.front();
    }
  }
  while (!queue.empty()) {
    const auto node = queue.front();
    queue.pop_front();
    auto& current = nodes_[node];
    const auto& fail = nodes_[current.fail];
    current.output = fail.own.empty() ? fail.output : current.fail;
    current.best = std::min(current.best, fail.best);
    for (std::size_t c = 0; c < classes_; ++c) {
      auto& edge = next_[node * classes_ + c];
      const auto via_fail = next_[current.fail * classes_ + c];
      if (edge == missing || c == 0) {
        edge = c == 0 ? 0 : via_fail;
      } else {
        nodes_[edge].fail = via_fail;
        queue.push_back(edge);
      }
    }
  }
  keywords_.clear();
  keyword_index_.clear();
}

RuleIndex KeywordMatcher::match(std::string_view host, RuleIndex from) const {
  RuleIndex best = no_rule;
  std::uint32_t node = 0;
  for (const unsigned char c : host) {
    node = next_[node * classes_ + byte_class_[c]];
    const auto& n = nodes_[node];
    if (n.best >= best) {
      continue;
    }
    if (n.best >= from) {
      best = n.best;
      continue;
    }
    // Rare: a smaller index was excluded by from; walk the output chain.
    for (auto at = n.own.empty() ? n.output : node; at != 0; at = nodes_[at].output) {
      best = std::min(best, first_at_or_after(nodes_[at].own, from));
    }
  }
  return best;
}

}  // namespace clash
