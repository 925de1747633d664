#pragma once

// One node written as a share link, the form subscriptions hand out one per
// line: ss:// (SIP002, and the older all-base64 form), vmess:// (base64 JSON),
// vless://, trojan://. Links of other schemes (hysteria2://, tuic://, ...)
// name nodes we cannot run: they come back as UnsupportedProxy. Each link is
// turned into the profile's own map and read by parse_proxy, so a link and a
// "proxies" entry are checked the same way.

#include "config/proxy_parser.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace clash {

struct ShareLinkResult {
  std::optional<ParsedProxy> proxy;
  std::string error;  // names what is wrong, never the link's secrets
};

ShareLinkResult parse_share_link(std::string_view link, std::size_t max_name_bytes = 1024);

// Base64 as subscriptions write it: either alphabet, padding optional, line
// breaks anywhere. Nothing when the text is not base64.
std::optional<std::string> decode_base64_text(std::string_view text);

}  // namespace clash
