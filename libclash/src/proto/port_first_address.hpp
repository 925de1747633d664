#pragma once

// The address form of VMess and VLESS headers: PORT(2) TYPE ADDRESS, with
// types 1 (IPv4), 2 (domain, length-prefixed), 3 (IPv6).

#include <span>
#include <vector>

#include "proto/socks_address.hpp"

namespace clash::proto {

// Appends; false (out unchanged) when the address cannot be encoded.
bool encode_port_first(const SocksAddress& address, std::vector<std::uint8_t>& out);
// Reads one address from the front of bytes.
DecodedAddress decode_port_first(std::span<const std::uint8_t> bytes);

}  // namespace clash::proto
