#pragma once

// The SOCKS5 UDP request header (RFC 1928 section 7):
//   RSV(2, zero) FRAG(1) SOCKS5-address DATA
// One datagram is one message; nothing spans datagrams.

#include <cstddef>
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

// The same split as views into the datagram, the address left in its wire
// form (ATYP, address, port): what a relay needs per datagram, with no text
// made. Invalid for what parse_socks5_udp refuses.
struct Socks5UdpView {
  DecodeStatus status = DecodeStatus::invalid;
  std::span<const std::uint8_t> address;
  std::span<const std::uint8_t> payload;
};
Socks5UdpView view_socks5_udp(std::span<const std::uint8_t> datagram);

// The header of a datagram from an IP source: 4 or 16 address bytes.
constexpr std::size_t socks5_udp_header_size(std::size_t ip_size) { return 3 + 1 + ip_size + 2; }
constexpr std::size_t socks5_udp_ip_header_max = socks5_udp_header_size(16);
// Writes it into out, which must hold socks5_udp_header_size(ip.size()) bytes.
void write_socks5_udp_header(std::span<const std::uint8_t> ip, std::uint16_t port, std::span<std::uint8_t> out);

}  // namespace clash::proto
