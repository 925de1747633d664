#pragma once

// The Trojan request sent first inside TLS:
//   hex(SHA224(password)) CRLF CMD SOCKS5-address CRLF [payload]
// and its UDP framing: SOCKS5-address LENGTH(2, big-endian) CRLF payload.
// Pure: bytes in, bytes out.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "proto/socks_address.hpp"

namespace clash::proto {

struct TrojanRequest {
  enum class Command : std::uint8_t { connect = 0x01, udp_associate = 0x03 };
  Command command = Command::connect;
  SocksAddress target;
};

// The 56 lowercase hex digits the server compares against.
std::string trojan_password_hash(std::string_view password);

// Appends the request; false (out unchanged) for an address that cannot be encoded.
bool generate_trojan_request(std::string_view password, const TrojanRequest& request,
                             std::vector<std::uint8_t>& out);

struct ParsedTrojanRequest {
  DecodeStatus status = DecodeStatus::invalid;
  std::string password_hash;
  TrojanRequest request;
  std::size_t consumed = 0;  // bytes up to and including the second CRLF
};
// Reads a request from the front of bytes (the server side).
ParsedTrojanRequest parse_trojan_request(std::span<const std::uint8_t> bytes);

inline constexpr std::size_t trojan_max_udp_payload = 0xFFFF;

bool generate_trojan_udp(const SocksAddress& address, std::span<const std::uint8_t> payload,
                         std::vector<std::uint8_t>& out);

struct TrojanUdpPacket {
  DecodeStatus status = DecodeStatus::invalid;
  SocksAddress address;
  std::span<const std::uint8_t> payload;  // points into the input
  std::size_t consumed = 0;
};
// Reads one packet from the front of a stream of them.
TrojanUdpPacket parse_trojan_udp(std::span<const std::uint8_t> bytes);

}  // namespace clash::proto
