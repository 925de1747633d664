#pragma once

// Whether an address is this host: a connection to it comes back to a
// program on this machine rather than going out to the network.

#include <boost/asio/ip/address.hpp>

namespace clash {

// The IPv4 form of a v4-mapped IPv6 address and no zone: one spelling per address.
boost::asio::ip::address plain_address(const boost::asio::ip::address& address);

// Loopback (127.0.0.0/8, ::1), the unspecified addresses (0.0.0.0/8, ::),
// which Linux connects to this host, and the addresses of this host's
// interfaces as they are right now. when_unknown answers when the interfaces
// cannot be read (no descriptor left): each caller picks its safe side.
bool is_this_host(const boost::asio::ip::address& address, bool when_unknown);

}  // namespace clash
