#pragma once

// The SOCKS5 address form (RFC 1928 section 5): ATYP, address, port.
// Shared by the SOCKS5 inbound and outbound, SOCKS5 UDP datagrams,
// Shadowsocks and Trojan requests. Pure: bytes in, bytes out.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace clash::proto {

struct SocksAddress {
  enum class Kind : std::uint8_t { ipv4 = 0x01, domain = 0x03, ipv6 = 0x04 };
  Kind kind = Kind::domain;
  std::string host;  // dotted IPv4, IPv6 text without brackets, or the domain name
  std::uint16_t port = 0;

  // Chooses the kind from the host text: an IP literal or a domain.
  static SocksAddress from_host(std::string host, std::uint16_t port);
};

enum class DecodeStatus { ok, incomplete, invalid };

struct DecodedAddress {
  DecodeStatus status = DecodeStatus::invalid;
  SocksAddress address;
  std::size_t consumed = 0;  // bytes of input taken when ok
};

// Appends the encoded address to out. A domain longer than 255 bytes or an
// unparsable IP literal yields false and leaves out unchanged.
bool encode(const SocksAddress& address, std::vector<std::uint8_t>& out);

// Reads one address from the front of bytes.
DecodedAddress decode(std::span<const std::uint8_t> bytes);

}  // namespace clash::proto
