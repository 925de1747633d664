#include "net/port_range.hpp"

#include <charconv>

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

}  // namespace clash
