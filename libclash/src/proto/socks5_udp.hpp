#pragma once

// The SOCKS5 UDP request header (RFC 1928 section 7):
//   RSV(2, zero) FRAG(1) SOCKS5-address DATA
// One datagram is one message; nothing spans datagrams.

#include <cstdint>
#include <span>
#include <vector>

#include "proto/socks_address.hpp"

namespace clash::proto {

bool generate_socks5_udp(const SocksAddress& address, std::span<const std::uint8_t> payload,
                         std::vector<std::uint8_t>& out);

struct Socks5UdpDatagram {
  // ok, or invalid for a short or malformed datagram and for fragments,
  // which are not supported and must be dropped.
  DecodeStatus status = DecodeStatus::invalid;
  std::uint8_t fragment = 0;
  SocksAddress address;
  std::span<const std::uint8_t> payload;  // into the datagram
};
Socks5UdpDatagram parse_socks5_udp(std::span<const std::uint8_t> datagram);

}  // namespace clash::proto
