#pragma once

// Case folding for protocol and profile words (names, keys, schemes): ASCII
// only, so the process's locale never changes what a word means.

#include <string>
#include <string_view>

namespace clash {

inline std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace clash
