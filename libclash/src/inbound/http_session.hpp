#pragma once

#include "inbound/inbound_handler.hpp"

#include <boost/asio/ip/tcp.hpp>

namespace clash {

// One HTTP proxy client: CONNECT tunnels and absolute-form requests, with
// keep-alive across requests (to the same or other origins).
asio::awaitable<void> serve_http(asio::ip::tcp::socket socket, SessionContext context);

}  // namespace clash
