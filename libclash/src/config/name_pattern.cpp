#include "config/name_pattern.hpp"

#include <string>

namespace clash {

std::optional<std::regex> compile_name_pattern(std::string_view text) {
  auto flags = std::regex::ECMAScript;
  if (text.starts_with("(?i)")) {
    text.remove_prefix(4);
    flags |= std::regex::icase;
  }
  try {
    return std::regex(std::string(text), flags);
  } catch (const std::regex_error&) {
    return std::nullopt;
  }
}

}  // namespace clash
