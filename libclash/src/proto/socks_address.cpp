#include "proto/socks_address.hpp"

#include <arpa/inet.h>

#include <array>
#include <cstring>

namespace clash::proto {

SocksAddress SocksAddress::from_host(std::string host, std::uint16_t port) {
  std::array<unsigned char, 16> buf{};
  SocksAddress a;
  a.port = port;
  if (inet_pton(AF_INET, host.c_str(), buf.data()) == 1) {
    a.kind = Kind::ipv4;
  } else if (inet_pton(AF_INET6, host.c_str(), buf.data()) == 1) {
    a.kind = Kind::ipv6;
  } else {
    a.kind = Kind::domain;
  }
  a.host = std::move(host);
  return a;
}

bool encode(const SocksAddress& address, std::vector<std::uint8_t>& out) {
  std::array<unsigned char, 16> ip{};
  std::vector<std::uint8_t> bytes;
  bytes.push_back(static_cast<std::uint8_t>(address.kind));
  switch (address.kind) {
    case SocksAddress::Kind::ipv4:
      if (inet_pton(AF_INET, address.host.c_str(), ip.data()) != 1) return false;
      bytes.insert(bytes.end(), ip.begin(), ip.begin() + 4);
      break;
    case SocksAddress::Kind::ipv6:
      if (inet_pton(AF_INET6, address.host.c_str(), ip.data()) != 1) return false;
      bytes.insert(bytes.end(), ip.begin(), ip.end());
      break;
    case SocksAddress::Kind::domain:
      if (address.host.empty() || address.host.size() > 255) return false;
      bytes.push_back(static_cast<std::uint8_t>(address.host.size()));
      bytes.insert(bytes.end(), address.host.begin(), address.host.end());
      break;
    default:
      return false;
  }
  bytes.push_back(static_cast<std::uint8_t>(address.port >> 8));
  bytes.push_back(static_cast<std::uint8_t>(address.port & 0xff));
  out.insert(out.end(), bytes.begin(), bytes.end());
  return true;
}

DecodedAddress decode(std::span<const std::uint8_t> bytes) {
  DecodedAddress r;
  if (bytes.empty()) {
    r.status = DecodeStatus::incomplete;
    return r;
  }
  std::size_t host_len = 0;
  std::size_t offset = 1;
  switch (bytes[0]) {
    case 0x01: host_len = 4; break;
    case 0x04: host_len = 16; break;
    case 0x03:
      if (bytes.size() < 2) {
        r.status = DecodeStatus::incomplete;
        return r;
      }
      host_len = bytes[1];
      offset = 2;
      if (host_len == 0) return r;  // invalid
      break;
    default:
      return r;  // invalid
  }
  const std::size_t total = offset + host_len + 2;
  if (bytes.size() < total) {
    r.status = DecodeStatus::incomplete;
    return r;
  }
  const auto* host = bytes.data() + offset;
  char text[INET6_ADDRSTRLEN] = {};
  switch (bytes[0]) {
    case 0x01:
      inet_ntop(AF_INET, host, text, sizeof text);
      r.address.kind = SocksAddress::Kind::ipv4;
      r.address.host = text;
      break;
    case 0x04:
      inet_ntop(AF_INET6, host, text, sizeof text);
      r.address.kind = SocksAddress::Kind::ipv6;
      r.address.host = text;
      break;
    default:
      r.address.kind = SocksAddress::Kind::domain;
      r.address.host.assign(reinterpret_cast<const char*>(host), host_len);
      break;
  }
  r.address.port = static_cast<std::uint16_t>((bytes[offset + host_len] << 8) | bytes[offset + host_len + 1]);
  r.consumed = total;
  r.status = DecodeStatus::ok;
  return r;
}

}  // namespace clash::proto
