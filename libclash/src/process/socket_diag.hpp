#pragma once

// Questions to the kernel's socket diagnostics (netlink sock_diag,
// inet_diag) about one socket of this machine, asked by its addresses so the
// kernel answers from its hash tables however many sockets there are.

#include "net/connection_metadata.hpp"

#include <sys/types.h>

#include <boost/asio/ip/address.hpp>

#include <cstdint>
#include <optional>

namespace clash {

struct DiagSocket {
  std::uint64_t inode = 0;
  uid_t uid = 0;
};

// An IPv4 address given in its IPv6-mapped form, as a dual-stack listener
// reports it, as the plain IPv4 address; any other address as it is.
boost::asio::ip::address unmapped(const boost::asio::ip::address& address);

// The TCP socket connected from local to peer.
std::optional<DiagSocket> find_tcp_socket(const boost::asio::ip::address& local, std::uint16_t local_port,
                                          const boost::asio::ip::address& peer, std::uint16_t peer_port);

// The UDP socket that receives on local (bound to it or to the wildcard
// address, and not connected).
std::optional<DiagSocket> find_udp_socket(const boost::asio::ip::address& local, std::uint16_t local_port);

}  // namespace clash
