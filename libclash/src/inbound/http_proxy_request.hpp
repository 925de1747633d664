#pragma once

// The proxy's reading of an HTTP request head (RFC 9112): the destination of
// a CONNECT or an absolute-form request, the request rewritten for the origin,
// and the client's Basic credentials. Pure.

#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/message.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace clash::http_inbound {

namespace http = boost::beast::http;

struct Authority {
  std::string host;  // IPv6 without brackets
  std::uint16_t port = 0;
};

// "host:port", "[v6]:port", or without port when default_port is given.
std::optional<Authority> parse_authority(std::string_view text, std::optional<std::uint16_t> default_port);

struct ProxyTarget {
  Authority authority;
  std::string origin_form;  // path and query, at least "/"
};

// "http://host[:port]/path?query"; nothing for other schemes or forms.
std::optional<ProxyTarget> parse_absolute_target(std::string_view target);

// Strips what is meant for the proxy (Proxy-*, hop-by-hop headers and those
// the Connection header names) and sets the origin-form target.
void prepare_for_origin(http::request_header<>& header, const ProxyTarget& target);

struct BasicCredentials {
  std::string username;
  std::string password;
};

// The Proxy-Authorization value "Basic base64(user:pass)".
std::optional<BasicCredentials> parse_basic(std::string_view value);

}  // namespace clash::http_inbound
