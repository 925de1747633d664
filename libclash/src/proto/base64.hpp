#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace clash {

// Standard alphabet with padding (RFC 4648), as HTTP Basic credentials use it.
std::string base64_encode(std::string_view data);
// Nothing for malformed input.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace clash
