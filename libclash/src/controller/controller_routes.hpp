#pragma once

// The REST controller's requests and answers, without sockets: the access
// check (loopback Host, no browser Origin without a secret, the Bearer secret)
// and the routes over an engine's control.

#include "config/profile.hpp"
#include "controller/engine_control.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace clash {

namespace controller {

namespace http = boost::beast::http;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

inline constexpr std::size_t body_limit = 1024 * 1024;

// What a stream sends: one JSON message per tick, or per log line.
enum class Stream { none, traffic, memory, connections, logs };

struct Reply {
  Response response;
  Stream stream = Stream::none;  // the session then sends the stream instead of the response
  LogLevel log_level = LogLevel::info;  // for Stream::logs: the least severe level sent
};

// A refusal when the request may not be served; nothing when it may. The
// secret comes as "Authorization: Bearer" or, for browsers' WebSockets, as the
// token query parameter. The /ui/ files need no secret.
std::optional<Response> check_access(const Request& request, std::string_view secret, std::uint16_t port);

// {"message": text} with status.
Response error_response(const Request& request, http::status status, std::string text);

// CORS answer headers for an allowed Origin (only with a secret set).
void add_cors(const Request& request, std::string_view secret, Response& response);

boost::asio::awaitable<Reply> handle(EngineControl& control, const Request& request);

// {"up","down"}, {"inuse","oslimit"}, the connections snapshot: one tick's message.
std::string stream_message(EngineControl& control, Stream stream);
// One log line's message: {"type":"info","payload":...}.
std::string log_message(LogLevel level, std::string_view line);

// Percent-decoding of one path segment; nothing for malformed escapes.
std::optional<std::string> percent_decode(std::string_view text);

}  // namespace controller
}  // namespace clash
