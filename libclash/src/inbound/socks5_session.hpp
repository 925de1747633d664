#pragma once

#include "inbound/inbound_handler.hpp"

#include <boost/asio/ip/tcp.hpp>

namespace clash {

// One SOCKS5 client: greeting, optional user/password, CONNECT, relay.
asio::awaitable<void> serve_socks5(asio::ip::tcp::socket socket, SessionContext context);

}  // namespace clash
