#pragma once

// SOCKS5 UDP ASSOCIATE: a relay socket for the client on the address the
// control connection reached, each datagram routed by its destination and
// sent through that route's outbound; answers come back wrapped with their
// source. The association ends with the control connection or when no
// datagram passed either way for the idle time-out.

#include "inbound/inbound_handler.hpp"
#include "proto/socks_address.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <vector>

namespace clash {

// Sends the success reply itself. Pending bytes the client sent on the
// control connection after the request are ignored (there should be none).
// declared is the request's address and port: where the client will send
// its datagrams from. Each part that is not zero is held to; with none, the
// first datagram from the control connection's address fixes the client.
asio::awaitable<void> serve_udp_associate(asio::ip::tcp::socket& control, SessionContext& context,
                                          const proto::SocksAddress& declared);

}  // namespace clash
