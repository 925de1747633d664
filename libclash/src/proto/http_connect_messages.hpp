#pragma once

// The client side of an HTTP CONNECT tunnel (RFC 9110 section 9.3.6). Pure.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace clash::http_connect {

// host is a domain or an IP literal (IPv6 without brackets).
std::string make_request(std::string_view host, std::uint16_t port, std::string_view username,
                         std::string_view password);

// Where the response head ends (just past the blank line), or nothing yet.
std::optional<std::size_t> head_end(std::string_view bytes);
// The status code of a response head, or nothing when it is not HTTP.
std::optional<int> parse_status(std::string_view head);

}  // namespace clash::http_connect
