#pragma once

// VLESS: the request VERSION(0) UUID ADDONS-LENGTH ADDONS COMMAND PORT TYPE
// ADDRESS, the response VERSION ADDONS-LENGTH ADDONS, and length-prefixed
// UDP packets. No flow (addons are sent empty and skipped when received).

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "proto/socks_address.hpp"
#include "proto/vmess_aead.hpp"

namespace clash::proto {

struct VlessRequest {
  enum class Command : std::uint8_t { tcp = 0x01, udp = 0x02 };
  VmessId id{};
  Command command = Command::tcp;
  SocksAddress target;
};

bool generate_vless_request(const VlessRequest& request, std::vector<std::uint8_t>& out);

struct ParsedVlessRequest {
  DecodeStatus status = DecodeStatus::invalid;
  VlessRequest request;
  std::size_t consumed = 0;
};
// The server side, from the front of bytes.
ParsedVlessRequest parse_vless_request(std::span<const std::uint8_t> bytes);

void generate_vless_response(std::vector<std::uint8_t>& out);
struct ParsedVlessResponse {
  DecodeStatus status = DecodeStatus::invalid;
  std::size_t consumed = 0;
};
ParsedVlessResponse parse_vless_response(std::span<const std::uint8_t> bytes);

// UDP inside the stream: LENGTH(2, big-endian) payload.
bool generate_vless_udp(std::span<const std::uint8_t> payload, std::vector<std::uint8_t>& out);
struct VlessUdpPacket {
  DecodeStatus status = DecodeStatus::incomplete;
  std::span<const std::uint8_t> payload;  // into the input
  std::size_t consumed = 0;
};
VlessUdpPacket parse_vless_udp(std::span<const std::uint8_t> bytes);

}  // namespace clash::proto
