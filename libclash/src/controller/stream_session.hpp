#pragma once

// A stream client of the controller (/traffic, /memory, /connections, /logs),
// over a WebSocket or as chunked HTTP lines. Each client has its own bounded
// queue: a client that falls that far behind is dropped, never buffered
// without end. Nothing runs for a stream (no timer, no log subscription)
// beyond its clients' lifetimes.

#include "controller/controller_routes.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <chrono>
#include <cstddef>

namespace clash {

namespace controller {

struct StreamLimits {
  std::size_t queue = 64;  // messages
  std::chrono::steady_clock::duration interval = std::chrono::seconds(1);
};

// Accepts the upgrade request and sends reply's stream as text messages.
boost::asio::awaitable<void> serve_websocket(boost::beast::tcp_stream stream, const Request& request, EngineControl& engine,
                                             const Reply& reply, StreamLimits limits);

// Sends reply's head, then its stream as chunked HTTP, one JSON text a line.
boost::asio::awaitable<void> serve_chunked(boost::beast::tcp_stream& stream, EngineControl& engine, const Reply& reply,
                                           StreamLimits limits);

}  // namespace controller
}  // namespace clash
