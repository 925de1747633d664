#include "route/domain_matcher.hpp"

#include <utility>

namespace clash {

std::string normalize_domain(std::string_view name) {
  if (!name.empty() && name.back() == '.') {
    name.remove_suffix(1);
  }
  std::string out(name);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

void DomainMatcher::add_exact(std::string domain, RuleIndex index) {
  exact_[std::move(domain)].push_back(index);
}

void DomainMatcher::add_suffix(std::string suffix, RuleIndex index) {
  suffix_[std::move(suffix)].push_back(index);
}

RuleIndex DomainMatcher::lookup(const Table& table, std::string_view key, RuleIndex from) {
  const auto it = table.find(key);
  return it == table.end() ? no_rule : first_at_or_after(it->second, from);
}

RuleIndex DomainMatcher::match(std::string_view host, RuleIndex from) const {
  if (host.empty()) {
    return no_rule;
  }
  RuleIndex best = exact_.empty() ? no_rule : lookup(exact_, host, from);
  if (suffix_.empty()) {
    return best;
  }
  std::string_view rest = host;
  while (true) {
    best = std::min(best, lookup(suffix_, rest, from));
    const auto dot = rest.find('.');
    if (dot == std::string_view::npos) {
      break;
    }
    rest.remove_prefix(dot + 1);
  }
  return best;
}

}  // namespace clash
