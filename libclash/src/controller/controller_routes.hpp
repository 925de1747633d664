#pragma once

// The REST controller's requests and answers, without sockets: the access
// check (loopback Host, no browser Origin without a secret, the Bearer secret)
// and the routes over an engine.

#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace clash {

class Engine;

namespace controller {

namespace http = boost::beast::http;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

inline constexpr std::size_t body_limit = 1024 * 1024;

struct Reply {
  Response response;
  bool stream_traffic = false;  // the session then writes one JSON line per second
};

// A refusal when the request may not be served; nothing when it may.
std::optional<Response> check_access(const Request& request, std::string_view secret, std::uint16_t port);

// CORS answer headers for an allowed Origin (only with a secret set).
void add_cors(const Request& request, std::string_view secret, Response& response);

boost::asio::awaitable<Reply> handle(Engine& engine, const Request& request);

// Percent-decoding of one path segment; nothing for malformed escapes.
std::optional<std::string> percent_decode(std::string_view text);

}  // namespace controller
}  // namespace clash
