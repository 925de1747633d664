#pragma once

#include "inbound/inbound_handler.hpp"

#include <boost/asio/ip/tcp.hpp>

namespace clash {

// SOCKS5 when the first byte is 5, HTTP otherwise.
asio::awaitable<void> serve_mixed(asio::ip::tcp::socket socket, SessionContext context);

}  // namespace clash
