#pragma once

// One question to the kernel's socket diagnostics (netlink sock_diag,
// inet_diag): which TCP or UDP socket of this machine has the given local
// address and port. A UDP socket bound to the wildcard address counts. The
// same local TCP address and port may serve connections to different peers:
// peer_ports, when given, names the ports the wanted socket is connected to.

#include "route/router.hpp"

#include <sys/types.h>

#include <boost/asio/ip/address.hpp>

#include <cstdint>
#include <optional>
#include <span>

namespace clash {

struct DiagSocket {
  std::uint64_t inode = 0;
  uid_t uid = 0;
};

std::optional<DiagSocket> find_local_socket(Network network, const boost::asio::ip::address& address,
                                            std::uint16_t port, std::span<const std::uint16_t> peer_ports = {});

}  // namespace clash
