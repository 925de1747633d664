#include "route/port_matcher.hpp"

#include <charconv>
#include <numeric>

namespace clash {

namespace {

std::optional<std::uint16_t> parse_port(std::string_view text) {
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value > 65535) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace

std::optional<std::vector<PortRange>> parse_port_ranges(std::string_view text) {
  std::vector<PortRange> ranges;
  while (true) {
    const auto slash = text.find('/');
    const auto part = text.substr(0, slash);
    const auto dash = part.find('-');
    const auto first = parse_port(part.substr(0, dash));
    const auto last = dash == std::string_view::npos ? first : parse_port(part.substr(dash + 1));
    if (!first || !last || *first > *last) {
      return std::nullopt;
    }
    ranges.push_back(PortRange{*first, *last});
    if (slash == std::string_view::npos) {
      return ranges;
    }
    text.remove_prefix(slash + 1);
  }
}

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
