#pragma once

// The regular expressions profiles give for node names and types ("filter",
// "exclude-filter", "exclude-type"). Written for Go's syntax; we take the
// ECMAScript subset plus a leading "(?i)", which profiles use for case.

#include <optional>
#include <regex>
#include <string_view>

namespace clash {

// Nothing when the text is not a pattern we can run.
std::optional<std::regex> compile_name_pattern(std::string_view text);

}  // namespace clash
