#pragma once

// Port lists as rules write them.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace clash {

struct PortRange {
  std::uint16_t first = 0;
  std::uint16_t last = 0;
};

// "443", "8000-9000" or several joined by "/" ("80/443/8000-9000").
std::optional<std::vector<PortRange>> parse_port_ranges(std::string_view text);

}  // namespace clash
