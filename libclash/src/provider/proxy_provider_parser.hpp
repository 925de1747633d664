#pragma once

// The nodes of one proxy provider's file: a profile with "proxies:", or
// share links one per line, either of them base64-wrapped. A provider's
// content changes under the user's feet: a broken node is skipped with a
// warning naming its line, never a reason to lose the others.

#include "config/proxy_parser.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace clash {

struct ProxyProviderParseResult {
  std::vector<ParsedProxy> nodes;
  std::vector<std::string> warnings;
  std::string error;  // the file as a whole cannot be read; no nodes then
};

struct ProxyProviderLimits {
  std::size_t max_bytes = 16u << 20;
  std::size_t max_nodes = 10'000;
  std::size_t max_name_bytes = 1024;
};

ProxyProviderParseResult parse_proxy_provider(std::string_view text, const ProxyProviderLimits& limits = {});

}  // namespace clash
